// Every theme the real program lists, applied in its main page one after the other and kept
// as a PNG of the page: the list is the four built-in themes, the two prototypes and a custom
// one. Each choice is stored and announced as a watched theme folder announces a change, and
// restyles the page without loading it again.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <fstream>

#include "support/program.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

json::value page(const Folders& f, const std::string& body) {
  try {
    return page_eval(f, body);
  } catch (const std::exception& e) {
    return json::value(std::string("failed: ") + e.what());
  }
}

TEST(ThemeShots, EveryListedThemeRestylesThePage) {
  auto f = Folders::make("theme-shots");
  fs::path custom = f.app_data() / "custom-themes";
  fs::create_directories(custom);
  std::ofstream(custom / "mine.css") << ".theme-meta { --name: 'Mine'; --description: 'ours'; }\n"
                                        ":root { --themeDarkOrLight: light; --chatViewBg: #ffd54f; }\n";
  Program p(f, {"--watch-themes"});
  ASSERT_TRUE(eventually([&] { return read_file(f.log_file()).find("ui_frontend_ready took") != std::string::npos || !p.running(); }));
  ASSERT_TRUE(p.running()) << p.err();
  auto listed = page(f, "return (await window.__avelin.invoke('get_available_themes')).map(t => [t.address, t.is_prototype])");
  ASSERT_TRUE(listed.is_array()) << json::serialize(listed);
  EXPECT_EQ(json::serialize(listed),
            R"([["av:dark",false],["av:dark_amoled",false],["av:darkpurple",false],["av:dev_minimal",true],)"
            R"(["av:dev_rocket",true],["av:light",false],["custom:mine",false]])");
  ASSERT_EQ(page(f, "window.__samePage = true; return true"), json::value(true));
  const char* dir = std::getenv("AVELIN_SHELL_SHOTS");
  for (const auto& entry : listed.as_array()) {
    std::string address(entry.as_array().at(0).as_string());
    SCOPED_TRACE(address);
    // the theme's text as the shell gives it, then the choice stored and a change in the
    // watched folder, which makes the shell tell the page
    auto css = page(f, "return (await window.__avelin.invoke('get_theme', {themeAddress: '" + address + "'}))[1]");
    ASSERT_TRUE(css.is_string()) << json::serialize(css);
    ASSERT_EQ(page(f, "await window.__avelin.invoke('plugin:store|set', {path: 'config.json', key: 'activeTheme', value: '" +
                          address + "'}); return true"),
              json::value(true));
    std::ofstream(custom / "touched.txt") << address;
    ASSERT_TRUE(eventually([&] {
      return page(f, "return document.getElementById('theme-vars').textContent") == css;
    }));
    // two frames, so that the new colours are painted
    ASSERT_EQ(page(f, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true"),
              json::value(true));
    fs::path out = fs::path(dir ? dir : "/tmp") / ("theme-" + address.replace(address.find(':'), 1, "-") + ".png");
    fs::create_directories(out.parent_path());
    auto shot = control(f, json::object{{"op", "snapshot"}, {"path", out.string()}});
    EXPECT_TRUE(shot.as_object().contains("ok")) << json::serialize(shot);
    EXPECT_GT(fs::file_size(out), 1000u);
  }
  EXPECT_EQ(page(f, "return window.__samePage === true"), json::value(true));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(ThemeShots, SystemFollowsTheDesktopPreferenceWithoutLoadingAgain) {
  auto f = Folders::make("theme-system");
  Program p(f, {});
  ASSERT_TRUE(eventually([&] { return read_file(f.log_file()).find("ui_frontend_ready took") != std::string::npos || !p.running(); }));
  ASSERT_TRUE(p.running()) << p.err();
  auto shows = [&](const std::string& scheme) {
    return page(f, "return document.getElementById('theme-vars').textContent.includes('--themeDarkOrLight: " + scheme +
                       ";')") == json::value(true);
  };
  ASSERT_TRUE(eventually([&] { return shows("light"); }));
  ASSERT_EQ(page(f, "window.__samePage = true; return true"), json::value(true));
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark);
    auto r = control(f, json::object{{"op", "prefer_dark"}, {"dark", dark}});
    ASSERT_TRUE(r.as_object().contains("ok")) << json::serialize(r);
    ASSERT_TRUE(eventually([&] { return shows(dark ? "dark" : "light"); }));
    EXPECT_EQ(page(f, "return matchMedia('(prefers-color-scheme: dark)').matches"), json::value(dark));
  }
  EXPECT_EQ(page(f, "return window.__samePage === true"), json::value(true));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

// GTK's own parts (menu bar, help window frame) follow the chosen theme's kind, and the
// desktop for "system", also its change made while another theme was chosen.
TEST(ThemeShots, GtkDrawsDarkForADarkThemeAndFollowsTheDesktopForSystem) {
  auto f = Folders::make("theme-gtk-dark");
  fs::create_directories(f.app_config());
  std::ofstream(f.app_config() / "config.json") << R"({"activeTheme":"av:dark"})";
  Program p(f, {});
  ASSERT_TRUE(eventually([&] { return read_file(f.log_file()).find("ui_frontend_ready took") != std::string::npos || !p.running(); }));
  ASSERT_TRUE(p.running()) << p.err();
  auto gtk_dark = [&] { return control(f, json::object{{"op", "gtk_prefer_dark"}}); };
  EXPECT_EQ(gtk_dark(), (json::value{{"ok", true}}));
  auto choose = [&](const std::string& address) {
    return page(f, "await window.__avelin.invoke('plugin:store|set', {path: 'config.json', key: 'activeTheme', value: '" +
                       address + "'}); await window.__avelin.invoke('change_desktop_settings_apply_side_effects', "
                       "{key: 'activeTheme'}); return true");
  };
  ASSERT_EQ(choose("av:light"), json::value(true));
  EXPECT_EQ(gtk_dark(), (json::value{{"ok", false}}));
  // the desktop turns dark while the light theme is chosen: GTK stays light until "system"
  ASSERT_TRUE(control(f, json::object{{"op", "prefer_dark"}, {"dark", true}}).as_object().contains("ok"));
  EXPECT_EQ(gtk_dark(), (json::value{{"ok", false}}));
  ASSERT_EQ(choose("system"), json::value(true));
  EXPECT_EQ(gtk_dark(), (json::value{{"ok", true}}));
  ASSERT_TRUE(control(f, json::object{{"op", "prefer_dark"}, {"dark", false}}).as_object().contains("ok"));
  EXPECT_EQ(gtk_dark(), (json::value{{"ok", false}}));
  ASSERT_EQ(choose("av:darkpurple"), json::value(true));
  EXPECT_EQ(gtk_dark(), (json::value{{"ok", true}}));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
