// Theme addresses, metadata blocks and the theme lists, on the real asset table and on
// custom folders of our own.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>

#include "pages/assets.hpp"
#include "support/temp_dir.hpp"
#include "themes/themes.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Theme files are checked at three levels: parsing one metadata block, loading one theme by
// address, and listing all themes. Built-in themes come from embedded_assets(), custom ones from a
// temporary folder that each test fills. A theme without usable metadata still loads under a
// fallback name, while a bad address, extension or read gives a ThemeError, checked by kind, by
// exact text or both.
void themes_write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(ThemeMetadataBlock, Table) {
  struct Case {
    const char* what;
    std::string css;
    std::string name, description;
  };
  // Name and description count only together: the "no description" row has the name A, yet both
  // fields fall back. Either quote character closes a value, whichever one opened it, and a
  // backslash escapes nothing, so 'a\' gives a\.
  const Case cases[] = {
      {"plain", ".theme-meta { --name: \"Sea\"; --description: \"Blue\"; }", "Sea", "Blue"},
      {"mixed quotes", ".theme-meta{--name:'Sea\";--description: \"Blue';}", "Sea", "Blue"},
      {"the later name wins", ".theme-meta {\n --name: 'A';\n --name: 'B';\n --description: 'd';\n}", "B", "d"},
      {"block after rules", "body { color: red; }\n.theme-meta {\n--name: 'Late';\n--description: 'x';\n}", "Late", "x"},
      {"values kept verbatim", ".theme-meta { --name: ' padded '; --description: 'a\\'; }", " padded ", "a\\"},
      {"no description", ".theme-meta { --name: 'A'; }", "custom:t [Invalid Meta]", "[missing description]"},
      {"no block", "body { color: red; }", "custom:t [Invalid Meta]", "[missing description]"},
      // A brace inside the block ends it: the description after it is not seen.
      {"first closing brace ends", ".theme-meta { --name: 'A'; } --description: 'x';", "custom:t [Invalid Meta]",
       "[missing description]"},
      // Unicode word characters make a variable name: "--ü" takes the text up to the next
      // quote as its value, which hides the name (an ASCII-only word class would skip it).
      {"unicode names", ".theme-meta { --ü: '; --name: 'A'; --description: 'd'; }", "custom:t [Invalid Meta]",
       "[missing description]"},
      {"unicode name read", ".theme-meta { --名: 'x'; --name: 'A'; --description: 'd'; }", "A", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The address is the prefix, a colon and the file name without ".css": "custom" and "t.css"
    // give custom:t.
    auto m = parse_theme_metadata("custom", "t.css", c.css);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->name, c.name);
    EXPECT_EQ(m->description, c.description);
    EXPECT_EQ(m->address, "custom:t");
  }
  // A file name that starts with "dev_" marks this built-in theme as a prototype.
  auto u = parse_theme_metadata("av", "dev_u.css", ".theme-meta { --name: 'yes'; --description: ''; }");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->address, "av:dev_u");
  EXPECT_TRUE(u->is_prototype);
  // The extension check is case-sensitive. The metadata here is complete, so the extension is the
  // only cause of the error.
  auto bad = parse_theme_metadata("custom", "t.CSS", ".theme-meta { --name: 'A'; --description: 'd'; }");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ThemeError::NoCssExtension));
  EXPECT_EQ(bad.error().to_string(), "theme file does not have the css extension");
}

TEST(ThemeAddress, LoadTable) {
  TempDir custom;
  fs::create_directory(custom.path / "a");
  themes_write(custom.path / "b.css", ".theme-meta { --name: 'Bee'; --description: 'from the folder itself'; }");
  // A decoy: custom:a/b must load b.css from the top folder, and reading this file instead would
  // give the name "Nested".
  themes_write(custom.path / "a" / "b.css", ".theme-meta { --name: 'Nested'; --description: 'never read'; }");
  const AssetTable& assets = embedded_assets();
  struct Case {
    std::string address;
    std::string error;  // empty: loads
    // Can differ from the requested address, since folders and anything after a second colon are
    // dropped: custom:a/b and custom:b:ignored both load as custom:b.
    std::string loaded_address = {}, name = {};
  };
  // Prefixes are case-sensitive. Only the bare word "system" gets its own message; "system:x" has
  // a colon and fails as an unknown prefix, while "light" has none and fails as no address at all.
  // A ".." is refused with either kind of slash.
  const Case cases[] = {
      {"system", "System theme must be resolved dynamically by UI before loading"},
      {"system:x", "Not a valid theme address prefix `system` in `system:x`"},
      {"AV:light", "Not a valid theme address prefix `AV` in `AV:light`"},
      {"Custom:b", "Not a valid theme address prefix `Custom` in `Custom:b`"},
      {"light", "Not a valid theme address 'light'"},
      {"custom:../x", "Not a valid theme address 'custom:../x'"},
      {"custom:a\\..\\x", "Not a valid theme address 'custom:a\\..\\x'"},
      {"av:nope", "Failed to load asset"},
      {"custom:a/b", "", "custom:b", "Bee"},
      {"custom:b:ignored", "", "custom:b", "Bee"},
      {"av:light", "", "av:light", "Light Theme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto t = load_theme(assets, custom.path, c.address);
    if (!c.error.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().to_string(), c.error);
      // A failed load has no theme to look at, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(t) << t.error().to_string();
    EXPECT_EQ(t->metadata.address, c.loaded_address);
    EXPECT_EQ(t->metadata.name, c.name);
    EXPECT_FALSE(t->css.empty());
  }
  auto missing = load_theme(assets, custom.path, "custom:gone");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ThemeError::Io));
  // Error 2 is ENOENT. The operating system's text comes through unchanged, with no path or
  // address added.
  EXPECT_EQ(missing.error().to_string(), "No such file or directory (os error 2)");
  // In JSON the error is a plain string, the same text as to_string(), not an object.
  EXPECT_EQ(serialize_theme_error(missing.error()), boost::json::value("No such file or directory (os error 2)"));
}

