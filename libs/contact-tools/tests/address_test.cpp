/*
 * Pins down the address and name helpers with tables of inputs and exact results. Each table row
 * is checked on its own, and the input is printed on failure so that the row can be found. The
 * rows concentrate on the order of the cleaning steps, since swapping two steps changes the result
 * only for a few odd inputs.
 */
#include "contact-tools/address.hpp"

#include <gtest/gtest.h>

namespace avelin::contact_tools {
namespace {

// Builds the deep runs of isolates for the nesting limit; zero or a negative n gives an empty
// string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The "xmailto:" row shows that the prefix counts only at the very start, and the bare "Mailto:"
// row that nothing need follow it.
TEST(Address, NormalizeAndCompare) {
  struct Case {
    std::string in, normalized;
  } cases[] = {
      {" MAILTO:Ann@Host ", "ann@host"},
      {"Mailto:", ""},
      {"xmailto:A@B", "xmailto:a@b"},
      {"mailto: a@b", " a@b"},  // not trimmed again after the prefix
      {"\u00A0ΟΔΟΣ@Host\u3000", "οδος@host"},  // full lower-casing with final sigma
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_address(c.in), c.normalized) << c.in;
  EXPECT_TRUE(address_equals("Ann@Host", "mailto:ann@HOST "));
  EXPECT_FALSE(address_equals("ann@host", "ann@host2"));
}

// Error texts are compared in full, so rewording a message in EmailAddress::parse breaks this
// table. The order of the checks shows too: "a b@c" has a valid '@' but fails on the space first.
TEST(Address, Plausibility) {
  struct Case {
    std::string in;
    const char* error;  // nullptr: accepted
    std::string local = "", domain = "";
  } cases[] = {
      {"a@host", nullptr, "a", "host"},
      {"a@b@c", nullptr, "a@b", "c"},
      {"Ann@Host", nullptr, "Ann", "Host"},
      {"a\x01@b", nullptr, "a\x01", "b"},  // control characters other than white space pass
      {"", "empty string is not valid"},
      {"a@host.", "Domain host. should not contain the dot in the end"},
      {"@host", "empty string is not valid for local part in @host"},
      {"a@", "missing domain after '@' in a@"},
      {"a", "Email a must contain '@' character"},
      {"a b@c", "Email a b@c must not contain whitespaces, '>' or '<'"},
      {"a\t@c", "Email a\t@c must not contain whitespaces, '>' or '<'"},
      {"<a@c", "Email <a@c must not contain whitespaces, '>' or '<'"},
      {"a@c>", "Email a@c> must not contain whitespaces, '>' or '<'"},
      {"a\u00A0@c", "Email a\u00A0@c must not contain whitespaces, '>' or '<'"},
  };
  for (const auto& c : cases) {
    auto r = EmailAddress::parse(c.in);
    // Ties the yes-or-no helper to the parser, so the two cannot drift apart.
    EXPECT_EQ(may_be_valid_addr(c.in), c.error == nullptr) << c.in;
    if (c.error) {
      // ASSERT, not EXPECT, because error() below is meaningful only on a failed result.
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(r->local, c.local);
      EXPECT_EQ(r->domain, c.domain);
    }
  }
}

TEST(Address, ContactAddress) {
  auto a = ContactAddress::parse(" Mailto:Ann@Host");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->str(), "ann@host");
  EXPECT_EQ(a->debug(), "ContactAddress(ann@host)");
  // Fails because nothing follows the '@'. The message keeps the capital A, which the normalized
  // text would have lost.
  auto bad = ContactAddress::parse("Ann@");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "invalid address Ann@");  // the caller's text
}

// Each input goes through both functions, so the columns differ just where line breaks or outer
// white space are involved. The rows with 125 and 126 openers sit on either side of the nesting
// limit, and the unclosed 126 are broken on both counts.
TEST(Address, LineAndBidiCleaning) {
  const std::string lri = "\u2066", rli = "\u2067", fsi = "\u2068", pdi = "\u2069";
  struct Case {
    std::string in, stripped, single_line;
  } cases[] = {
      {"a\u202Eb", "ab", "ab"},
      {lri + "x" + pdi, lri + "x" + pdi, lri + "x" + pdi},
      {pdi + "x" + lri, "x", "x"},
      {lri + rli + "x" + pdi, "x", "x"},  // an opener without its closer
      {repeat(fsi, 125) + "x" + repeat(pdi, 125), repeat(fsi, 125) + "x" + repeat(pdi, 125),
       repeat(fsi, 125) + "x" + repeat(pdi, 125)},
      {repeat(fsi, 126) + repeat(pdi, 126), "", ""},
      {repeat(fsi, 126), "", ""},
      {"one\r\ntwo", "one\r\ntwo", "one  two"},
      {" \r\nx\n", " \r\nx\n", "x"},
      {"\u202A abc", " abc", " abc"},  // trimmed before the control went
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_bidi_control_chars(c.in), c.stripped) << c.in;
    EXPECT_EQ(normalize_single_line(c.in), c.single_line) << c.in;
  }
}

// Only one enclosing pair goes, so apostrophes inside quotes survive, and a quote without its
// partner is left alone.
TEST(Address, SanitizeName) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\" Ann \"", "Ann"},
      {"< Ann>", "Ann"},
      {"'Ann'", "Ann"},
      {"\"Ann", "\"Ann"},
      {"\"\"", ""},
      {"\"'Ann'\"", "'Ann'"},
      {"Ann\r\nEvil", "Ann  Evil"},
      {"Ann\u202Egpj.exe", "Anngpj.exe"},
      {"\u202E\"Ann\"", "Ann"},  // the control goes before the quotes are looked at
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.in), c.out) << c.in;
}

// A given name wins over the one in brackets, yet the address is still taken out of them. In the
// "ann@host" row the name equals the address and comes back empty.
TEST(Address, ParseNameAndAddr) {
  struct Case {
    std::string name, addr, out_name, out_addr;
  } cases[] = {
      {"", "Ann <ann@host>", "Ann", "ann@host"},
      {"Anna", "Ann <ann@host>", "Anna", "ann@host"},
      {"ann@host", "ann@host", "", "ann@host"},
      {"", "ann@host", "", "ann@host"},
      {"", "A <b> C <d>", "A <b> C", "d"},
      {"", "\"Ann\" <ann@host> trailing", "Ann", "ann@host"},
      {"", "line1\nAnn <ann@host>", "Ann", "ann@host"},  // '.' stops at a line feed
      {"", "Ann\xff <a@b>", "Ann\xff", "a@b"},           // ill-formed bytes do not stop it
  };
  for (const auto& c : cases) {
    auto [n, a] = parse_name_and_addr(c.name, c.addr);
    EXPECT_EQ(n, c.out_name) << c.addr;
    EXPECT_EQ(a, c.out_addr) << c.addr;
  }
}

}  // namespace
}  // namespace avelin::contact_tools
