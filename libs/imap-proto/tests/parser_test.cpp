/*
 * Checks both directions of the IMAP wire format without a network: server bytes are framed and
 * parsed, and client arguments are quoted, encoded or refused. Framer reports how many bytes the
 * first complete response takes, while parse_response receives one whole response with its final
 * CRLF. The parser tests go through parse_ok for valid input and call parse_response directly
 * where a refusal is expected. The later tests build Command objects and look at their parts,
 * their debug text or the error they recorded, then convert mailbox names to modified UTF-7 and
 * back.
 */
#include "imap-proto/parser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imap-proto/command.hpp"
#include "imap-proto/error.hpp"
#include "imap-proto/utf7.hpp"

namespace avelin::imap_proto {
namespace {

std::string bytes(const std::vector<uint8_t>* v) {
  return v ? std::string(v->begin(), v->end()) : std::string("<none>");
}

// A parse failure is recorded with the input and the error text, then a default Response is
// returned so that the caller keeps running.
Response parse_ok(std::string_view s) {
  auto r = parse_response(s);
  EXPECT_TRUE(r) << s << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Response{};
}

TEST(Framer, FindsTheEndAcrossLiteralsAndPartialInput) {
  std::string full = "* 1 FETCH (BODY[] {5}\r\nab\r\nc UID 7)\r\n* 2 EXISTS\r\n";
  // The second response starts at offset 37: 23 bytes up to the end of the announcement, 5 of
  // literal, 7 for " UID 7)" and 2 for the CRLF. The literal holds a CRLF of its own, which must
  // not be taken for the end.
  size_t first = full.find("* 2");
  Framer f;
  // Fed byte by byte, nothing is framed until the first response is complete.
  for (size_t n = 1; n < first; ++n) {
    auto r = f.frame(std::string_view(full).substr(0, n));
    ASSERT_TRUE(r);
    // Zero means that more input is needed and is not an error. The same Framer sees each longer
    // prefix, so repeated calls must not disturb the final result.
    ASSERT_EQ(*r, 0u) << n;
  }
  auto r = f.frame(full);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, first);
  // Once the first response is dropped from the buffer, the same Framer must start afresh on the
  // remaining 12 bytes.
  EXPECT_EQ(*f.frame(std::string_view(full).substr(first)), full.size() - first);
}

TEST(Framer, RefusesOversizeLiteralsAndEndlessLines) {
  Framer f(Limits{.max_literal = 10, .max_line_bytes = 100});
  std::string s = "* 1 FETCH (BODY[] {11}\r\n";
  // The refusal comes from the announcement alone, 11 against a limit of 10, before a single byte
  // of the literal has arrived.
  auto r = f.frame(s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ImapError::LiteralTooLarge));
  ASSERT_TRUE(f.oversize());
  // The offsets count from the start of the buffer: the brace is at 18, and the data would begin
  // at 23, just after the CRLF.
  EXPECT_EQ(f.oversize()->announcement, s.find('{'));
  EXPECT_EQ(f.oversize()->data, s.size());
  EXPECT_EQ(f.oversize()->size, 11u);

  Framer g(Limits{.max_literal = 10, .max_line_bytes = 100});
  // There is no CRLF in these 101 bytes, so the limit has to apply to an unfinished line as well;
  // otherwise the buffer could grow forever.
  auto long_line = g.frame(std::string(101, 'a'));
  ASSERT_FALSE(long_line);
  EXPECT_TRUE(long_line.error().is(ImapError::Protocol));
  // Small literals do not count toward the line limit, their announcement lines do.
  Framer h(Limits{.max_literal = 1000, .max_line_bytes = 40});
  // The whole response is 528 bytes, but the announcement line takes 25 and the tail 3, which
  // stays below 40.
  EXPECT_GT(*h.frame("* 1 FETCH (BODY[] {500}\r\n" + std::string(500, 'x') + ")\r\n"), 0u);
}

struct Case {
  const char* name;
  std::string input;
  // A failing ASSERT inside the callback returns from that callback only, so the cases after it
  // still run.
  std::function<void(const Response&)> check;
};

