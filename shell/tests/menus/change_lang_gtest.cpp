// A change of the language in the real program rebuilds the menu of every open window (the
// main, help, HTML e-mail and webxdc windows) and the tray's, in the new language, from
// locale files of the test's own with German texts for the menus' top entries.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>

#include "support/desktop_peers.hpp"
#include "support/program.hpp"
#include "support/tray_item.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Starts the program on a locale folder written by the test, opens three windows besides the main
// one, and compares every menu bar and the tray menu with expected labels, once in English and
// once after change_lang. This map feeds both de.json and the German expectations, so the two
// cannot drift apart, and a key missing here makes the german lookup throw. Bars are read from the
// running program through control requests; since windows and menus appear asynchronously, the
// test polls until they match.
const std::map<std::string, std::string> kGerman = {
    {"global_menu_file_desktop", "Datei"},  {"file", "Datei"},
    {"global_menu_edit_desktop", "Bearbeiten"}, {"global_menu_view_desktop", "Ansicht"},
    {"global_menu_help_desktop", "Hilfe"},  {"menu_help", "Hilfe"},
    {"show_window", "Fenster zeigen"},      {"menu_mute", "Stummschalten"},
    {"global_menu_file_quit_desktop", "Beenden"}};

// English as shipped, and German for the keys above.
fs::path locale_folder(const Folders& f) {
  const char* src = std::getenv("AVELIN_SOURCE_DIR");
  // Without AVELIN_SOURCE_DIR the path is relative, so the test must then run from the source
  // root.
  const fs::path shipped = fs::path(src ? src : ".") / "shell/web/_locales", dir = f.root / "locales";
  fs::create_directories(dir);
  // copy_file throws when the source is missing or the target already exists, so the folder has to
  // be fresh for each run.
  for (const char* name : {"en.json", "_untranslated_en.json"}) fs::copy_file(shipped / name, dir / name);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program starts.
  std::ofstream(dir / "_languages.json") << R"({"en": "English", "de": "Deutsch"})";
  json::object de;
  // The same shape as en.json, where each key holds an object with a "message" text.
  for (const auto& [key, text] : kGerman) de[key] = json::object{{"message", text}};
  std::ofstream(dir / "de.json") << json::serialize(de);
  return dir;
}

// The top entries of every window's menu bar, by window label.
std::map<std::string, std::vector<std::string>> bar_tops(const Folders& f) {
  std::map<std::string, std::vector<std::string>> out;
  auto r = control(f, json::object{{"op", "menu_bars"}});
  // A reply without "ok" yields an empty map instead of an exception, so a polling caller simply
  // tries again.
  const auto* bars = r.as_object().if_contains("ok");
  if (!bars) return out;
  for (const auto& [label, bar] : bars->as_object()) {
    // A window whose bar is not an array is left out of the map, so the map's size counts only
    // windows that have a bar.
    if (!bar.is_array()) continue;
    // Creating the entry before the loop keeps a window with an empty bar visible as an empty
    // list.
    auto& tops = out[label];
    for (const auto& e : bar.as_array()) tops.emplace_back(e.as_object().at("label").as_string());
  }
  return out;
}

// What the windows' bars should show at the top: main, help, mail, app.
std::map<std::string, std::vector<std::string>> expected_tops(const std::string& mail, const std::string& app,
                                                              const std::function<std::string(const char*)>& text) {
  // Looks the keys up in the order given; the order matters because the vectors are compared
  // element by element.
  auto t = [&](std::initializer_list<const char*> keys) {
    std::vector<std::string> v;
    for (const char* k : keys) v.push_back(text(k));
    return v;
  };
  // The help and mail windows have no Help menu. The app window does, but under the key menu_help
  // where the main window uses global_menu_help_desktop; in German both read "Hilfe".
  const auto small = t({"file", "global_menu_edit_desktop", "global_menu_view_desktop"});
  return {{"main", t({"global_menu_file_desktop", "global_menu_edit_desktop", "global_menu_view_desktop",
                      "global_menu_help_desktop"})},
          {"help", small},
          {mail, small},
          {app, t({"global_menu_file_desktop", "global_menu_edit_desktop", "global_menu_view_desktop", "menu_help"})}};
}

std::vector<std::string> tray_labels(const Item& it) {
  std::vector<std::string> out;
  for (const auto& e : menu_layout(it)) out.push_back(e.label);
  return out;
}

