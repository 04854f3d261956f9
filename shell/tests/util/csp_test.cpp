#include "util/csp.hpp"

#include <gtest/gtest.h>

namespace avelin::shell {
namespace {

TEST(LocalhostSources, AsATable) {
  struct C {
    const char* in;
    const char* out;
  };
  const C cases[] = {
      {"connect-src 'self' ipc:", "connect-src 'self' ipc: http://ipc.localhost"},
      {"child-src blob:", "child-src blob:"},
      {"default-src 'self'; style-src 'unsafe-inline'", "default-src 'self'; style-src 'unsafe-inline'"},
      {"", ""},
      {"img-src 'self' data: blob: avblob: webxdc-icon:",
       "img-src 'self' data: blob: avblob: webxdc-icon: http://avblob.localhost http://webxdc-icon.localhost"},
      {"media-src avblob: 'self' avblob:", "media-src avblob: 'self' avblob: http://avblob.localhost http://avblob.localhost"},
      {"img-src data:image", "img-src data:image"},
      {"img-src BLOB: https:", "img-src BLOB: https: http://BLOB.localhost http://https.localhost"},
      {"default-src 'none'; img-src avsticker:", "default-src 'none'; img-src avsticker: http://avsticker.localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = add_localhost_sources_to_csp(parse_csp(c.in));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(csp_text(*r), c.out);
  }
}

TEST(LocalhostSources, AnExistingLocalhostSourceIsRefused) {
  auto r = add_localhost_sources_to_csp(parse_csp("default-src 'self'; img-src avblob: http://avblob.localhost"));
  // The call fails as a whole, although the directive before img-src is fine.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "invalid source found in key img-src: http://avblob.localhost - localhost sources for windows are "
            "added automatically and only on window");
}

TEST(LocalhostSources, ParsingKeepsOrderAndDropsEmptyDirectives) {
  // Splitting at the semicolons gives four pieces, two of them blank, so two directives remain.
  auto csp = parse_csp("  default-src   'self' ;; img-src a: b:;  ");
  ASSERT_EQ(csp.size(), 2u);
  EXPECT_EQ(csp[0].first, "default-src");
  EXPECT_EQ(csp[1].second, (std::vector<std::string>{"a:", "b:"}));
}

}  // namespace
}  // namespace avelin::shell
