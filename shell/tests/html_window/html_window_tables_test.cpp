// The plain rules of HTML e-mail windows: names, the two policies and the email scheme's
// answers, Punycode and the host forms built on it, where a navigation of the mail view
// leads, and the registry.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "html_window/email_scheme.hpp"
#include "html_window/labels.hpp"
#include "html_window/links.hpp"
#include "html_window/punycode.hpp"
#include "state/html_email_instances.hpp"

namespace avelin::shell {
namespace {

// Returns the value of the nth header with exactly this name, counting from 0. The countdown sits
// behind the && so that only a matching name uses it up: with nth = 1 the first match is passed
// over and the second returned. With too few matches the answer is "(none)", which shows up
// readably in a failed comparison.
std::string header(const webview::Headers& h, std::string_view name, int nth = 0) {
  for (const auto& [k, v] : h)
    if (k == name && nth-- == 0) return v;
  return "(none)";
}

TEST(HtmlWindowNames, LabelsAndTitle) {
  EXPECT_EQ(html_window_label(3, 1021), "html-window:3-1021");
  // Run together without a separator, both pairs would give "215", and two windows would share one
  // label.
  EXPECT_NE(html_window_label(2, 15), html_window_label(21, 5));
  EXPECT_EQ(mail_view_window_label("html-window:3-1021-mail"), "html-window:3-1021");
  // The prefix and the ending must both fit and nothing may follow: the header view of the same
  // window, another kind of window ending in -mail, and a longer ending are all turned down.
  for (const char* other : {"html-window:3-1021-header", "main", "webxdc:ABC-mail", "html-window:3-1021-mail-x"})
    EXPECT_FALSE(mail_view_window_label(other)) << other;

  // 42 and 40 characters are the longest subject and sender kept whole. One more of either is cut
  // back to the limit and gets an ellipsis, each part on its own.
  const std::string s42(42, 's'), r40 = std::string(40, 'r');
  EXPECT_EQ(html_window_title(s42, r40), s42 + " - " + r40);
  EXPECT_EQ(html_window_title(s42 + "t", r40 + "u"), s42 + "…" + " - " + r40 + "…");
  EXPECT_EQ(html_window_title("", ""), " - ");
  // characters, not bytes
  const std::string umlauts = [] { std::string t; for (int i = 0; i < 43; ++i) t += "ü"; return t; }();
  // 43 letters of two bytes each make 86 bytes. The cut keeps 42 letters, which are the first 84
  // bytes; a limit counted in bytes would have stopped after 21 letters.
  EXPECT_EQ(html_window_title(umlauts, "x"), umlauts.substr(0, 84) + "… - x");
  // an override would carry the subject's order over the sender's name
  EXPECT_EQ(html_window_title("Invoice \u202Efdp.exe", "\u2067Mallory\u2069"), "Invoice fdp.exe - Mallory");
}

TEST(EmailScheme, PoliciesAsStoredAndAsSent) {
  // 185 and 226 are also the lengths of the two header texts below, the outer spaces of the second
  // included, so the sent form has as many bytes as the stored one.
  EXPECT_EQ(email_policy_blocked().size(), 185u);
  EXPECT_EQ(email_policy_allowed().size(), 226u);
  EXPECT_EQ(email_policy_header(false),
            "default-src 'none'; font-src 'self' data:; frame-src 'none'; img-src 'self' data:; media-src 'self' "
            "data:; style-src 'self' data: 'unsafe-inline'; form-action 'none'; script-src 'none';");
  // Remote content opens http: and https: for fonts, images and media only. Frames, forms and
  // scripts stay at 'none' in both policies.
  EXPECT_EQ(email_policy_header(true),
            " default-src 'none'; font-src 'self' data: http: https:; frame-src 'none'; img-src 'self' blob: data: "
            "https: http:; media-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; form-action "
            "'none'; script-src 'none'; ");
}

TEST(EmailScheme, OnlyAMailViewGetsItsMailAndOnlyAtIndex) {
  // email_answer takes just a label and a path, so the mail has to be put into the registry behind
  // html_email_instances() first. The label is the window's own; its mail view asks with "-mail"
  // added.
  const std::string w = "html-window:7-70";
  html_email_instances().insert(w, {"S", "F", "T", "<p>mail</p>", false, false, false});

  // The first label belongs to the very window whose mail is stored, and it is refused like the
  // unrelated ones: only the mail view gets through.
  for (const char* other : {"html-window:7-70-header", "main", "webxdc:00FF"}) {
    auto a = email_answer(other, "/index.html");
    ASSERT_TRUE(a.refusal) << other;
    EXPECT_EQ(*a.refusal, "prevented other window from accessing email:// scheme (webview label: " +
                              std::string(other) + ")");
  }

  auto page = email_answer(w + "-mail", "/index.html");
  ASSERT_FALSE(page.refusal);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>mail</p>");
  EXPECT_EQ(header(page.headers, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(page.headers, "Content-Security-Policy"), email_policy_header(false));
  // A second header of the same name carries the sandbox. Browsers enforce every policy they
  // receive, so it adds to the first and does not replace it.
  EXPECT_TRUE(header(page.headers, "Content-Security-Policy", 1).starts_with("sandbox"));
  // The policy is picked anew for each answer: changing the state is enough for the next request
  // to get the other header, without inserting the mail again.
  html_email_instances().set_network_allow_state(w, true);
  EXPECT_EQ(header(email_answer(w + "-mail", "/index.html").headers, "Content-Security-Policy"),
            email_policy_header(true));

  // what the mail itself asks for is not the mail
  for (const char* path : {"/", "/pixel.gif", "/index.html/x", "/style.css"}) {
    // The path must match in full, so "/index.html/x" fails although it begins like the mail's
    // page. Even the 404 answer carries a sandbox policy, and its body must hold nothing of the
    // stored text.
    auto a = email_answer(w + "-mail", path);
    EXPECT_EQ(a.status, 404) << path;
    EXPECT_EQ(header(a.headers, "Content-Security-Policy"), "sandbox") << path;
    EXPECT_EQ(a.body.find("mail"), std::string::npos);
  }

  // Inserting under a label already in use replaces the entry. A mail with an empty body is still
  // a mail: status 200 with no content, unlike the missing entry further down.
  html_email_instances().insert(w, {"S", "F", "T", "", false, false, false});
  auto empty = email_answer(w + "-mail", "/index.html");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");

  // The label still has the form of a mail view, so this is an internal error (500) and no
  // refusal. Removing the entry also leaves the shared registry as it was for other tests.
  html_email_instances().remove(w);
  auto late = email_answer(w + "-mail", "/index.html");
  EXPECT_EQ(late.status, 500);
  EXPECT_EQ(late.body, "Error");
  EXPECT_EQ(late.error, "Failed to build reply for email protocol: html instance not found");
}

TEST(HtmlEmailRegistry, CopiesOutAndProxyKeepsRemoteContentOff) {
  HtmlEmailInstancesState reg;
  // With the last flag set, the request to allow the network is dropped without an error; the
  // entry inserted next, with the flag clear, accepts the same call.
  reg.insert("a", {"S", "F", "T", "C", false, false, true});
  reg.set_network_allow_state("a", true);
  EXPECT_FALSE(reg.get("a")->network_allow_state);
  reg.insert("a", {"S2", "F", "T", "C", false, false, false});
  // get hands out a copy: the change made after it shows in a fresh get but not in the value
  // already held.
  auto copy = reg.get("a");
  reg.set_network_allow_state("a", true);
  EXPECT_FALSE(copy->network_allow_state);
  EXPECT_TRUE(reg.get("a")->network_allow_state);
  EXPECT_EQ(reg.get("a")->subject, "S2");
  // Setting the state of an unknown label must not create an entry for it.
  reg.set_network_allow_state("missing", true);
  EXPECT_FALSE(reg.get("missing"));
  reg.remove("a");
  // Removing twice is allowed; the second call finds nothing and changes nothing.
  reg.remove("a");
  EXPECT_FALSE(reg.get("a"));
}

// RFC 3492, section 7.1.
TEST(Punycode, SamplesOfTheRfc) {
  // Each pair is checked in both directions. The code holds the ASCII characters first, in order,
  // then a hyphen, then digits that place the others: "3年B組…" starts with "3B-". Text that is all
  // ASCII still gets the closing hyphen, so the last sample ends in "<--".
  struct Case {
    std::u32string text;
    std::string code;
  } cases[] = {
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
      {U"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E"
       U"\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
       "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
      {U"Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
      {U"Hello-Another-Way-\u305D\u308C\u305E\u308C\u306E\u5834\u6240", "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
      {U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},
      {U"Maji\u3067Koi\u3059\u308B5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},
      {U"\u30D1\u30D5\u30A3\u30FCde\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
      {U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(punycode_encode(c.text), c.code);
    EXPECT_EQ(punycode_decode(c.code), c.text) << c.code;
  }
  // the RFC's mixed-case form decodes alike
  EXPECT_TRUE(punycode_decode("b1abfaaepdrnnbgefbaDotcwatmq2g4l"));
  // Each one breaks a rule: '!' is no digit, "ü" may not stand before the delimiter, and some
  // numbers never end. A digit ends a number only when it is below a threshold of 1 to 26; "z" is
  // 25 against a first threshold of 1, so "a-z" asks for a digit that isn't there, and "9", being
  // 35, can never end one.
  for (const char* bad : {"a-!", "99999999999999", "-abc", "ü-a", "zz", "a-z"})
    EXPECT_FALSE(punycode_decode(bad)) << bad;
}

TEST(Punycode, HostFormsDifferWhereLettersHide) {
  // Labels are converted one by one, so "org" and "com" stay as they are. An underscore is enough
  // to get a label encoded, and with nothing but ASCII in it the result ends in the bare hyphen:
  // "xn--under_score-". A label that cannot be decoded is replaced by a fixed text while the rest
  // of the host stays readable.
  struct Case {
    std::string host, ascii, unicode;
  } cases[] = {
      {"example.com", "example.com", "example.com"},
      {"a-b.c0.org", "a-b.c0.org", "a-b.c0.org"},
      {"xn--80ak6aa92e.com", "xn--80ak6aa92e.com", "\u0430\u0440\u0440\u04CF\u0435.com"},
      {"b\u00FCcher.de", "xn--bcher-kva.de", "b\u00FCcher.de"},
      {"xn--zz.example", "xn--zz.example", "[punycode decode failed].example"},
      {"under_score.org", "xn--under_score-.org", "under_score.org"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_to_ascii(c.host), c.ascii) << c.host;
    EXPECT_EQ(host_to_unicode(c.host), c.unicode) << c.host;
  }
}

TEST(MailLinks, OnlyAClickedLinkLeavesAndNeverTheView) {
  const std::string self = "email://localhost/index.html";
  using K = MailLinkDecision;
  using N = webview::NavigationRequest;
  // Each row that leads to Open, WarnLookAlike, Mailto or Ask has the third flag of its request
  // set; without it, a web address is ignored. Targets inside the view are allowed with or without
  // it, but only as a Navigation: the last row asks for the same page in a new window and is
  // ignored. The closing string is the link's text, compared when it reads as an address or a
  // host.
  struct Case {
    const char* what;
    N request;
    K::Kind kind;
  } cases[] = {
      {"blank", {N::Navigation, "about:blank", true, false, false, ""}, K::Allow},
      {"the mail", {N::Navigation, self, true, false, false, ""}, K::Allow},
      {"an anchor", {N::Navigation, self + "#part", true, true, true, ""}, K::Allow},
      {"another path there", {N::Navigation, "email://localhost/other", true, true, true, ""}, K::Allow},
      {"a refresh", {N::Navigation, "https://example.com/", true, false, false, ""}, K::Ignore},
      {"a script's move", {N::Navigation, "https://example.com/", true, true, false, ""}, K::Ignore},
      {"an unclicked window", {N::NewWindow, "https://example.com/", true, false, false, ""}, K::Ignore},
      {"a clicked link", {N::Navigation, "https://example.com/a?b#c", true, true, true, ""}, K::Open},
      {"a clicked new window", {N::NewWindow, "http://example.com/", true, true, true, ""}, K::Open},
      {"a look-alike", {N::Navigation, "https://xn--80ak6aa92e.com/", true, true, true, ""}, K::WarnLookAlike},
      {"broken punycode", {N::Navigation, "https://xn--zz.example/", true, true, true, ""}, K::WarnLookAlike},
      {"its text shows another host",
       {N::Navigation, "https://evil.test/", true, true, true, "https://www.example-bank.test/login"},
       K::WarnLookAlike},
      {"its text shows its host", {N::NewWindow, "https://example.org/", true, true, true, "example.org"}, K::Open},
      {"mail", {N::Navigation, "mailto:bob@example.org", true, true, true, ""}, K::Mailto},
      {"a phone", {N::Navigation, "tel:+1555", true, true, true, ""}, K::Ask},
      {"a file", {N::Navigation, "file:///etc/passwd", true, true, true, ""}, K::Ask},
      {"the mail in a new window", {N::NewWindow, self + "#part", true, true, true, ""}, K::Ignore},
  };
  for (const auto& c : cases) {
    auto d = decide_mail_navigation(self, c.request);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    // The decision carries the requested address unchanged for every kind, also where it is
    // ignored.
    EXPECT_EQ(d.url, c.request.url) << c.what;
  }
  auto warn = decide_mail_navigation(self, {N::Navigation, "https://xn--80ak6aa92e.com/", true, true, true, ""});
  // target is the ASCII host the link leads to, shown the form a reader would see; the two look
  // different only because the letters are Cyrillic.
  EXPECT_EQ(warn.target, "xn--80ak6aa92e.com");
  EXPECT_EQ(warn.shown, "\u0430\u0440\u0440\u04CF\u0435.com");
}

// The table the interface's main window tests its own check against.
TEST(MailLinks, LookAlikeLinksAsTheMainWindowSeesThem) {
  // Without the variable the path is taken from the current directory, so the test then has to run
  // from the top of the source tree.
  const char* src = std::getenv("AVELIN_SOURCE_DIR");
  const auto file = std::filesystem::path(src ? src : ".") / "shell/web/test/look-alike-links.json";
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::stringstream text;
  text << in.rdbuf();
  // Kept as a value, since the parsed document is a temporary that ends with this statement.
  const auto cases = boost::json::parse(text.str()).as_array();
  // An emptied or cut table would otherwise pass without checking anything.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& v : cases) {
    const auto& c = v.as_object();
    const std::string what(c.at("what").as_string());
    auto got = look_alike_link(c.at("url").as_string(), c.at("text").as_string());
    // A null "warn" means that no warning may come. The message may read got because gtest
    // evaluates it only on failure, which here means that got holds a value.
    if (c.at("warn").is_null()) {
      EXPECT_FALSE(got) << what << ": " << got->shown << " / " << got->target;
      continue;
    }
    ASSERT_TRUE(got) << what;
    EXPECT_EQ(got->shown, c.at("warn").at("shown").as_string()) << what;
    EXPECT_EQ(got->target, c.at("warn").at("target").as_string()) << what;
  }
}

}  // namespace
}  // namespace avelin::shell