TEST(Parser, ResponseForms) {
  const Case cases[] = {
      {"tagged NO with code", "A7 NO [TRYCREATE] Mailbox doesn't exist\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.kind, ResponseKind::Tagged);
         EXPECT_EQ(r.tag, "A7");
         ASSERT_TRUE(r.status());
         EXPECT_EQ(r.status()->status, Status::No);
         EXPECT_EQ(r.status()->code->name, "TRYCREATE");
         EXPECT_EQ(r.status()->text, "Mailbox doesn't exist");
       }},
      {"continuation", "+ dGVzdA==\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.kind, ResponseKind::Continuation);
         // The payload is kept as sent; base64 is not decoded at this level.
         EXPECT_EQ(r.continuation, "dGVzdA==");
       }},
      {"bare continuation", "+\r\n",
       [](const Response& r) { EXPECT_EQ(r.kind, ResponseKind::Continuation); }},
      {"capability code in greeting",
       "* OK [CAPABILITY IMAP4rev1 LITERAL+ IDLE AUTH=PLAIN] Dovecot ready.\r\n",
       [](const Response& r) {
         ASSERT_TRUE(r.status() && r.status()->code);
         // The code's name is not repeated in the list, which holds just the words after
         // CAPABILITY.
         EXPECT_EQ(r.status()->code->list,
                   (std::vector<std::string>{"IMAP4rev1", "LITERAL+", "IDLE", "AUTH=PLAIN"}));
       }},
      {"permanentflags", "* OK [PERMANENTFLAGS (\\Answered \\Seen $Forwarded \\*)] Limited\r\n",
       [](const Response& r) {
         // A parenthesised argument ends up in the same flat list as bare words, with the
         // backslashes kept.
         EXPECT_EQ(r.status()->code->list,
                   (std::vector<std::string>{"\\Answered", "\\Seen", "$Forwarded", "\\*"}));
       }},
      {"highestmodseq", "* OK [HIGHESTMODSEQ 18446744073709551615] Highest\r\n",
       [](const Response& r) { EXPECT_EQ(r.status()->code->number, UINT64_MAX); }},
      {"status without text", "* OK\r\n",
       [](const Response& r) { EXPECT_TRUE(r.is_status(Status::Ok)); }},
      {"bye", "* BYE Server shutting down.\r\n",
       [](const Response& r) { EXPECT_TRUE(r.is_status(Status::Bye)); }},
      {"flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n",
       [](const Response& r) { EXPECT_EQ(r.get<FlagsData>()->flags.size(), 5u); }},
      {"exists expunge recent", "* 23 EXISTS\r\n",
       [](const Response& r) { EXPECT_EQ(r.get<ExistsData>()->count, 23u); }},
      {"list with special use", "* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted Items\"\r\n",
       [](const Response& r) {
         const auto* l = r.get<ListData>();
         ASSERT_TRUE(l);
         EXPECT_EQ(l->attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Trash"}));
         EXPECT_EQ(l->delimiter, "/");
         EXPECT_EQ(l->name, "Deleted Items");
       }},
      {"list NIL delimiter, utf7 and atom name", "* LIST () NIL &BBoEPgRABDcEOAQ9BDA-\r\n",
       [](const Response& r) {
         // NIL means that the mailbox has no hierarchy delimiter, which is reported as an absent
         // value.
         EXPECT_FALSE(r.get<ListData>()->delimiter);
         // The name arrives as an unquoted atom in modified UTF-7 and is handed out as UTF-8.
         EXPECT_EQ(r.get<ListData>()->name, "Корзина");
       }},
      {"list inbox any case, literal name, extended data",
       "* LIST (\\Marked) \".\" inbox (CHILDINFO (\"SUBSCRIBED\"))\r\n",
       [](const Response& r) { EXPECT_EQ(r.get<ListData>()->name, "INBOX"); }},
      {"list name as literal", "* LIST () \".\" {4}\r\nA\"B\\\r\n",
       [](const Response& r) { EXPECT_EQ(r.get<ListData>()->name, "A\"B\\"); }},
      {"list escaped quoted name", "* LIST () \".\" \"a\\\"b\"\r\n",
       [](const Response& r) { EXPECT_EQ(r.get<ListData>()->name, "a\"b"); }},
      {"status", "* STATUS \"INBOX\" (MESSAGES 3 UIDNEXT 44 UIDVALIDITY 1 HIGHESTMODSEQ 9)\r\n",
       [](const Response& r) {
         const auto* s = r.get<StatusData>();
         ASSERT_EQ(s->items.size(), 4u);
         // Items stay in the order the server sent them, so UIDNEXT is at index 1.
         EXPECT_EQ(s->items[1], (std::pair<std::string, uint64_t>{"UIDNEXT", 44}));
       }},
      {"search with modseq", "* SEARCH 2 84 882 (MODSEQ 917162500)\r\n",
       [](const Response& r) {
         // The trailing MODSEQ group must not leak into the message numbers; it is stored
         // separately.
         EXPECT_EQ(r.get<SearchData>()->numbers, (std::vector<uint32_t>{2, 84, 882}));
         EXPECT_EQ(r.get<SearchData>()->modseq, 917162500u);
       }},
      {"empty search", "* SEARCH\r\n",
       [](const Response& r) { EXPECT_TRUE(r.get<SearchData>()->numbers.empty()); }},
      {"quota", "* QUOTA \"User quota\" (STORAGE 10 512 MESSAGE 1 100)\r\n",
       [](const Response& r) {
         const auto* q = r.get<QuotaData>();
         EXPECT_EQ(q->root, "User quota");
         ASSERT_EQ(q->resources.size(), 2u);
         EXPECT_EQ(q->resources[1].name, "MESSAGE");
         // Resources come in threes of name, usage and limit, so "MESSAGE 1 100" has the limit
         // 100.
         EXPECT_EQ(q->resources[1].limit, 100u);
       }},
      {"quotaroot", "* QUOTAROOT INBOX \"User quota\" other\r\n",
       [](const Response& r) {
         // The first argument is the mailbox, so INBOX is not among the roots.
         EXPECT_EQ(r.get<QuotaRootData>()->roots,
                   (std::vector<std::string>{"User quota", "other"}));
       }},
      {"metadata with values",
       "* METADATA \"\" (/shared/comment {3}\r\nh\ni /shared/admin NIL)\r\n",
       [](const Response& r) {
         const auto* m = r.get<MetadataData>();
         ASSERT_EQ(m->entries.size(), 2u);
         // The value is a three-byte literal with a line feed inside, so it has to be taken by
         // length and not by line.
         EXPECT_EQ(m->entries[0].value, "h\ni");
         EXPECT_FALSE(m->entries[1].value);
       }},
      {"metadata unsolicited form", "* METADATA INBOX /shared/comment /private/x\r\n",
       [](const Response& r) { EXPECT_EQ(r.get<MetadataData>()->entries.size(), 2u); }},
      {"id", "* ID (\"name\" \"Dovecot\" \"version\" NIL)\r\n",
       [](const Response& r) {
         const auto& f = r.get<IdData>()->fields;
         // The map itself is optional: "ID NIL" leaves it unset, while a list fills it. A field
         // whose own value is NIL is left out of the map.
         ASSERT_TRUE(f);
         EXPECT_EQ(f->at("name"), "Dovecot");
         EXPECT_FALSE(f->contains("version"));
       }},
      {"id nil", "* ID NIL\r\n", [](const Response& r) { EXPECT_FALSE(r.get<IdData>()->fields); }},
      {"unknown kept raw", "* XNEWTHING a (b) \"c\"\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.get<OtherData>()->name, "XNEWTHING");
         // An unknown response is not an error. Everything after its name is kept with quotes and
         // parentheses intact, minus the CRLF.
         EXPECT_EQ(r.get<OtherData>()->raw, "a (b) \"c\"");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(parse_ok(c.input));
  }
}