TEST(ShellMenusLanguage, ChangeLangRebuildsEveryOpenMenu) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  auto f = Folders::make("menus-de");
  const fs::path locales = locale_folder(f), items = f.root / "items.txt";
  // Started before the program, so that it is there to record the tray item in items.txt when the
  // program registers it.
  auto watcher = start_tray_watcher(items);
  ASSERT_TRUE(watcher);
  Program p(f, {}, {{"AVELIN_LOCALE_DIR", locales.string()}});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  ASSERT_TRUE(eventually([&] { return registered_item(items).has_value(); })) << read_file(f.log_file());
  const Item tray = *registered_item(items);

  // The help window, a mail window and an app window besides the main one.
  EXPECT_TRUE(page_eval(f, "return await window.__avelin.invoke('open_help_window', {});").is_null());
  // An address of its own: an app's self address derives from it.
  const auto account = page_eval(f, std::string(kPageRpc) +
                                        "const id = (await rpc('get_all_account_ids', []))[0];"
                                        "await rpc('set_config', [id, 'configured_addr', 'ann@example.org']); return id;")
                           .to_number<uint64_t>();
  // The message id 1 given here returns as the end of the mail window's label below.
  json::object mail{{"accountId", account},   {"messageId", 1},        {"isContactRequest", false},
                    {"subject", "Hallo"},     {"sender", "Ann <ann@example.org>"},
                    {"receiveTime", "Dec 18, 07:00"}, {"content", "<p>Hallo</p>"}};
  EXPECT_TRUE(page_eval(f, "return await window.__avelin.invoke('open_html_window', " + json::serialize(mail) + ");")
                  .is_null());
  const fs::path src = f.root / "app";
  fs::create_directories(src);
  std::ofstream(src / "index.html") << "<!doctype html><title>app</title><p>app</p>";
  // The cd puts index.html at the root of the archive instead of under its full path.
  const std::string zip = "cd '" + src.string() + "' && python3 -m zipfile -c ../app.xdc index.html";
  ASSERT_EQ(std::system(zip.c_str()), 0);
  // The path goes through json::serialize so that it arrives in the script as a quoted and escaped
  // string literal.
  const auto msg = page_eval(f, std::string(kPageRpc) + "return await rpc('add_device_message', [" +
                                    std::to_string(account) + ", 'app', { viewtype: 'Webxdc', file: " +
                                    json::serialize(json::string((f.root / "app.xdc").string())) + " }]);")
                       .to_number<uint64_t>();
  EXPECT_TRUE(page_eval(f, "return await window.__avelin.invoke('open_webxdc', { accountId: " + std::to_string(account) +
                               ", messageId: " + std::to_string(msg) + ", href: '' });")
                  .is_null());

  // The label is made of the account and message ids: account 10 with message 1 gives
  // "html-window:10-1".
  const std::string mail_label = "html-window:" + std::to_string(account) + "-1";
  std::string app_label;
  // The app window's label is not predicted but picked up by its prefix. Waiting for all four bars
  // keeps the comparisons below from running while a window is still opening.
  ASSERT_TRUE(eventually([&] {
    auto tops = bar_tops(f);
    for (const auto& [label, t] : tops)
      if (label.starts_with("webxdc:")) app_label = label;
    return tops.size() == 4 && tops.contains("help") && tops.contains(mail_label) && !app_label.empty();
  })) << read_file(f.log_file());

  // The English texts come from the copied en.json, so rewording a shipped text does not break the
  // test.
  const json::value en = json::parse(read_file(locales / "en.json"));
  auto english = [&](const char* k) { return std::string(en.at(k).at("message").as_string()); };
  auto german = [&](const char* k) { return kGerman.at(k); };
  EXPECT_EQ(bar_tops(f), expected_tops(mail_label, app_label, english));
  EXPECT_EQ(tray_labels(tray), (std::vector<std::string>{english("show_window"), english("menu_mute"),
                                                          english("global_menu_file_quit_desktop")}));

  EXPECT_TRUE(page_eval(f, "return await window.__avelin.invoke('change_lang', { locale: 'de' });").is_null());
  // Computed once, outside the poll, since only the program's side changes.
  const auto want = expected_tops(mail_label, app_label, german);
  EXPECT_TRUE(eventually([&] { return bar_tops(f) == want; })) << json::serialize(control(f, json::object{{"op", "menu_bars"}}));
  // Polled apart from the bars, because the tray's menu is read through another channel and may
  // change at another moment.
  EXPECT_TRUE(eventually([&] {
    return tray_labels(tray) == std::vector<std::string>{"Fenster zeigen", "Stummschalten", "Beenden"};
  }));
  // The main menu is built from the state anew, not only relabelled: German is now the checked language.
  auto bars = control(f, json::object{{"op", "menu_bars"}}).at("ok");
  // Entry 2 of the main bar is the View menu, and its child 2 the language list; a new entry
  // placed before either of them shifts these positions.
  const auto& languages = bars.at("main").at(2).at("children").at(2).at("children").as_array();
  std::vector<std::string> checked;
  // The contains check comes first because at() throws for an entry that has no "checked" member.
  for (const auto& l : languages)
    if (l.as_object().contains("checked") && l.at("checked") == json::value(true))
      checked.emplace_back(l.at("id").as_string());
  EXPECT_EQ(checked, std::vector<std::string>{"set_language:de"});
  EXPECT_FALSE(screenshot("main-window-menu-de").empty());
}

}  // namespace
