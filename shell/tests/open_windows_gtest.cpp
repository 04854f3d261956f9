// The real program with an app window, an HTML mail window and the help window open: each
// wears the program's icon, a stored "Screen security" on a platform that cannot protect
// windows costs no window its menu, a theme chosen afterwards restyles the mail header, and
// an app may offer the user a file without any text.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>

#include "support/program.hpp"
#include "support/windows.hpp"
#include "webxdc_window/window_support.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

const char* const kSharingApp = R"(<!doctype html><html><head><meta charset="utf-8"><script src="webxdc.js"></script>
</head><body>sharing</body></html>)";

fs::path pack_sharing_app(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "index.html") << kSharingApp;
  fs::path out = dir / "sharing.xdc";
  const std::string cmd = "cd '" + dir.string() +
                          "' && /usr/bin/python3 -c \"import zipfile;z=zipfile.ZipFile('sharing.xdc','w');"
                          "z.write('index.html');z.close()\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return out;
}

json::value eval_or_text(const Folders& f, const std::string& view, const std::string& body) {
  try {
    return view_eval(f, view, body);
  } catch (const std::exception& e) {
    return json::value(std::string("failed: ") + e.what());
  }
}

std::string theme_css(const Folders& f, const std::string& address) {
  auto css = page_eval(f, "return (await window.__avelin.invoke('get_theme', {themeAddress: '" + address + "'}))[1]");
  return css.is_string() ? std::string(css.as_string()) : "";
}

TEST(OpenWindows, WearTheIconAndFollowTheSettings) {
  auto f = Folders::make("open-windows");
  fs::create_directories(f.app_config());
  std::ofstream(f.app_config() / "config.json") << R"({"contentProtectionEnabled":true,"activeTheme":"av:dark"})";
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  const std::string rpc = kPageRpc;
  const auto account = page_eval(f, rpc + "return (await rpc('get_all_account_ids', []))[0];").to_number<uint32_t>();
  const std::string acc = std::to_string(account);

  // Nothing can keep a window out of screenshots here: the interface is told so, and the
  // stored "on" is taken without an error.
  EXPECT_EQ(page_eval(f, "return (await window.__avelin.invoke('get_runtime_info')).isContentProtectionSupported"),
            json::value(false));
  EXPECT_TRUE(page_eval(f, "return await window.__avelin.invoke('change_desktop_settings_apply_side_effects', "
                           "{key: 'contentProtectionEnabled'})")
                  .is_null());

  // An app opens with its menu, and offers a file without a text.
  page_eval(f, rpc + "await rpc('set_config', [" + acc + ", 'configured_addr', 'alice@example.org']); return null;");
  const fs::path xdc = pack_sharing_app(f.root / "sharing");
  const auto msg = page_eval(f, rpc + "return await rpc('add_device_message', [" + acc + ", 'sharing', "
                                      "{ viewtype: 'Webxdc', file: " + json::serialize(json::string(xdc.string())) + " }]);")
                       .to_number<uint32_t>();
  EXPECT_TRUE(page_eval(f, "return await window.__avelin.invoke('open_webxdc', { accountId: " + acc +
                               ", messageId: " + std::to_string(msg) + ", href: '' });")
                  .is_null());
  auto secret = json::parse(read_file(f.app_config() / ".webxdc-window-state-secret.json"));
  const std::string app = avelin::shell::webxdc_window_label(
      std::string(secret.at("webxdc-window-state-secret").as_string()), account, msg);
  ASSERT_TRUE(eventually([&] {
    return eval_or_text(f, app, "return location.protocol === 'webxdc:' && document.readyState === 'complete'") ==
           json::value(true);
  }));
  EXPECT_EQ(eval_or_text(f, app, "return await window.webxdc.sendToChat({ file: { name: 'note.txt', plainText: 'hi' } })"
                                 ".then(() => 'offered', (e) => 'refused: ' + e)"),
            json::value("offered"));
  auto bars = control(f, json::object{{"op", "menu_bars"}});
  ASSERT_TRUE(bars.at("ok").as_object().contains(app)) << json::serialize(bars);
  EXPECT_FALSE(bars.at("ok").at(app).as_array().empty()) << json::serialize(bars);

  // A mail window, then another dark theme (the desktop's light or dark stays as it was): its
  // header takes the new one.
  json::object mail{{"accountId", account}, {"messageId", 1},         {"isContactRequest", false},
                    {"subject", "themed"},  {"sender", "Bob <bob@example.org>"}, {"receiveTime", "Dec 18, 04:00"},
                    {"content", "<p>hello</p>"}};
  EXPECT_TRUE(page_eval(f, "return await window.__avelin.invoke('open_html_window', " + json::serialize(mail) + ");").is_null());
  const std::string header = "html-window:" + acc + "-1-header";
  const std::string dark = theme_css(f, "av:dark"), purple = theme_css(f, "av:darkpurple");
  ASSERT_FALSE(dark.empty() || purple.empty() || dark == purple);
  const std::string shown = "return document.getElementById('theme-vars').textContent";
  ASSERT_TRUE(eventually([&] { return eval_or_text(f, header, shown) == json::value(dark); }))
      << json::serialize(eval_or_text(f, header, shown)).substr(0, 200);
  EXPECT_TRUE(page_eval(f, "await window.__avelin.invoke('plugin:store|set', {path: 'config.json', key: 'activeTheme', "
                           "value: 'av:darkpurple'}); return await window.__avelin.invoke("
                           "'change_desktop_settings_apply_side_effects', {key: 'activeTheme'})")
                  .is_null());
  EXPECT_TRUE(eventually([&] { return eval_or_text(f, header, shown) == json::value(purple); }));

  // Every window wears the program's icon: main, app, mail and help.
  EXPECT_TRUE(page_eval(f, "return await window.__avelin.invoke('open_help_window', {});").is_null());
  json::array icons;
  ASSERT_TRUE(eventually([&] {
    icons = control(f, json::object{{"op", "window_icons"}}).at("ok").as_array();
    return icons.size() >= 4;
  })) << json::serialize(icons);
  for (const auto& icon : icons) {
    EXPECT_EQ(icon.at("width"), json::value(64)) << json::serialize(icon);
    EXPECT_EQ(icon.at("height"), json::value(64)) << json::serialize(icon);
  }

  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