TEST(ThemeAddress, BrokenTextIsAnError) {
  TempDir custom;
  // 0xC3 opens a two-byte UTF-8 sequence and "(" cannot continue it, so the file is not valid
  // UTF-8. That is reported as a read error, not as missing metadata.
  themes_write(custom.path / "x.css", "\xC3(");
  auto t = load_theme(embedded_assets(), custom.path, "custom:x");
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is(ThemeError::Io));
}

TEST(ThemeList, FreshInstallAndCustomFolder) {
  TempDir root;
  // Neither "data" nor "custom-themes" exists yet; listing has to create both.
  fs::path custom = root.path / "data" / "custom-themes";
  auto fresh = list_available_themes(embedded_assets(), custom);
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_TRUE(fs::is_directory(custom));
  std::vector<std::string> plain, prototypes;
  // Splitting keeps the order within each group, so the checks fix that order but not how the two
  // groups are mixed.
  for (const auto& m : *fresh) (m.is_prototype ? prototypes : plain).push_back(m.address);
  EXPECT_EQ(plain, (std::vector<std::string>{"av:dark", "av:dark_amoled", "av:darkpurple", "av:light"}));
  EXPECT_EQ(prototypes, (std::vector<std::string>{"av:dev_minimal", "av:dev_rocket"}));

  // A leading underscore keeps a file out of the list, although its metadata is complete.
  themes_write(custom / "_partial.css", ".theme-meta { --name: 'no'; --description: 'x'; }");
  themes_write(custom / "shout.CSS", ".theme-meta { --name: 'no'; --description: 'x'; }");
  themes_write(custom / "notes.txt", "text");
  fs::create_directory(custom / "folder.css");  // its read fails, the listing goes on
  // No metadata block at all: still listed, under its address and the fallback texts.
  themes_write(custom / "bare.css", "body {}");
  themes_write(custom / "mine.css", ".theme-meta { --name: 'Mine'; --description: 'ours'; }");
  auto listed = list_available_themes(embedded_assets(), custom);
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Six built-in themes plus bare.css and mine.css. The partial, the upper-case extension, the
  // text file and the folder add nothing.
  ASSERT_EQ(listed->size(), 8u);
  // Built-in themes come first, so the custom ones start at index 6.
  std::vector<ThemeMetadata> own(listed->begin() + 6, listed->end());
  // The order of custom themes is not promised, so they are sorted before being compared by index.
  std::sort(own.begin(), own.end(), [](auto& a, auto& b) { return a.address < b.address; });
  EXPECT_EQ(own[0], (ThemeMetadata{"custom:bare [Invalid Meta]", "[missing description]", "custom:bare", false}));
  EXPECT_EQ(own[1], (ThemeMetadata{"Mine", "ours", "custom:mine", false}));
  // Comparing the serialized text also fixes the order of the keys.
  EXPECT_EQ(boost::json::serialize(theme_metadata_json(own[1])),
            R"({"name":"Mine","description":"ours","address":"custom:mine","is_prototype":false})");
}

TEST(ThemeList, AFolderThatCannotBeListedFailsTheList) {
  TempDir root;
  themes_write(root.path / "file", "");
  // "file" is a regular file, so no folder can be made or read below it. This fails the whole
  // list, unlike a single unreadable entry such as folder.css above.
  auto r = list_available_themes(embedded_assets(), root.path / "file" / "custom-themes");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ThemeError::Io));
}

}  // namespace
}  // namespace avelin::shell
