/*
 * Tests the pull reader by turning its event stream into one line of text per input, which the
 * case tables compare with an expected string. The helper events() drives Reader to its end, and
 * attrs() does the same for Attributes in either mode. Other tests check cursor offsets and very
 * large inputs, where counts replace the strings.
 */
#include "html/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace avelin::html {
namespace {

// The events of `input`, one word each: "S:name|attrs", "E:name", "M:name|attrs" (empty
// element), "T:text", "D:cdata", "C:comment", "X:declaration", "P:instruction",
// "Y:doctype", "R:ref", "!I:bytes" / "!S:bytes" (errors).
std::string events(std::string_view input) {
  Reader r(input);
  std::string out;
  // The bound turns a reader that stops advancing into a failed comparison, marked "(no end)",
  // instead of a hanging test. Inputs here must therefore give fewer than 1000 events.
  for (int guard = 0; guard < 1000; ++guard) {
    Event e = r.next();
    std::string w;
    switch (e.kind) {
      case EventKind::StartTag:
        w = "S:" + std::string(e.name) + "|" + std::string(e.attrs);
        break;
      case EventKind::EndTag:
        w = "E:" + std::string(e.name);
        break;
      case EventKind::EmptyTag:
        w = "M:" + std::string(e.name) + "|" + std::string(e.attrs);
        break;
      case EventKind::Text:
        w = "T:" + std::string(e.content);
        break;
      case EventKind::CData:
        w = "D:" + std::string(e.content);
        break;
      case EventKind::Comment:
        w = "C:" + std::string(e.content);
        break;
      case EventKind::Declaration:
        w = "X:" + std::string(e.content);
        break;
      case EventKind::ProcessingInstruction:
        w = "P:" + std::string(e.content);
        break;
      case EventKind::DocType:
        w = "Y:" + std::string(e.content);
        break;
      case EventKind::GeneralRef:
        w = "R:" + std::string(e.name);
        break;
      case EventKind::Error:
        w = std::string(e.error == ErrorKind::IllFormed ? "!I:" : "!S:") + std::string(e.content);
        break;
      case EventKind::Eof:
        return out;
    }
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out + " (no end)";
}

// Words are joined by one space and contents are kept raw, so a double space in an expected string
// means that the content itself ends or begins with a space.
TEST(HtmlReader, Events) {
  struct Case {
    const char* input;
    const char* events;
  } cases[] = {
      {"<p>a</p>", "S:p| T:a E:p"},
      {"<P Class=x>a</P >", "S:P| Class=x T:a E:P"},
      {"<br/><br />", "M:br| M:br| "},
      {"<a href=\"x>y\" title='it''s'>t</a>", "S:a| href=\"x>y\" title='it''s' T:t E:a"},
      {"<p class=it's>x</p>", "S:p| class=it's T:x E:p"},
      {"a < b <3 </> x", "T:a < b <3 </> x"},
      {"&amp;&#65;&#x41;&nosuchname;", "R:amp R:#65 R:#x41 R:nosuchname"},
      {"a & b &; c&d", "T:a  T:& b  T:&; c T:&d"},
      {"</div>a<b>c</b></b>", "!I:/div T:a S:b| T:c E:b !I:/b"},
      {"<i><b>x</i></b>", "S:i| S:b| T:x E:i E:b"},
      {"<!-- c --><![CDATA[x<y]]>", "C: c  D:x<y"},
      {"<!DOCTYPE html><!doctype x><!ENTITY e><?xml v?>", "Y: html Y: x X:ENTITY e P:xml v"},
      {" \n text \n ", "T: \n text \n "},
      {"x<p", "T:x !S:<p"},
      {"<a x=\"open>b</a>", "!S:<a x=\"open>b</a>"},
      {"<!-- open", "!S:<!-- open"},
      {"</p", "!S:</p"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(events(c.input), c.events) << c.input;
}

// The offsets are running totals of the bytes read: 3 for "<p>", 5 after "ab" and 9 after "</p>".
TEST(HtmlReader, PositionAfterEachEvent) {
  Reader r("<p>ab</p>");
  r.next();
  EXPECT_EQ(r.position(), 3u);
  r.next();
  EXPECT_EQ(r.position(), 5u);
  r.next();
  EXPECT_EQ(r.position(), 9u);
  EXPECT_EQ(r.next().kind, EventKind::Eof);
}

TEST(HtmlReader, HostileInputEnds) {
  // Deep nesting keeps only a count; unclosed quotes and tags end the input at once.
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "<div>";
  deep += "x";
  for (int i = 0; i < 100001; ++i)
    deep += "</div>";
  Reader r(deep);
  size_t starts = 0, ends = 0, errors = 0;
  for (Event e = r.next(); e.kind != EventKind::Eof; e = r.next()) {
    starts += e.kind == EventKind::StartTag;
    ends += e.kind == EventKind::EndTag;
    errors += e.kind == EventKind::Error;
  }
  EXPECT_EQ(starts, 100000u);
  EXPECT_EQ(ends, 100000u);
  // There is one end tag more than there are start tags; it finds the count of open elements at
  // zero and becomes the single error.
  EXPECT_EQ(errors, 1u);

  std::string quotes;
  for (int i = 0; i < 100000; ++i)
    quotes += "<a x=\"";
  // Each quote after '=' opens a value that the next tag's quote closes, so the 100000 quotes pair
  // up and no '>' is ever found. The first event is thus an error that takes the whole input, and
  // Eof follows at once.
  Reader q(quotes);
  EXPECT_EQ(q.next().kind, EventKind::Error);
  EXPECT_EQ(q.next().kind, EventKind::Eof);
}

// Renders each attribute as "key=value" and each failure as "!", going on after failures, so the
// expected strings also show where parsing resumes.
std::string attrs(std::string_view raw, AttrMode mode) {
  Attributes a(raw, mode);
  std::string out;
  while (auto r = a.next()) {
    if (!out.empty()) out += ' ';
    out += *r ? std::string((*r)->key) + "=" + std::string((*r)->value) : "!";
  }
  return out;
}

// Every input runs in both modes. In the first case "c=3" and the bare "d" are two separate
// failures in Xml mode, while Html mode accepts both and gives d an empty value.
TEST(HtmlReader, Attributes) {
  struct Case {
    const char* raw;
    const char* xml;
    const char* html;
  } cases[] = {
      {" a=\"1\" b='2' c=3 d", "a=1 b=2 ! !", "a=1 b=2 c=3 d="},
      {" href = \"x y\"", "href=x y", "href=x y"},
      {" =x k='v'", "! k=v", "! k=v"},
      {" a=\"unclosed", "!", "!"},
      {" class=\"quote\" /", "class=quote", "class=quote"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attrs(c.raw, AttrMode::Xml), c.xml) << c.raw;
    EXPECT_EQ(attrs(c.raw, AttrMode::Html), c.html) << c.raw;
  }
  std::string many;
  for (int i = 0; i < 100000; ++i)
    many += " a" + std::to_string(i) + "=v";
  Attributes a(many, AttrMode::Html);
  size_t n = 0;
  // A failed attribute adds nothing to n but does not stop the loop, so the total matches only if
  // all the attributes parse.
  while (auto r = a.next())
    n += r->has_value();
  EXPECT_EQ(n, 100000u);
}

}  // namespace
}  // namespace avelin::html
