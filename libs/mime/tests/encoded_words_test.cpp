// RFC 2047 words in header values, parameters and addresses, and long non-ASCII values
// written by our builder reading back whole.
#include <gtest/gtest.h>

#include "mime/builder.hpp"
#include "mime/parser.hpp"

namespace avelin::mime {
namespace {

// Each row feeds a raw value to decode_header_text. Neighbouring words of one charset are joined
// as bytes before conversion: D0 9F D1 from one word and 80 D0 B8 from the next give "При". A form
// that is not a valid word, such as one with encoding "x", an inner space or no closing "?=", must
// come back unchanged.
TEST(EncodedWords, DecodedText) {
  struct Case {
    const char* raw;
    const char* text;
  } cases[] = {
      {"=?utf-8?B?YWI=?= =?utf-8?B?Y2Q=?=", "abcd"},
      {"=?UTF-8?b?YWI=?=\r\n =?utf-8?B?Y2Q=?= tail", "abcd tail"},
      // One character split across two words.
      {"=?utf-8?B?0J/R?= =?utf-8?B?gNC4?=", "При"},
      {"=?utf-8?Q?=D0=9F=D1?= =?utf-8?Q?=80?=", "Пр"},
      {"=?iso-8859-1?q?caf=E9_au_lait?=", "café au lait"},
      {"=?iso-8859-1?q?=E9?= =?utf-8?q?=C3=BC?=", "éü"},
      {"=?utf-8*de?q?x?=", "x"},
      {"=?utf-8?q?a?= x =?utf-8?q?b?=", "a x b"},
      {"pre=?utf-8?q?a?=post", "preapost"},
      {"=?utf-8?B?YWI?=", "ab"},
      {"=?utf-8?x?abc?=", "=?utf-8?x?abc?="},
      {"=?utf-8?q?a b?=", "=?utf-8?q?a b?="},
      {"=?utf-8?q?unclosed", "=?utf-8?q?unclosed"},
      {"caf\xe9 =?utf-8?q?=C3=BC?=", "café ü"},
      {"=?utf-8?q?=FF?=", "\xEF\xBF\xBD"},
      // Folded values: the breaks go, and what decides the decoding is the unfolded text.
      {" addr=a@x; keydata=QUJD\r\n REVG\r\n R0g= \r\n", "addr=a@x; keydata=QUJD REVG R0g="},
      {"keydata=QUJD\r\n\tREVG", "keydata=QUJD\tREVG"},
      {"=\r\n?utf-8?q?a?=", "a"},
      {"x=\r\n y?", "x= y?"},
      {"caf\xe9\r\n au lait", "café au lait"},
      {"\r\n \r\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_header_text(c.raw), c.text) << c.raw;
}

TEST(EncodedWords, AddressNamesAndParameters) {
  // Both names are two padded or adjacent words: "ab" and "cd" for the mailbox, "gr" and "oup" for
  // the group.
  auto list = parse_address_list(
      "=?utf-8?B?YWI=?= =?utf-8?B?Y2Q=?= <a@x>, =?utf-8?B?Z3I=?= =?utf-8?B?b3Vw?=: b@x;");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "abcd");
  EXPECT_EQ((*list)[0].addr, "a@x");
  EXPECT_TRUE((*list)[1].is_group);
  EXPECT_EQ((*list)[1].name, "group");
  // Index 1 is the group's member, since flatten puts a@x first and replaces the group by b@x.
  EXPECT_EQ(flatten(*list)[1].addr, "b@x");

  auto m = parse(
      "Content-Disposition: attachment; filename=\"=?utf-8?B?YWI=?= =?utf-8?B?Yy50eHQ=?=\"\r\n"
      "\r\nx");
  ASSERT_TRUE(m);
  EXPECT_EQ(*m->disposition->param("filename"), "abc.txt");
}

TEST(EncodedWords, LongValuesOfTheBuilderReadBack) {
  std::string cyrillic;
  // Ten two-byte letters reach 20 bytes and a space makes 21; the size then stays odd, so the loop
  // ends at 401 bytes with that one space.
  while (cyrillic.size() < 400)
    cyrillic += cyrillic.size() % 22 == 20 ? " " : "ж";
  std::string head;
  write_header(head, "Subject", HeaderValue::text(cyrillic));
  write_header(head, "From", HeaderValue::address({cyrillic, "a@example.org"}));
  write_header(head, "To", HeaderValue::group(cyrillic, {{"", "b@example.org"}}));
  // Without a padded word followed by a folded second one, the read-back below would not exercise
  // joining across padding.
  ASSERT_NE(head.find("=?=\r\n\t=?utf-8?B?"), std::string::npos) << "padded words expected";
  OutPart file = OutPart::bytes("application/octet-stream", {1, 2, 3});
  file.attachment(cyrillic + ".bin");
  // The fields in head come first, and the part's own header section supplies the empty line that
  // ends them all.
  auto m = parse(head + file.write());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header("Subject")->value(), cyrillic);
  EXPECT_EQ(m->addresses("From"), (std::vector<Mailbox>{{cyrillic, "a@example.org"}}));
  // Read through parse_address_list because addresses() flattens groups and would lose the name.
  auto to = parse_address_list(m->header("To")->raw_value);
  ASSERT_TRUE(to);
  EXPECT_EQ((*to)[0].name, cyrillic);
  EXPECT_EQ(*m->disposition->param("filename"), cyrillic + ".bin");
}

}  // namespace
}  // namespace avelin::mime
