/*
 * Checks how stored settings are read, how a changed setting turns into actions, and how the
 * desktop's autostart entry is written and removed. The fixture gives each test a temporary
 * folder, and the store opened on its config.json feeds both the reader and the effect functions.
 * Callbacks and a fake autostart record what the effects do, so the tests can compare the calls
 * and their order. Effects for a single key are coroutines, which a helper runs to their end on
 * one shared runtime before the test looks at the record.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "files/autostart.hpp"
#include "files/settings.hpp"
#include "files/settings_effects.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "settings-test-XXXXXX").native();
    ASSERT_TRUE(mkdtemp(t.data()));
    root = t;
  }
  // The store is let go before the folder that holds its file is deleted.
  void TearDown() override {
    store.reset();
    fs::remove_all(root);
  }
  // Empty content writes no file, which is the state of a fresh installation. Otherwise the
  // temporary stream closes at the end of its statement, so the text is on disk before the store
  // opens it. The fixture keeps the shared pointer, which keeps the returned reference valid until
  // the next open() or TearDown().
  webview::SettingsStore& open(std::string_view content = {}) {
    if (!content.empty()) std::ofstream(root / "config.json") << content;
    auto s = webview::SettingsStore::open(root / "config.json");
    EXPECT_TRUE(s);
    store = *s;
    return *store;
  }
  fs::path root;
  std::shared_ptr<webview::SettingsStore> store;
};

TEST_F(SettingsTest, FreshInstallationReadsEveryDefault) {
  auto d = read_desktop_settings(open());
  EXPECT_EQ(d.zoom_factor, 1.0);
  EXPECT_EQ(d.help_zoom_factor, 1.0);
  EXPECT_TRUE(d.minimize_to_tray);
  EXPECT_FALSE(d.content_protection_enabled);
  EXPECT_TRUE(d.notifications);
  EXPECT_EQ(d.locale, "en");
  EXPECT_TRUE(d.autostart);
  EXPECT_TRUE(d.sync_all_accounts);
  EXPECT_FALSE(d.html_email_always_load_remote_content);
  EXPECT_TRUE(d.html_email_ask_for_remote_loading_confirmation);
  EXPECT_EQ(d.active_theme, "system");
  EXPECT_FALSE(d.enable_webxdc_dev_tools);
}

// A value of the wrong type is not converted: the string "1.2" leaves the zoom at 1.0, and the
// number 1 does not switch content protection on. One bad value or unknown key does not spoil the
// others, as helpZoomFactor still reads 1.44.
TEST_F(SettingsTest, ValuesOfAnotherTypeReadAsTheDefault) {
  auto d = read_desktop_settings(open(R"({"minimizeToTray": "false", "zoomFactor": "1.2", "locale": 3,
      "contentProtectionEnabled": 1, "webxdcZoomFactor": 2, "helpZoomFactor": 1.44, "notifications": false,
      "activeTheme": "custom:dark", "unknownKey": [1]})"));
  EXPECT_TRUE(d.minimize_to_tray);
  EXPECT_EQ(d.zoom_factor, 1.0);
  EXPECT_EQ(d.locale, "en");
  EXPECT_FALSE(d.content_protection_enabled);
  EXPECT_EQ(d.webxdc_zoom_factor, 2.0);  // any JSON number
  EXPECT_EQ(d.help_zoom_factor, 1.44);
  EXPECT_FALSE(d.notifications);
  EXPECT_EQ(d.active_theme, "custom:dark");
}

// Records the calls; its state can be set to fail.
struct FakeAutostart : Autostart {
  bool enabled = false;
  bool fail_enable = false;
  int enables = 0, disables = 0;
  Result<bool> is_enabled() override { return enabled; }
  Result<void> enable() override {
    // Counted before the failure check, so a refused attempt shows up in the count while the state
    // stays as it was.
    ++enables;
    if (fail_enable) return fail("no session bus");
    enabled = true;
    return ok();
  }
  Result<void> disable() override {
    ++disables;
    enabled = false;
    return ok();
  }
};

async::Runtime& runtime() {
  static async::Runtime rt({.worker_threads = 2});
  // The second static exists only to call start() once; it has to follow the runtime, as statics
  // in a function are initialised in the order they are reached.
  static bool started = (rt.start(), true);
  (void)started;
  return rt;
}

// Blocks until the effect's coroutine has ended, so fx outlives it and the recorded calls can be
// read right afterwards.
Result<void> side_effect(const SettingsEffects& fx, std::string key) {
  return async::block_on(runtime(), apply_setting_side_effect(fx, std::move(key)));
}

TEST_F(SettingsTest, AutostartFollowsTheSetting) {
  auto& s = open();
  FakeAutostart a;
  // Missing: written as true and registered.
  ASSERT_TRUE(apply_autostart(s, a));
  EXPECT_EQ(s.get("autostart"), json::value(true));
  EXPECT_TRUE(a.enabled);
  // Matching already: no call.
  ASSERT_TRUE(apply_autostart(s, a));
  // Still 1 after two calls: the second found the registration matching the setting and left it
  // alone.
  EXPECT_EQ(a.enables, 1);
  // Off.
  s.set("autostart", false);
  ASSERT_TRUE(apply_autostart(s, a));
  EXPECT_FALSE(a.enabled);
  // A string is present (not replaced) and counts as the default true.
  s.set("autostart", "no");
  ASSERT_TRUE(apply_autostart(s, a));
  EXPECT_EQ(s.get("autostart"), json::value("no"));
  // The step before had switched it off, so this shows that the string led to a new enable().
  EXPECT_TRUE(a.enabled);
}

TEST_F(SettingsTest, SideEffectsByKey) {
  std::vector<std::string> calls;
  FakeAutostart a;
  SettingsEffects fx;
  fx.store = webview::SettingsStore::open(root / "config.json").value();
  // The fixture shares the store, so TearDown() lets go of the last reference after fx has ended
  // with the test body.
  store = fx.store;
  fx.autostart = &a;
  // push_back returns nothing, so the comma operator lets a single return statement record the
  // call and still give back ok().
  fx.apply_main_window_zoom = [&] { return calls.push_back("zoom"), ok(); };
  fx.set_content_protection = [&](bool on) { return calls.push_back(on ? "protect:on" : "protect:off"), ok(); };
  fx.update_tray = [&] { return calls.push_back("tray"), ok(); };
  fx.update_tray_menu = [&] { return calls.push_back("traymenu"), ok(); };
  fx.refresh_html_window_themes = [&]() -> async::Awaitable<Result<void>> { co_return fail("view gone"); };
  // A coroutine lambda keeps its captures in the closure and not in its frame, so the closure has
  // to live until the coroutine ends.
  fx.apply_locale_change = [&]() -> async::Awaitable<Result<void>> {
    calls.push_back("locale");
    co_return ok();
  };
  // The effect is given only the key, so the expected "protect:on" has to come from this stored
  // value.
  fx.store->set("contentProtectionEnabled", true);

  for (const char* key : {"zoomFactor", "contentProtectionEnabled", "locale", "minimizeToTray", "notifications"})
    ASSERT_TRUE(side_effect(fx, key)) << key;
  // One call for each key, in the order of the keys; notifications refreshes the tray's menu,
  // while minimizeToTray updates the tray itself.
  EXPECT_EQ(calls, (std::vector<std::string>{"zoom", "protect:on", "locale", "tray", "traymenu"}));

  calls.clear();
  // Keys are matched with their exact case, and a key without an effect succeeds and does nothing.
  for (const char* key : {"ZoomFactor", "zoomfactor", "somethingElse", ""}) ASSERT_TRUE(side_effect(fx, key));
  EXPECT_TRUE(calls.empty());

  auto theme = side_effect(fx, "activeTheme");
  ASSERT_FALSE(theme);
  EXPECT_EQ(theme.error().to_string(), "update theme in other windows: view gone");

  a.fail_enable = true;
  // No autostart value is stored, so it counts as true and asks for enable(), which fails. Here
  // the failure reaches the caller, unlike at startup.
  auto as = side_effect(fx, "autostart");
  ASSERT_FALSE(as);
  EXPECT_EQ(as.error().to_string(), "failed to enable autostart: no session bus");
}

TEST_F(SettingsTest, StartupApplicationSurvivesAFailingAutostart) {
  std::vector<std::string> calls;
  FakeAutostart a;
  a.fail_enable = true;
  SettingsEffects fx;
  fx.store = webview::SettingsStore::open(root / "config.json").value();
  store = fx.store;
  fx.autostart = &a;
  fx.apply_main_window_zoom = [&] { return calls.push_back("zoom"), ok(); };
  fx.set_content_protection = [&](bool on) { return calls.push_back(on ? "protect:on" : "protect:off"), ok(); };
  fx.update_tray = [&] { return calls.push_back("tray"), ok(); };
  // The failing autostart does not stop the startup: the other three effects still run, in a fixed
  // order, and the result is a success.
  ASSERT_TRUE(apply_settings_on_startup(fx));
  EXPECT_EQ(calls, (std::vector<std::string>{"zoom", "protect:off", "tray"}));
  EXPECT_EQ(a.enables, 1);
  // The missing setting is written as true even though registering failed.
  EXPECT_EQ(fx.store->get("autostart"), json::value(true));

  // Only autostart is forgiven; a tray that fails makes the whole startup call fail.
  fx.update_tray = [] () -> Result<void> { return fail("no tray"); };
  EXPECT_FALSE(apply_settings_on_startup(fx));
}

std::string settings_slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(SettingsTest, XdgAutostartEntry) {
  XdgAutostart a({.config_home = root / "config",
                  .app_id = "org.avelin.KorvelDesktop",
                  .name = "Avelin",
                  .program = "/opt/my apps/avelin"});
  const fs::path entry = root / "config" / "autostart" / "org.avelin.KorvelDesktop.desktop";
  EXPECT_EQ(a.entry_path(), entry);
  EXPECT_FALSE(*a.is_enabled());
  ASSERT_TRUE(a.enable());
  EXPECT_TRUE(*a.is_enabled());
  const std::string text = settings_slurp(entry);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  // The program's path has a blank and is quoted as one argument; the flag stays outside the
  // quotes. The line breaks in the pattern make it match a whole line.
  EXPECT_NE(text.find("\nExec=\"/opt/my apps/avelin\" --autostart\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(text.find("Hidden="), std::string::npos);

  // The desktop's settings hid the entry: writing it again keeps that choice.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  ASSERT_TRUE(a.enable());
  EXPECT_NE(settings_slurp(entry).find("\nHidden=true\n"), std::string::npos);

  ASSERT_TRUE(a.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(*a.is_enabled());
  ASSERT_TRUE(a.disable());  // already off
}

TEST(DesktopExec, ArgumentsAreQuoted) {
  EXPECT_EQ(desktop_exec_argument("/usr/bin/avelin"), "/usr/bin/avelin");
  EXPECT_EQ(desktop_exec_argument("/a b/x"), "\"/a b/x\"");
  // Escaping happens twice: quoting turns $ into \$, and the desktop file's string rules then
  // double that backslash, giving \\$. The quote and the backtick go the same way.
  EXPECT_EQ(desktop_exec_argument("/a\"$`/x"), "\"/a\\\\\"\\\\$\\\\`/x\"");
  // A single % would start a field code in an Exec line, so it is doubled.
  EXPECT_EQ(desktop_exec_argument("/100%/x"), "\"/100%%/x\"");
  // One backslash becomes two by quoting and four by the second escaping.
  EXPECT_EQ(desktop_exec_argument("/a\\b"), "\"/a\\\\\\\\b\"");
}

}  // namespace
}  // namespace avelin::shell
