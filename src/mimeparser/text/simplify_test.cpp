/*
 * Runs simplify_text over a table of bodies and compares each field of the result, then checks
 * what the link and address patterns capture. Several inputs appear twice, once as chat and once
 * as ordinary mail, to pin down which steps chat messages skip.
 */
#include "mimeparser/text/simplify.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace avelin {
namespace {

struct SimplifyCase {
  const char* in;
  bool chat;
  const char* text;
  std::optional<std::string> top_quote = std::nullopt;
  // nullopt and "" differ: "Hi\n-- \n" has a delimiter with an empty line after it, so the footer
  // is present but empty.
  std::optional<std::string> footer = std::nullopt;
  // Not the same as a trailing " [...]" in text: a signature removed from the top quote sets it
  // while text stays "new".
  bool cut = false;
  bool forwarded = false;
};

TEST(SimplifyText, Cases) {
  using std::nullopt;
  // The pair "Hi\n--\nSig" shows the two footer rules. The bare "--" follows a non-empty line, so
  // it is no standard delimiter and chat text keeps it; ordinary mail is cut there, with no footer
  // reported.
  const SimplifyCase cases[] = {
      {"", false, ""},
      {"Hi\n\n-- \nSig", false, "Hi", nullopt, "Sig"},
      {"Hi\r\n--  \r\nSig", true, "Hi", nullopt, "Sig"},
      {"Hi\n-- \n", false, "Hi", nullopt, ""},
      {"Hi\n\n--\nSig", false, "Hi", nullopt, "Sig"},
      {"--\nSig", true, "", nullopt, "Sig"},
      {"Hi\n--\nSig", true, "Hi\n--\nSig"},
      {"Hi\n--\nSig", false, "Hi [...]", nullopt, nullopt, true},
      {"Hi\n\n--\n\nSig", true, "Hi\n\n--\n\nSig"},
      {"a\n\n--\nb\n\n--\nc", true, "a\n\n--\nb", nullopt, "c"},
      {"a\n\n--\nb\n\n--\nc", false, "a [...]", nullopt, "c", true},
      {"Hi\n___\nx", false, "Hi\n___\nx"},
      {"Hi\n_____\nx", false, "Hi [...]", nullopt, nullopt, true},
      {"Hi\n~~~~~ \nx", false, "Hi [...]", nullopt, nullopt, true},
      {"> old\nnew", false, "new", "old"},
      {"> old\nnew", true, "new", "old"},
      {">old\n>  two\n>\nnew", false, "new", "old\n two"},
      {"On Monday, somebody wrote:\n> old\nnew", false, "new", "old"},
      {"On Monday, somebody wrote:\n> old\nnew", true, "On Monday, somebody wrote:\n> old\nnew"},
      {"On Monday, somebody wrote:\nnew", false, "On Monday, somebody wrote:\nnew"},
      {"new\n\n> old\n> older", false, "new", "old\nolder"},
      {"new\n\n> old\n\n> older\n\n", false, "new", "old\n\nolder"},
      {"> top\nnew\n\n> old", false, "new [...]", "top", nullopt, true},
      {"new\nOn Monday, somebody wrote:\n\n> old", false, "new", "old"},
      {"On Monday, somebody wrote:\n> old", false, "", "old"},
      {"> q\n> -- \n> qsig\nnew", false, "new", "q", nullopt, true},
      {"> q\n> -- \n> qsig\nnew", true, "new", "q\n-- \nqsig"},
      {"new\n> mid\nend", false, "new\n> mid\nend"},
      {"---------- Forwarded message ----------\nFrom: a\n\nbody", false, "body", nullopt, nullopt,
       false, true},
      {"---------- Forwarded message ----------\n\nFrom: a\nbody", false,
       "---------- Forwarded message ----------\n\nFrom: a\nbody"},
      {"a\n\n\n\nb", false, "a\n\nb"},
      {"\n\na", false, "a"},
      {"a\n \t\nb", false, "a\n\nb"},
      {"-\u200b- x", false, "-- x"},
      {"____________", false, "____________"},
      {"> only\n> quote", false, "", "only\nquote"},
  };
  for (const auto& c : cases) {
    SimplifiedBody b = simplify_text(c.in, c.chat);
    // Names the input in a failure, since the five checks share their lines among all rows.
    SCOPED_TRACE(std::string(c.in) + (c.chat ? " (chat)" : ""));
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.top_quote, c.top_quote);
    EXPECT_EQ(b.footer, c.footer);
    EXPECT_EQ(b.cut, c.cut);
    EXPECT_EQ(b.forwarded, c.forwarded);
  }
}

TEST(SimplifyText, LinkAndAddressPatterns) {
  std::string link, scheme, addr;
  EXPECT_TRUE(
      RE2::PartialMatch("see https://ex.org/a?b=1&c=ü#f, ok", link_pattern(), &link, &scheme));
  // The comma after "#f" belongs to the match; trimming it is left to the caller, as with the
  // final dot of the address below.
  EXPECT_EQ(link, "https://ex.org/a?b=1&c=ü#f,");
  EXPECT_EQ(scheme, "https");
  EXPECT_FALSE(RE2::PartialMatch("mailto:x", link_pattern()));
  EXPECT_TRUE(RE2::PartialMatch("write to jörg.k+x@exämple.org.", address_pattern(), &addr));
  EXPECT_EQ(addr, "jörg.k+x@exämple.org.");
}

}  // namespace
}  // namespace avelin
