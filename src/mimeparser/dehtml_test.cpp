/*
 * Runs html_to_text over a table of snippets, then checks what is written to standard error, how
 * very large input fares, and the two helpers. Each row of the table is converted on its own with
 * a fresh state, so the order of the rows does not matter. The expected texts are exact, line
 * breaks included, and so pin down how the tag handlers and tidy_lines work together.
 */
#include "mimeparser/dehtml.hpp"

#include <gtest/gtest.h>

namespace avelin {
namespace {

using Quote = std::optional<std::string>;

struct DehtmlCase {
  const char* html;
  std::optional<std::string> text;  // none: no result
  // Rows without a quote leave this out, and the test then demands that the result has none.
  Quote top_quote = std::nullopt;
};

TEST(HtmlToText, Cases) {
  // Some results need a trace. In "<p>a\n  b</p>" the line break becomes one space and the two
  // spaces after it lie inside the text, which makes three. Nested blockquotes share one buffer
  // and write no break of their own, hence "ab". A quote that holds just a signature gives an
  // empty string, while a blank one gives no quote at all.
  const DehtmlCase cases[] = {
      {"<p>Hello</p><p>World</p>", "Hello\n\nWorld"},
      {"<P>Hello</P>\n<P>World</P>", "Hello\n\nWorld"},
      {"a<br>b", "a\nb"},
      {"a<BR/>b", "a\nb"},
      {"<p>a\nb</p>", "a b"},
      {"<p>a\r\n\r\nb</p>", "a b"},
      {"<p>a\n  b</p>", "a   b"},
      {"<p>one</p>\n\n\n<p>two  \n</p>", "one\n\ntwo"},
      {"<td>a</td><td>b</td>", "a\n\nb"},
      // Lists, headings and table rows keep their lines.
      {"entity.<ul><li>first item</li><li>second item</li></ul>after",
       "entity.\nfirst item\nsecond item\nafter"},
      {"<ol>\n<li>one\n</li>\n<li>two</li>\n</ol>", "one\ntwo"},
      {"<h1>Title</h1>text<h3>Part</h3><p>more</p>", "Title\n\ntext\n\nPart\n\nmore"},
      {"<table><tr><th>Item</th><th>Price</th></tr><tr><td>Tea</td><td>3</td></tr></table>",
       "Item\n\nPrice\n\nTea\n\n3"},
      {"<h7>x</h7>y", "xy"},
      {"<a href=\"https://x.org/?a=1&amp;b=2\">site</a>", "[site](https://x.org/?a=1&b=2)"},
      {"<a HREF=x.org title>site</a>", "[site](x.org)"},
      {"<a name=n href='A'>site</a>", "[site](A)"},
      {"<a href=\"https://x.org\"></a>", std::nullopt},
      {"x <a href=\"https://x.org\"></a>y", "x y"},
      {"<a>site</a>", "site"},
      {"<a href=\"\">site</a>", "site"},
      {"<a href=\"&nosuch;\">site</a>", "site"},
      {"<a href=\"a&b\">site</a>", "site"},
      {"<b>bold</b> and <em>it</em>, <strong>s</strong> <i>i</i>", "*bold* and _it_, *s* _i_"},
      {"<div class=\"quote\"><b>x</b> <i>y</i></div>after", "after"},
      {"<div class=\"quote\"><a href=\"h\">t</a></div>ok", "ok"},
      {"<div id='quote'>x</div>y", "y"},
      {"<div class=\"quote x\">x</div>", "x"},
      {"<div class=quote>x</div>", "x"},
      {"<div class=quote id=\"quote\">x</div>y", "y"},
      {"<div class=\"quote\"><div>in</div>still</div>out", "out"},
      {"<blockquote>old</blockquote>new", "new", "old"},
      {"<blockquote><blockquote>a</blockquote>b</blockquote>new", "new", "ab"},
      {"<div class=\"quoted-content\">old</div>new", "new", "old"},
      {"<div class=\"quote\"><div class=\"quoted-content\">q</div></div>n", "n", "q"},
      {"<div class=\"header-protection-legacy-display\"><div>Subject: x</div>y</div>body", "body"},
      {"<blockquote>old<br>-- <br>sig</blockquote>new", "new", "old"},
      {"<blockquote>-- <br>sig</blockquote>new", "new", ""},
      {"<blockquote> </blockquote>new", "new"},
      {"<blockquote>only quote</blockquote>", "only quote"},
      {"<p>&amp; &eacute; &#65; &#x41; &unknownname; &lt;b&gt;</p>", "& é A A &unknownname; <b>"},
      {"<p>a&#0;b</p>", "ab"},
      // A no-break space between words is kept; an empty paragraph of one is not a line.
      {"<p>Price:&nbsp;10&#160;&euro;, Tom&nbsp;&amp;&nbsp;Jerry</p>",
       "Price:\u00a010\u00a0\u20ac, Tom\u00a0&\u00a0Jerry"},
      {"<p>Hello</p><p>&nbsp;</p><p>&nbsp;World</p>", "Hello\n\nWorld"},
      {"<pre>a\n&nbsp;&nbsp;b</pre>", "a\n\u00a0\u00a0b"},
      {"<style>p{}</style><script>x()</script><title>t</title>after", "after"},
      {"<p>a<title>t</title>b</p>", "a\n\nb"},
      {"<pre>a\nb\n\n\nc</pre>", "a\nb\nc"},
      {"<pre>  x</pre>", "x"},
      {"<html><body></body></html>", std::nullopt},
      {"<!-- only a comment -->", std::nullopt},
      {"   ", std::nullopt},
      {"<!doctype html><!doctype html><p>x</p>", "x"},
      {"<!DOCTYPE html><p>x</p>", "x"},
      {"a</div>b", "a/divb"},
      {"<p>\xff</p><p>ok</p>", "ok"},
      {"<p><![CDATA[a<b]]></p>", "a<b"},
      {"a < b", "a < b"},
      {"x>y", "x>y"},
      // The reader gives up at the unclosed quote; the tag stripper still finds the text.
      {"<p class=\"x>text", "text"},
      {"a<b", "a"},
  };
  for (const auto& c : cases) {
    auto r = html_to_text(c.html);
    if (!c.text) {
      // r->text is read only when the expectation fails, and then r does hold a result.
      EXPECT_FALSE(r) << c.html << " gave " << r->text;
      continue;
    }
    // A fatal check, because the lines below dereference r.
    ASSERT_TRUE(r) << c.html;
    EXPECT_EQ(r->text, *c.text) << c.html;
    EXPECT_EQ(r->top_quote, c.top_quote) << c.html;
  }
}

TEST(HtmlToText, BadReferencesAndReadErrorsGoToStandardError) {
  ::testing::internal::CaptureStderr();
  // Two separate errors: &#0; names no valid character, and "<p" at the end is not closed. Neither
  // may cost the text around them.
  auto r = html_to_text("<p>a&#0;b</p>x<p");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  // No break stands before "x", since the end tag of a paragraph adds none; breaks come with the
  // start tags.
  EXPECT_EQ(r->text, "abx");
  EXPECT_NE(err.find("resolve_char_ref() error at position "), std::string::npos) << err;
  EXPECT_NE(err.find("Parse html error: Error at position "), std::string::npos) << err;
}

// Nesting 100000 levels deep must not exhaust the stack, and a link with 100000 attributes before
// its href must still find it. DehtmlState keeps depth in counters, so deep nesting costs it no
// recursion.
TEST(HtmlToText, HostileInput) {
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "<div><blockquote><b>";
  deep += "x";
  auto r = html_to_text(deep + "</b>y");
  ASSERT_TRUE(r);
  // Everything lies in the quote, so the main text comes from the tag stripper.
  EXPECT_EQ(r->text, "xy");
  std::string many = "<a";
  for (int i = 0; i < 100000; ++i)
    many += " x" + std::to_string(i) + "=1";
  r = html_to_text(many + " href=\"t\">l</a>");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "[l](t)");
}

TEST(HtmlToText, Helpers) {
  EXPECT_EQ(strip_tags("<x>a</x>"), "a");
  EXPECT_EQ(strip_tags("a<b"), "a");
  EXPECT_EQ(strip_tags("x>y"), "xy");
  EXPECT_EQ(strip_tags("&amp;"), "&amp;");
  // The "\r" go first, then the outer white space. The empty line and the line with one space
  // become a single empty line, and the tab before "b" stays because lines are trimmed at their
  // end.
  EXPECT_EQ(tidy_lines("\r\n  a  \r\n\n \n\tb\n\n"), "a\n\n\tb");
  // A no-break space at the end of a line counts as white space.
  EXPECT_EQ(tidy_lines("a\nb\u00a0"), "a\nb");
  EXPECT_EQ(tidy_lines(""), "");
}

}  // namespace
}  // namespace avelin