TEST(Parser, FetchItems) {
  std::string header = "Message-ID: <a@b>\r\nDate: x\r\n\r\n";
  // The literal's length is computed from `header`, so editing that string keeps the announcement
  // right. ENVELOPE and X-GM-LABELS are not checked below; they are there to show that the parser
  // gets past them to the neighbouring items.
  std::string in =
      "* 12 FETCH (UID 7 FLAGS (\\Seen $Label) RFC822.SIZE 4242 "
      "INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" MODSEQ (12121231000) "
      "ENVELOPE (NIL \"subj\" ((NIL NIL \"a\" \"b\")) NIL NIL NIL NIL NIL NIL NIL) "
      "BODY[HEADER.FIELDS (MESSAGE-ID DATE)] {" +
      std::to_string(header.size()) + "}\r\n" + header +
      " BODY[]<0> {3}\r\nx)y X-GM-LABELS (\\Inbox \"a b\"))\r\n";
  Response r = parse_ok(in);
  const auto* f = r.get<FetchData>();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->seq, 12u);
  EXPECT_EQ(f->uid, 7u);
  // The server sent "\Seen", so this lookup passes only if flags are compared without regard to
  // case.
  EXPECT_TRUE(f->has_flag("\\SEEN"));
  EXPECT_TRUE(f->has_flag("$Label"));
  EXPECT_FALSE(f->has_flag("\\Deleted"));
  EXPECT_EQ(f->rfc822_size, 4242u);
  EXPECT_EQ(f->internal_date, "17-Jul-1996 02:44:25 -0700");
  EXPECT_EQ(f->modseq, 12121231000u);
  // header() also accepts a HEADER.FIELDS section, not only a full HEADER.
  EXPECT_EQ(bytes(f->header()), header);
  // The parenthesis inside the literal is data; reading by count keeps it from closing the FETCH
  // list.
  EXPECT_EQ(bytes(f->body()), "x)y");
  EXPECT_EQ(f->sections[1].origin, 0u);

  // RFC822 forms and NIL bodies; an 8-bit, NUL-holding literal comes through unchanged.
  std::string binary("a\0\xff\r\nb", 6);
  // `binary` is built with an explicit length of 6, because a plain C string would stop at the NUL
  // after the first byte.
  Response r2 = parse_ok("* 1 FETCH (RFC822.HEADER NIL RFC822 {6}\r\n" + binary + " UID 3)\r\n");
  EXPECT_EQ(r2.get<FetchData>()->header(), nullptr);
  EXPECT_EQ(bytes(r2.get<FetchData>()->body()), binary);

  // The partial-download form: header only, with the size of the whole message.
  Response r3 =
      parse_ok("* 4 FETCH (UID 9 RFC822.SIZE 200000 BODY[HEADER] {6}\r\nA: b\r\n FLAGS ())\r\n");
  EXPECT_EQ(bytes(r3.get<FetchData>()->header()), "A: b\r\n");
  // A header section must not pass for the body, or a partly downloaded message would look
  // complete.
  EXPECT_EQ(r3.get<FetchData>()->body(), nullptr);
  EXPECT_EQ(r3.get<FetchData>()->rfc822_size, 200000u);
}

