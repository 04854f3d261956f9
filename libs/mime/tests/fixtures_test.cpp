// Real-shaped mails from disk and the trees the parser must report for them.
#include <gtest/gtest.h>

#include "mime/mime_type.hpp"
#include "mime/parser.hpp"
#include "test_util.hpp"
#include "tree_dump.hpp"

namespace avelin::mime {
namespace {

using testing::dump;
using testing::read_file;
using testing::testdata;

// A mail's file name under the test data directory, paired with the exact text dump() must give
// for its parsed tree.
struct Fixture {
  const char* file;
  const char* tree;
};

const Fixture kFixtures[] = {
#include "fixtures_expected.inc"
};

TEST(Fixtures, TreesAsExpected) {
  // One test covers the whole table, so the trace names the file in each failure. The ASSERTs end
  // the test at the first mail that is empty or does not parse, while a differing tree is only
  // recorded and the loop goes on.
  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.file);
    std::string bytes = read_file(testdata(f.file));
    // Without this check an empty read would show up below as a parse error, since parse() refuses
    // empty input.
    ASSERT_FALSE(bytes.empty());
    auto m = parse(bytes);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(dump(*m), f.tree);
  }
}

// A function that returns a value cannot use ASSERT, so a failed parse is recorded and the caller
// goes on with an empty Part. Check the number of children before indexing into the result.
Part load(const char* name) {
  auto m = parse(read_file(testdata(name)));
  EXPECT_TRUE(m) << m.error().to_string();
  return m ? std::move(*m) : Part{};
}

// The signed bytes are the first child exactly as it stands between the boundaries,
// header lines and trailing blanks included, never re-serialised.
TEST(Fixtures, SignedFirstChildRawBytes) {
  std::string src = read_file(testdata("signed.eml"));
  Part m = load("signed.eml");
  ASSERT_EQ(m.children.size(), 2u);
  auto raw = m.children[0].raw();
  ASSERT_TRUE(raw);
  size_t begin = src.find("Content-Type: multipart/mixed");
  // The needle starts with the CRLF before the delimiter, so that line break is left out of the
  // expected bytes. As the child must still end in "--inner--\r\n", the file has two line breaks
  // there: the first belongs to the child, the second to the delimiter.
  size_t end = src.find("\r\n--sig-b\r\nContent-Type: application/pgp-signature");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(*raw, src.substr(begin, end - begin));
  EXPECT_TRUE(raw->ends_with("--inner--\r\n"));
  // The inner text part ends before the inner boundary's line break.
  auto inner = m.children[0].children[0].raw();
  ASSERT_TRUE(inner);
  EXPECT_TRUE(inner->ends_with("with trailing blanks")) << *inner;
}

TEST(Fixtures, HeadersAddressesAndDates) {
  Part m = load("headers_8bit.eml");
  // The last To wins; groups are flattened; raw 8-bit names decode as UTF-8.
  EXPECT_EQ(m.addresses("to"), (std::vector<Mailbox>{{"", "last@example.org"}}));
  EXPECT_EQ(m.addresses("CC"), (std::vector<Mailbox>{{"René", "rene@example.org"}}));
  EXPECT_EQ(m.addresses("from"), (std::vector<Mailbox>{{"Jörg", "joerg@example.org"}}));
  // find_header() gives the first To, while addresses() above read the last one. Both ignore the
  // case of the name.
  auto first_to = find_header(m.headers, "to");
  ASSERT_TRUE(first_to);
  auto list = parse_address_list(first_to->raw_value);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].is_group);
  EXPECT_TRUE((*list)[1].is_group);
  EXPECT_EQ((*list)[1].name, "Undisclosed");
  // Members take the place of their group and the group's name is dropped. The comma in "B, C" is
  // part of a name and does not split the entry.
  EXPECT_EQ(flatten(*list),
            (std::vector<Mailbox>{
                {"Team", "team@example.org"}, {"", "a@example.org"}, {"B, C", "bc@example.org"}}));
  auto received = m.header("received");
  ASSERT_TRUE(received);
  // 2 Jul 2003 08:00:00 UTC, in seconds since 1970.
  EXPECT_EQ(find_date(received->raw_value), 1057132800);
  EXPECT_EQ(m.header("x-latin")->value(), "naïve");
  EXPECT_EQ(m.header("subject")->value(), "Café and 😃 and folded");
  // raw_value keeps both forms as they came, the UTF-8 bytes and the encoded word that value()
  // decodes.
  EXPECT_TRUE(m.header("subject")->raw_value.starts_with("Caf\xc3\xa9 and =?utf-8?b?"));
}

