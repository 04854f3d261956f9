// --watch-themes on the real program: saving the active custom theme the way editors do (a
// temporary file renamed over the old one, twice) restyles the main page once, with the
// final text.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <fstream>

#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// A script in the page records each text the theme element takes, while the test saves the active
// theme twice and then touches another file. The count and the first recorded text show whether
// the two saves were merged. The order matters: the first theme must be showing before recording
// starts, and recording must start before the saves.
bool watch_log_has(const Folders& f, const std::string& text) { return read_file(f.log_file()).find(text) != std::string::npos; }

// A thrown error becomes a "failed: ..." string, so a comparison with true just fails and
// eventually can ask again instead of the test ending.
json::value watch_page(const Folders& f, const std::string& body) {
  try {
    return page_eval(f, body);
  } catch (const std::exception& e) {
    return json::value(std::string("failed: ") + e.what());
  }
}

// The temporary file (".mine.css.swp" for mine.css) sits in the same folder because a rename
// cannot cross file systems. The stream closes at the end of its statement, so the text is
// complete before the rename.
void save_in_two_steps(const fs::path& file, const std::string& text) {
  fs::path tmp = file.parent_path() / ("." + file.filename().string() + ".swp");
  std::ofstream(tmp) << text;
  fs::rename(tmp, file);
}

std::string theme(const std::string& color) {
  return ".theme-meta { --name: 'Mine'; --description: 'ours'; }\n:root { --test-color: " + color + "; }\n";
}

TEST(ThemeWatch, ATwoStepSaveRestylesOnceWithTheFinalText) {
  auto f = Folders::make("theme-watch");
  fs::path custom = f.app_data() / "custom-themes";
  fs::create_directories(custom);
  std::ofstream(custom / "mine.css") << theme("one");
  Program p(f, {"--theme", "custom:mine", "--watch-themes"});
  // Also stops waiting when the program exits early; the next check tells the two outcomes apart.
  ASSERT_TRUE(eventually([&] { return watch_log_has(f, "ui_frontend_ready took") || !p.running(); })) << p.err();
  ASSERT_TRUE(p.running()) << p.err() << read_file(f.log_file());
  EXPECT_TRUE(watch_log_has(f, "Only watches custom themes, to watch built-in themes you need to be in an development environment."));
  EXPECT_TRUE(watch_log_has(f, "watch_themes: watching for changes in custom dir: \"" + custom.string() + "\""));
  // Waits for the starting theme, so that its arrival is not recorded as a restyle. The "?."
  // covers a page that has no such element yet.
  ASSERT_TRUE(eventually([&] {
    return watch_page(f, "return document.getElementById('theme-vars')?.textContent.includes('--test-color: one')") ==
           json::value(true);
  }));
  // Every text the theme element takes from now on, in order.
  ASSERT_EQ(watch_page(f, R"(
    const el = document.getElementById('theme-vars');
    window.__themeTexts = [];
    new MutationObserver(() => window.__themeTexts.push(el.textContent)).observe(el, {childList: true, characterData: true, subtree: true});
    return true)"),
            json::value(true));
  save_in_two_steps(custom / "mine.css", theme("two"));
  save_in_two_steps(custom / "mine.css", theme("three"));
  ASSERT_TRUE(eventually([&] { return watch_page(f, "return window.__themeTexts.length") != json::value(0); }));
  // A later change of another file shows that the saves were told once.
  std::ofstream(custom / "other.css") << theme("other");
  ASSERT_TRUE(eventually([&] {
    auto n = watch_page(f, "return window.__themeTexts.length");
    // The type is checked first because as_int64 throws on the "failed: ..." string.
    return n.is_int64() && n.as_int64() >= 2;
  }));
  auto texts = watch_page(f, "return window.__themeTexts");
  ASSERT_TRUE(texts.is_array()) << json::serialize(texts);
  // One text for both saves and one for other.css. A separate restyle for each save would make
  // three.
  EXPECT_EQ(texts.as_array().size(), 2u) << json::serialize(texts);
  // The first recorded text already has the last save's colour, so "two" did not reach the page
  // before it.
  EXPECT_NE(std::string(texts.at(0).as_string()).find("--test-color: three"), std::string::npos) << json::serialize(texts);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
