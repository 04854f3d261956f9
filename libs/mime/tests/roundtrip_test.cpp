// What the builder writes reads back as the same tree through our parser, and Python's
// email package reads the same structure, texts and bytes from it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "mime/builder.hpp"
#include "mime/parser.hpp"

namespace avelin::mime {
namespace {

// Puts a CR before each LF that has none and leaves existing pairs alone: "a\nb\r\n" becomes
// "a\r\nb\r\n".
std::string crlf(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

// 31 is odd, so 256 bytes in a row take each value once. The 700-byte attachment thus holds NUL,
// CR and LF, which the transfer encoding has to carry unharmed.
std::vector<uint8_t> some_bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

// What one leaf should read back as.
struct Leaf {
  std::string mime;
  std::optional<std::string> filename;
  // Left empty when `text` is set; the test compares one or the other.
  std::vector<uint8_t> bytes;
  std::optional<std::string> text;  // for text bodies, with CR LF line breaks
};

struct Sample {
  OutPart top = OutPart::multipart("multipart/mixed");
  std::vector<Leaf> leaves;  // in tree order (the alternative's two first)
  // Not ASCII and too long for one line, so it needs several encoded words.
  std::string subject =
      "Grüße aus Köln – ein recht langer Betreff, der über mehrere Zeilen gefaltet werden muss";
  std::string long_ascii = std::string(60, 'x') + " and then some more ascii words to pass 77";
  // Without the "base64:" prefix, which is added both when writing and when comparing.
  std::string avatar;
};

// Builds the mail and, along with it, what a reader should find. Both helpers record a Leaf when
// they are called, so they must be called in the order in which the leaves stand in the finished
// tree.
Sample make_sample() {
  Sample s;
  auto add_text = [&](std::string mime, std::string body, std::optional<std::string> name) {
    OutPart p = OutPart::text(mime, body);
    if (name) p.attachment(*name);
    // Text bodies are expected back with CR LF line breaks whatever the source had, whereas
    // add_bytes() below records its bytes unchanged.
    s.leaves.push_back({mime, name, {}, crlf(body)});
    return p;
  };
  auto add_bytes = [&](std::string mime, std::vector<uint8_t> body,
                       std::optional<std::string> name) {
    OutPart p = OutPart::bytes(mime, body);
    if (name) p.attachment(*name);
    s.leaves.push_back({mime, name, body, std::nullopt});
    return p;
  };
  OutPart alt = OutPart::multipart("multipart/alternative");
  // "-- " ends in a blank that must survive the trip. The HTML part next to it has a line of over
  // 90 characters, longer than the written lines may be.
  alt.add_child(add_text("text/plain", "Hallo Wörld,\nzweite Zeile\n\n-- \nBusy", std::nullopt));
  alt.add_child(
      add_text("text/html", "<p>Hallo</p>\n<p>" + std::string(90, 'y') + "</p>", std::nullopt));
  s.top.add_child(std::move(alt));
  s.top.add_child(add_bytes("application/pdf", some_bytes(700, 3), "Übersicht März.pdf"));
  // The same type is used once as text and once as bytes. Only the text form is expected to carry
  // a charset.
  s.top.add_child(add_text("application/json", "{\"items\":[]}", "multi-device-sync.json"));
  s.top.add_child(add_bytes("application/json", {'{', '}'}, "status-update.json"));
  s.top.add_child(
      add_text("text/plain", "Привет, мир! Это текст целиком на кириллице.", std::nullopt));
  std::string vcard = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Alice\r\nEND:VCARD\r\n";
  s.top.add_child(
      add_bytes("text/vcard", std::vector<uint8_t>(vcard.begin(), vcard.end()), "alice.vcf"));
  s.top.add_child(add_bytes("application/octet-stream", some_bytes(50, 9),
                            "a-very-long-ascii-file-name-" + std::string(70, 'n') + ".bin"));
  // Quotes and backslashes in a file name must be escaped on writing and restored on reading.
  s.top.add_child(add_text("text/plain", "quoted \"name\" \\ here", "q\"uo\\te.txt"));
  // A text file with bare line feeds reads back byte for byte.
  std::string note = "fifteen bytes.\n";
  s.top.add_child(
      add_bytes("text/plain", std::vector<uint8_t>(note.begin(), note.end()), "note.txt"));

  // 300 letters with a blank before numbers 77, 154 and 231. These blanks are the only places
  // where the raw value can be folded.
  for (int i = 0; i < 300; ++i) {
    if (i && i % 77 == 0) s.avatar += ' ';
    s.avatar += "ABCD"[i % 4];
  }
  s.top.header("MIME-Version", HeaderValue::raw("1.0"))
      .header("From", HeaderValue::address({"Jörg Müller", "joerg@example.org"}))
      .header("To", HeaderValue::address_list({{"Doe, John", "john@example.net"},
                                               {"", "plain@example.net"},
                                               {"Ann", "ann@example.net"}}))
      .header("Cc", HeaderValue::group("hidden-recipients"))
      .header("Subject", HeaderValue::text(s.subject))
      .header("X-Long", HeaderValue::text(s.long_ascii))
      .header("Message-ID", HeaderValue::message_id("abc@example.org"))
      .header("References", HeaderValue::message_ids({"r1@x", "<r2@x>", "r3@x"}))
      .header("Chat-Version", HeaderValue::raw("1.0"))
      .header("Chat-User-Avatar", HeaderValue::raw("base64:" + s.avatar))
      .header("HP-Outer: From", HeaderValue::raw("x"));
  return s;
}

// Gathers in tree order whatever is not a multipart. The pointers refer into `p`, so the tree must
// outlive the list.
void collect(const Part& p, std::vector<const Part*>& leaves) {
  if (p.kind == Part::Kind::Multipart) {
    for (const auto& c : p.children)
      collect(c, leaves);
  } else {
    leaves.push_back(&p);
  }
}

TEST(RoundTrip, BuilderOutputParsesBackToTheSameTree) {
  Sample s = make_sample();
  std::string mail = s.top.write();
  // Writing twice must give identical bytes, so nothing in the output, boundaries included, may
  // change between calls.
  EXPECT_EQ(mail, s.top.write());

  auto m = parse(mail);
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->content_type.mime, "multipart/mixed");
  ASSERT_EQ(m->children.size(), 9u);
  EXPECT_EQ(m->children[0].content_type.mime, "multipart/alternative");
  std::vector<const Part*> leaves;
  collect(*m, leaves);
  // Fatal, since the loop walks both lists by the same index.
  ASSERT_EQ(leaves.size(), s.leaves.size());
  for (size_t i = 0; i < leaves.size(); ++i) {
    SCOPED_TRACE(i);
    const Part& got = *leaves[i];
    const Leaf& want = s.leaves[i];
    EXPECT_EQ(got.content_type.mime, want.mime);
    const std::string* name = got.disposition ? got.disposition->param("filename") : nullptr;
    EXPECT_EQ(name ? std::optional<std::string>(*name) : std::nullopt, want.filename);
    if (want.filename) {
      EXPECT_EQ(got.disposition->type, "attachment");
    }
    if (want.text) {
      EXPECT_EQ(*got.content_type.param("charset"), "utf-8");
      EXPECT_EQ(got.text().value(), *want.text);
    } else {
      EXPECT_EQ(got.content_type.param("charset"), nullptr);
      EXPECT_EQ(got.bytes().value(), want.bytes);
    }
  }
  EXPECT_EQ(m->header("subject")->value(), s.subject);
  EXPECT_EQ(m->header("x-long")->value(), s.long_ascii);
  EXPECT_EQ(m->addresses("from"), (std::vector<Mailbox>{{"Jörg Müller", "joerg@example.org"}}));
  EXPECT_EQ(m->addresses("to"), (std::vector<Mailbox>{{"Doe, John", "john@example.net"},
                                                      {"", "plain@example.net"},
                                                      {"Ann", "ann@example.net"}}));
  auto cc = parse_address_list(m->header("cc")->raw_value);
  ASSERT_TRUE(cc);
  ASSERT_EQ(cc->size(), 1u);
  EXPECT_TRUE((*cc)[0].is_group);
  EXPECT_EQ((*cc)[0].name, "hidden-recipients");
  EXPECT_TRUE((*cc)[0].members.empty());
  EXPECT_EQ(m->header("message-id")->value(), "<abc@example.org>");
  // Ids given with and without angle brackets come out alike, each with one pair.
  EXPECT_EQ(m->header("references")->value(), "<r1@x> <r2@x> <r3@x>");
  std::string avatar = m->header("chat-user-avatar")->value();
  // A raw value is folded by putting a line break and a tab before an existing blank. Unfolding
  // drops only the line break, so the tabs go here and the original blanks remain.
  std::erase(avatar, '\t');
  EXPECT_EQ(avatar, "base64:" + s.avatar);
  // The name was given as "HP-Outer: From". A reader splits at the first colon, so the rest of it
  // turns up in the value.
  EXPECT_EQ(m->header("HP-Outer")->value(), "From: x");

  // Lines stay short: within 78, except the raw avatar value (folded only at its blanks)
  // and a long file name, which travels as one encoded word; everything within 998.
  size_t pos = 0;
  while (pos < mail.size()) {
    size_t eol = mail.find("\r\n", pos);
    // A last line without a line break is checked too; `pos` then moves past the end and stops the
    // loop.
    if (eol == std::string::npos) eol = mail.size();
    std::string_view line(mail.data() + pos, eol - pos);
    EXPECT_LE(line.size(), 998u);
    // A tab followed by a blank marks the continuation lines of the avatar, which the first
    // condition does not catch.
    bool exempt = line.find("Chat-User-Avatar") != std::string_view::npos ||
                  line.starts_with("\t ") || line.find("filename=\"=?") != std::string_view::npos;
    if (!exempt) {
      EXPECT_LE(line.size(), 78u) << line;
    }
    // The lines were cut at CR LF, so an LF still inside one has no CR before it.
    EXPECT_EQ(line.find('\n'), std::string_view::npos) << "bare line feed";
    pos = eol + 2;
  }
}

// Hex keeps blanks and line breaks out of the space-separated output, and the dash keeps an empty
// value visible as a field: "hi" gives "6869", "" gives "-".
std::string hex_or_dash(std::string_view s) {
  return s.empty() ? "-" : text::hex_lower(s);
}

// Runs the Python reader over `mail` and returns its lines.
std::string python_tree(const std::string& mail, const std::string& text_headers,
                        const std::string& address_headers) {
  const char* script = std::getenv("AVELIN_MIME_PYTHON_SCRIPT");
  // The message is returned as if it were the output, so a missing setup fails the comparison and
  // shows its reason there; the test is not skipped.
  if (!script) return "no script";
  // mkdtemp() writes the final name into this array, so it must be writable, and `dir` points into
  // it.
  char dir_template[] = "/tmp/avelin-mime-XXXXXX";
  char* dir = mkdtemp(dir_template);
  if (!dir) return "no temp dir";
  std::filesystem::path file = std::filesystem::path(dir) / "mail.eml";
  // The temporary stream is closed at the end of the statement, so the mail is complete on disk
  // before Python starts.
  std::ofstream(file, std::ios::binary) << mail;
  // Error output is merged in, so a Python traceback appears in the failed comparison.
  std::string cmd = "python3 '" + std::string(script) + "' '" + file.string() + "' '" +
                    text_headers + "' '" + address_headers + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  // Runs after pclose() has waited for the reader, which may need the file until then.
  std::filesystem::remove_all(dir);
  return out;
}

// Writes one line per part in the format the Python script prints, so both have to change
// together. The two-byte JSON attachment directly under the root gives "1 application/json
// status-update.json 7b7d". A multipart has no content fields, and its children follow one level
// deeper.
void describe(const Part& p, int depth, std::string& out) {
  const std::string* name = p.disposition ? p.disposition->param("filename") : nullptr;
  out += std::to_string(depth) + " " + p.content_type.mime + " " + (name ? *name : "-");
  if (p.kind == Part::Kind::Multipart) {
    out += "\n";
    for (const auto& c : p.children)
      describe(c, depth + 1, out);
    return;
  }
  auto b = p.bytes().value();
  out += " " + hex_or_dash(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  // Text parts show the decoded text besides the bytes, so the charset handling of both readers is
  // compared as well.
  if (p.content_type.mime.starts_with("text/")) out += " " + hex_or_dash(p.text().value());
  out += "\n";
}

TEST(RoundTrip, PythonEmailReadsTheSameStructure) {
  Sample s = make_sample();
  std::string mail = s.top.write();
  auto m = parse(mail);
  ASSERT_TRUE(m);
  std::string want;
  // The tree lines come from our own parser, which the test above checks against the sample. The
  // Subject and X-Long lines below take the sample's values directly.
  describe(*m, 0, want);
  want += "H Subject " + text::hex_lower(s.subject) + "\n";
  want += "H X-Long " + text::hex_lower(s.long_ascii) + "\n";
  want += "H Chat-Version " + text::hex_lower("1.0") + "\n";
  for (const auto& [h, list] :
       {std::pair{"From", m->addresses("from")}, {"To", m->addresses("to")}})
    for (const auto& mb : list)
      want +=
          std::string("A ") + h + " " + hex_or_dash(mb.name) + " " + hex_or_dash(mb.addr) + "\n";
  // The header names are passed in the order of the "H" and "A" lines built above, because the
  // output is compared as one string.
  EXPECT_EQ(python_tree(mail, "Subject,X-Long,Chat-Version", "From,To"), want);
}

}  // namespace
}  // namespace avelin::mime