TEST(Fixtures, ReportPartsReadAsHeaderBlocks) {
  Part dsn = load("dsn.eml");
  ASSERT_EQ(dsn.children.size(), 3u);
  auto body = dsn.children[1].bytes();
  ASSERT_TRUE(body);
  // The view borrows from body, which has to outlive it and the substr() below.
  std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  auto per_message = parse_header_block(text);
  ASSERT_TRUE(per_message);
  EXPECT_EQ(per_message->headers[0].name, "Reporting-MTA");
  // The part holds several header blocks in a row. `end` is the offset just past the blank line
  // that closes a block, so parsing from there reads the next one.
  auto per_recipient = parse_header_block(text.substr(per_message->end));
  ASSERT_TRUE(per_recipient);
  EXPECT_EQ(find_header(per_recipient->headers, "action")->value(), "failed");
  auto third = dsn.children[2].text();
  ASSERT_TRUE(third);
  auto orig = parse_header_block(*third);
  EXPECT_EQ(find_header(orig->headers, "message-id")->value(), "<orig-42@example.org>");

  Part mdn = load("mdn.eml");
  auto fields = mdn.children[1].text();
  ASSERT_TRUE(fields);
  auto block = parse_header_block(*fields);
  EXPECT_EQ(find_header(block->headers, "additional-message-ids")->value(),
            "<a1@example.org> <a2@example.org>");
  EXPECT_EQ(mdn.header("in-reply-to")->value(), "<orig-7@example.org>");
}

TEST(Fixtures, EmbeddedMessages) {
  Part m = load("embedded.eml");
  ASSERT_EQ(m.children.size(), 3u);
  const Part& inline_msg = m.children[1];
  // Fatal, because the next line dereferences `message`.
  ASSERT_EQ(inline_msg.kind, Part::Kind::Message);
  EXPECT_EQ(inline_msg.message->header("subject")->value(), "inner");
  // The body of an inline message is its source; the base64 one decodes to the same.
  auto a = inline_msg.bytes();
  auto b = m.children[2].bytes();
  ASSERT_TRUE(a && b);
  // The line break before the next boundary belongs to the boundary.
  const std::string inner =
      "From: j@example.org\nSubject: inner\nContent-Type: text/plain\n\ninner body";
  EXPECT_EQ(std::string(a->begin(), a->end()), inner);
  // The base64 form carries its own final line break, which no boundary takes away, hence one byte
  // more than the inline form.
  EXPECT_EQ(std::string(b->begin(), b->end()), inner + "\n");
  auto reparsed = parse(std::string(b->begin(), b->end()));
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(dump(*reparsed), "text/plain text=\"inner body\\n\"\n");
}

TEST(Fixtures, BrokenContentTypesReachTheStrictCheck) {
  Part bad = load("bad_content_type.eml");
  // parse() keeps a type without a slash as it was written. Refusing it is left to
  // parse_mime_type(), so callers that need a valid type have to run that as well.
  EXPECT_EQ(bad.content_type.mime, "text");
  EXPECT_FALSE(parse_mime_type(bad.content_type.mime));

  // A boundary that never appears leaves no parts, but the body is still there.
  Part never = load("broken_boundary.eml");
  EXPECT_EQ(never.kind, Part::Kind::Multipart);
  EXPECT_TRUE(never.children.empty());
  auto all = never.bytes();
  ASSERT_TRUE(all);
  EXPECT_NE(std::string(all->begin(), all->end()).find("hello"), std::string::npos);
  EXPECT_EQ(never.header("subject")->value(), "broken");

  Part bad_qp = load("broken_parts.eml");
  // at() throws if the part is missing, which fails the test, where [] would be undefined
  // behaviour.
  auto qp = bad_qp.children.at(1).bytes();
  ASSERT_TRUE(qp);
  // "=ZZ" is no hex escape. It stays in the output as literal text and does not make the part
  // unreadable.
  EXPECT_EQ(std::string(qp->begin(), qp->end()), "softbreak =ZZ A");

  Part nb = load("no_boundary.eml");
  // A Leaf, not a Multipart without children as above, so text() serves the body.
  EXPECT_EQ(nb.kind, Part::Kind::Leaf);
  auto body = nb.text();
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("not a part"), std::string::npos);
}

}  // namespace
}  // namespace avelin::mime