TEST(Parser, RefusesMalformedResponses) {
  // Each entry breaks one rule. For example, 4294967296 is 2^32, one more than a 32-bit UID can
  // hold, and the {10} literal is followed by only 6 bytes. Others lack a value, a closing
  // parenthesis or quote, or carry text after the end.
  const char* bad[] = {
      "",
      "\r\n",
      "* \r\n",
      "A1 MAYBE fine\r\n",
      "* 1 FETCH (UID)\r\n",
      "* 1 FETCH (UID 4294967296)\r\n",
      "* 1 FETCH (FLAGS (\\Seen)\r\n",
      "* 1 FETCH (BODY[] {10}\r\nabc)\r\n",
      "* LIST (\\X) \".\"\r\n",
      "* STATUS INBOX (UIDNEXT x)\r\n",
      "* 1 FETCH (UID 1) trailing\r\n",
      "* LIST () \".\" \"unterminated\r\n",
  };
  for (const char* s : bad) {
    auto r = parse_response(s);
    EXPECT_FALSE(r) << s;
    // error() may be read only on a failed result, hence the guard; the loop then goes on to the
    // next string.
    if (!r) {
      EXPECT_TRUE(r.error().is(ImapError::Protocol)) << s;
    }
  }
  // Deep nesting in skipped items is cut off instead of recursing without bound.
  std::string deep =
      "* 1 FETCH (BODYSTRUCTURE " + std::string(5000, '(') + std::string(5000, ')') + ")\r\n";
  // The parentheses balance, so the depth is the only reason for refusal.
  EXPECT_FALSE(parse_response(deep));
}

