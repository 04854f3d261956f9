// The deep-link forms, tested in their order, and the resolution of webxdc paths.
#include <gtest/gtest.h>

#include "deeplink_kind.hpp"

using namespace avelin::shell;

namespace {

// Each link is classified once and all three results are compared: the kind, the unknown-scheme
// flag, and either the path or the error.
TEST(DeepLinkForms, Table) {
  using K = DeepLinkKind;
  struct Row {
    std::string link;
    K::Kind kind;
    bool unknown_scheme;
    // The expected path for a Webxdc row, and the expected error for the rest; Page and
    // Notification rows hold "" here, so for them the error has to stay empty.
    std::string path_or_error;
  };
  const std::string nomatch = " does not seem to match any supported deeplink format";
  // Matching is case-sensitive: OPENPGP4FPR: and app.XDC are both refused. The .xdc ending counts
  // even without a known scheme, so bare paths and https links become Webxdc with unknown_scheme
  // set. A file: link needs the "//" form; its localhost host is dropped and its path
  // percent-decoded, so my%20app.xdc gives "my app.xdc".
  const Row rows[] = {
      {"openpgp4fpr:ABCD#a=x", K::Page, false, ""},
      {"mailto:bob@example.org", K::Page, false, ""},
      {"avaccount:https://x", K::Page, false, ""},
      {"avlogin:bob@x?p=1", K::Page, false, ""},
      {std::string(kInviteLinkBase) + "#x", K::Page, false, ""},
      {"avnotification:abc", K::Notification, false, ""},
      {"OPENPGP4FPR:ABCD", K::Unsupported, true, "OPENPGP4FPR:ABCD" + nomatch},
      {"https://example.org/x", K::Unsupported, true, "https://example.org/x" + nomatch},
      {"https://example.org/app.xdc", K::Webxdc, true, "https://example.org/app.xdc"},
      {"/home/u/app.xdc", K::Webxdc, true, "/home/u/app.xdc"},
      {"rel/app.xdc", K::Webxdc, true, "rel/app.xdc"},
      {"C:\\apps\\x.xdc", K::Webxdc, true, "C:\\apps\\x.xdc"},
      {"app.XDC", K::Unsupported, true, "app.XDC" + nomatch},
      {"file:///tmp/my%20app.xdc", K::Webxdc, false, "/tmp/my app.xdc"},
      {"file://localhost/tmp/a.xdc", K::Webxdc, false, "/tmp/a.xdc"},
      {"file:/tmp/a.xdc", K::Unsupported, false, "failed to remove file scheme prefix from file:/tmp/a.xdc"},
      {"file:///tmp/a.txt", K::Unsupported, false, "file:///tmp/a.txt" + nomatch},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    auto k = classify_deep_link(row.link);
    EXPECT_EQ(k.kind, row.kind);
    EXPECT_EQ(k.unknown_scheme, row.unknown_scheme);
    // The field is picked by the kind that came back, not by the expected one.
    EXPECT_EQ(k.kind == K::Webxdc ? k.path : k.error, row.path_or_error);
  }
}

// Tokens and passwords of invitations and login codes, and a mail link's recipients and text,
// never reach the log: no link keeps its query or fragment there; file paths stay whole.
TEST(DeepLinkForms, LogFormHidesSecrets) {
  // The cut falls at the first ? or #, whichever comes first, and that character is kept: "/?q#f"
  // becomes "/?[redacted]". Unlike the classification, this holds for upper-case and unknown
  // schemes too. "my dir:x?.xdc" has a space before its colon, so it counts as a path and keeps
  // its question mark.
  const std::pair<std::string, std::string> rows[] = {
      {"openpgp4fpr:ABCD#a=bob%40x&i=INVITE&s=AUTH", "openpgp4fpr:ABCD#[redacted]"},
      {"OPENPGP4FPR:ABCD#A=BOB%40X&I=INVITE&S=AUTH", "OPENPGP4FPR:ABCD#[redacted]"},
      {"avlogin:bob@x?p=hunter2&v=1", "avlogin:bob@x?[redacted]"},
      {"AVLOGIN:bob@x?p=hunter2&v=1", "AVLOGIN:bob@x?[redacted]"},
      {"avaccount:https://x/new?t=TOKEN", "avaccount:https://x/new?[redacted]"},
      {std::string(kInviteLinkBase) + "#ABCD&i=INVITE&s=AUTH", std::string(kInviteLinkBase) + "#[redacted]"},
      {"HTTPS://I.AVELIN.CHAT/#ABCD&I=INVITE", "HTTPS://I.AVELIN.CHAT/#[redacted]"},
      {"openpgp4fpr:ABCD", "openpgp4fpr:ABCD"},
      {"mailto:bob@example.org?subject=hi&cc=carol@example.org&body=secret", "mailto:bob@example.org?[redacted]"},
      {"MAILTO:bob@example.org#x", "MAILTO:bob@example.org#[redacted]"},
      {"https://example.org/?q#f", "https://example.org/?[redacted]"},
      {"https://example.org/a#f", "https://example.org/a#[redacted]"},
      {"x-app+1.0:go?q", "x-app+1.0:go?[redacted]"},
      {"my dir:x?.xdc", "my dir:x?.xdc"},
      {"/home/u/what?.xdc", "/home/u/what?.xdc"},
  };
  for (const auto& [link, logged] : rows) EXPECT_EQ(deep_link_for_log(link), logged) << link;
  // the error of a link of no known form is logged too
  auto k = classify_deep_link("OPENPGP4FPR:ABCD#I=INVITE&S=AUTH");
  // The error quotes the link in its log form, so the invitation code is missing from it while the
  // fingerprint part stays.
  EXPECT_EQ(k.error, "OPENPGP4FPR:ABCD#[redacted] does not seem to match any supported deeplink format");
}

// The scheme is the text before the colon, in its own case, or the whole text when there is no
// colon. A Windows drive letter therefore comes out as a scheme.
TEST(DeepLinkForms, Scheme) {
  EXPECT_EQ(deep_link_scheme("mailto:x"), "mailto");
  EXPECT_EQ(deep_link_scheme("plain"), "plain");
  EXPECT_EQ(deep_link_scheme("C:\\x.xdc"), "C");
}

// An absolute path ignores the folder given, a relative one is joined to it.
TEST(DeepLinkForms, RelativePathsResolveAgainstTheLaunchFolder) {
  auto abs = resolve_webxdc_path("/a/b.xdc", std::filesystem::path("/elsewhere"));
  ASSERT_TRUE(abs);
  EXPECT_EQ(*abs, "/a/b.xdc");
  auto rel = resolve_webxdc_path("b.xdc", std::filesystem::path("/second/cwd"));
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, "/second/cwd/b.xdc");
  // With no launch folder given, the process's own current folder takes its place.
  auto own = resolve_webxdc_path("b.xdc", std::nullopt);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, std::filesystem::current_path() / "b.xdc");
}

}  // namespace
