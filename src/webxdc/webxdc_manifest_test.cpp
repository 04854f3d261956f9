// Manifests as a table, each case also read by Python's tomllib, so that what counts as
// valid TOML here is what TOML says.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "test_support/test_context.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"
#include "webxdc/webxdc_archive.hpp"
#include "webxdc/webxdc_manifest.hpp"

namespace avelin {
namespace {

// "ok" or "error", as Python's tomllib sees the text.
std::string tomllib_verdict(const testing::TempDir& dir, const std::string& text) {
  auto p = dir.path() / "m.toml";
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  std::string cmd =
      "python3 -c \"import sys, tomllib\ntry:\n  tomllib.load(open(sys.argv[1], 'rb'))\n  "
      "print('ok')\nexcept Exception:\n  print('error')\" '" + p.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[16] = {};
  std::string out = fgets(buf, sizeof buf, f) ? buf : "";
  pclose(f);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(WebxdcManifest, TableAgreesWithTomllib) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    bool toml_valid;
    WebxdcManifest want;  // what reading it gives (default when unusable)
  };
  const std::vector<Case> cases = {
      {"name = \"Chess\"\nmin_api = 1\nsource_code_url = \"https://example.org/c\"\n", true,
       {"Chess", "https://example.org/c", std::nullopt, 1}},
      {"name = \"Map\"\nrequest_integration = \"map\"\n", true, {"Map", std::nullopt, "map", std::nullopt}},
      {"name = \"Notes\"\ndescription = \"ignored\"\n[extra]\nx = 1\n", true, {"Notes", {}, {}, {}}},
      {"min_api = 0\n", true, {{}, {}, {}, 0}},
      {"min_api = 4294967295\n", true, {{}, {}, {}, 4294967295u}},
      {"", true, {}},
      {"name = \"a\" = b\n", false, {}},
      {"name = 5\n", true, {}},
      {"min_api = -1\n", true, {}},
      {"min_api = 4294967296\n", true, {}},
      {"min_api = \"1\"\n", true, {}},
      {"min_api = 1.0\n", true, {}},
      {"name = \"a\"\nname = \"b\"\n", false, {}},
      {"name = \"\xff\"\n", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tomllib_verdict(dir, c.text), c.toml_valid ? "ok" : "error");
    std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
    auto parsed = parse_webxdc_manifest(bytes);
    EXPECT_EQ(parsed ? *parsed : WebxdcManifest{}, c.want);
    if (!c.toml_valid) {
      EXPECT_FALSE(parsed);
    }
    // The same text inside an archive: an unusable manifest is the default one.
    auto p = dir.path() / "m.xdc";
    testing::write_zip_python(p, testing::app_entries(c.text.empty() ? "" : c.text));
    auto a = WebxdcArchive::open_file(p);
    ASSERT_TRUE(a);
    EXPECT_EQ(read_webxdc_manifest(*a), c.want);
  }
}

}  // namespace
}  // namespace avelin