TEST(Quoting, QuotedStringsLiteralsAndSets) {
  EXPECT_EQ(*quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(*quote(""), "\"\"");
  // CR, LF and NUL cannot stand in a quoted string, and 8-bit text is refused too. The string with
  // the NUL needs its explicit length to keep all three bytes.
  const std::string_view unquotable[] = {"a\rb", "a\nb", std::string_view("a\0b", 3),
                                         "Gr\xc3\xbc\xc3\x9f"};
  for (std::string_view s : unquotable) {
    auto q = quote(s);
    ASSERT_FALSE(q);
    EXPECT_TRUE(q.error().is(ImapError::InvalidArgument));
  }
  Command c("X");
  c.string("plain")
      .string("Gr\xc3\xbc\xc3\x9f")
      .mailbox("Entw\xc3\xbcrfe & Co")
      .string(std::string(2000, 'a'));
  ASSERT_FALSE(c.error());
  // Text and literals alternate, and the separating spaces belong to the text parts. The 8-bit
  // string becomes a literal because it cannot be quoted, and the 2000-byte one because of its
  // length.
  ASSERT_EQ(c.parts().size(), 4u);
  EXPECT_EQ(c.parts()[0].text, "X \"plain\" ");
  EXPECT_TRUE(c.parts()[1].literal);
  // Mailbox names are encoded before quoting: "ü" turns into "&APw-" and a bare "&" into "&-",
  // which leaves plain ASCII that fits in quotes.
  EXPECT_EQ(c.parts()[2].text, " \"Entw&APw-rfe &- Co\" ");
  EXPECT_TRUE(c.parts()[3].literal);

  // A line break would end the command early and let the rest be read as another one. The builder
  // does not throw; it stores the error, so error() has to be checked before the parts are used.
  for (std::string_view bad : {"INBOX\r\n", "a\nb"}) {
    Command m("SELECT");
    m.mailbox(bad);
    EXPECT_TRUE(m.error() && m.error()->is(ImapError::InvalidArgument)) << bad;
    Command s("SELECT");
    s.string(bad);
    EXPECT_TRUE(s.error()) << bad;
  }
  for (std::string_view ok_set : {"1", "1:*", "5:7,9", "1,2,3:4,*"}) {
    EXPECT_TRUE(is_sequence_set(ok_set)) << ok_set;
  }
  // The last entry starts like a valid set but carries a second command after a line break, so the
  // whole string must match, not just its beginning.
  for (std::string_view bad_set : {"", "1,", ":2", "1 2", "1:2:3", "a", "1)\r\nA2 LOGOUT"}) {
    EXPECT_FALSE(is_sequence_set(bad_set)) << bad_set;
  }
}

TEST(Quoting, SearchCriteriaQuoteEveryValue) {
  // IMAP's OR takes exactly two keys, so three alternatives need one any() nested in another.
  auto key = SearchKey::any(SearchKey::any(SearchKey::from("a@x"), SearchKey::from("b\"@x")),
                            SearchKey::from("c\\@x"));
  Command c("UID SEARCH");
  key.append_to(c);
  ASSERT_FALSE(c.error());
  // Each operand gets its own parentheses, and quotes and backslashes in the values are escaped,
  // so a value cannot change the structure of the search.
  EXPECT_EQ(c.debug(), "UID SEARCH OR (OR (FROM \"a@x\") (FROM \"b\\\"@x\")) (FROM \"c\\\\@x\")");
  Command inject("UID SEARCH");
  SearchKey::from("x\") (ALL\r\nA9 LOGOUT").append_to(inject);
  EXPECT_TRUE(inject.error());
  Command word("UID SEARCH");
  // A word is refused if it holds parentheses or spaces, which would otherwise be read as further
  // search keys.
  SearchKey::word("ALL) (DELETED").append_to(word);
  EXPECT_TRUE(word.error());
  // The two bytes of "é" are outside ASCII, and IMAP requires a search with such text to name its
  // charset.
  EXPECT_TRUE(SearchKey::header("Subject", "caf\xc3\xa9").needs_utf8());
}

TEST(ModifiedUtf7, RoundTripsAndRejectsNonCanonicalForms) {
  const std::pair<const char*, const char*> pairs[] = {
      {"INBOX", "INBOX"},
      {"&", "&-"},
      {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
      {"\xe5\x8f\xb0\xe5\x8c\x97", "&U,BTFw-"},
      {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
       "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
      {"\xf0\x9f\x98\x80", "&2D3eAA-"},  // outside the BMP: a surrogate pair
  };
  // Each pair is checked in both directions, so the encoder must produce exactly the form the
  // decoder accepts. The comma in "&U,BTFw-" is base64's slash, replaced because "/" is a common
  // hierarchy delimiter.
  for (auto [utf8, utf7] : pairs) {
    EXPECT_EQ(*encode_mailbox_name(utf8), utf7);
    EXPECT_EQ(decode_mailbox_name(utf7), utf8);
  }
  // Among these are runs without the closing "-", a run cut short, raw 8-bit bytes, a character
  // outside the base64 alphabet and two adjacent runs that should have been one. Refusing other
  // spellings leaves one encoded form for each name.
  for (const char* bad :
       {"&", "&U,BTFw", "&AGE-", "&2D0-", "&3gA-", "&U,BTF-", "caf\xc3\xa9", "&!-", "&U,A-&U,A-"}) {
    EXPECT_FALSE(decode_mailbox_name(bad)) << bad;
  }
  // The byte 0xFF never occurs in valid UTF-8, so the encoder has to report failure rather than
  // pass it on.
  EXPECT_FALSE(encode_mailbox_name("\xff"));
}

}  // namespace
}  // namespace avelin::imap_proto
