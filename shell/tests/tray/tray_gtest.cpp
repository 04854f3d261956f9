// The tray icon of the real program against the fake StatusNotifierWatcher: the icon's name
// follows the badge, the menu read over the bus has Show, Mute notifications and Quit, each
// runs when clicked, and closing the window hides it while a host shows the icon; a host that
// comes after the program gets the icon, and a click on the icon toggles the window. Without
// a host (no watcher, or one that says no host shows items) there is no icon and closing quits.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include <boost/json.hpp>

#include "support/desktop_peers.hpp"
#include "support/program.hpp"
#include "support/tray_item.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

constexpr const char* kTitle = "Avelin Korvel";

json::value badge(const Folders& f, int counter) {
  return page_eval(f, "return await window.__avelin.invoke('update_tray_icon_badge', { counter: " +
                          std::to_string(counter) + " });");
}

// Quit, clicked in the menu as it is then. A change of a setting may make the menu again
// (its items get new ids), and a click on an id of a menu made before is not seen: clicked
// again in the menu as it is then if the program has not ended a while later.
void quit_from_menu(const Item& it, Program& p) {
  for (int i = 0; i < 10 && p.running(); ++i) {
    auto menu = menu_layout(it);
    ASSERT_EQ(menu.size(), 3u);
    click(it, menu[2].id);
    eventually([&] { return !p.running(); }, std::chrono::seconds(10));
  }
  EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(ShellTray, WithAHost) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  auto f = Folders::make("tray-host");
  auto items = f.root / "items.txt";
  auto watcher = start_tray_watcher(items);
  ASSERT_TRUE(watcher) << "the fake watcher did not start";
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  ASSERT_TRUE(eventually([&] { return registered_item(items).has_value(); }))
      << read_file(f.log_file()) << "\nerror output ends: " << tail(p.err(), 3000);
  Item it = *registered_item(items);

  // The images sit in a folder of the user's runtime folder, named as the icon says.
  fs::path theme = text_property(it, "IconThemePath");
  EXPECT_TRUE(theme.string().starts_with(f.runtime.string())) << theme;
  EXPECT_TRUE(fs::exists(theme / "avelin.png"));
  EXPECT_TRUE(fs::exists(theme / "avelin-unread.png"));
  // The program's logo, as its windows wear it.
  const char* bin = std::getenv("AVELIN_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  EXPECT_EQ(read_file(theme / "avelin.png"), read_file(fs::path(bin) / "shell/html-dist/images/avelin.png"));
  EXPECT_TRUE(eventually([&] { return text_property(it, "IconName") == "avelin"; }));
  EXPECT_TRUE(badge(f, 1).is_null());
  EXPECT_TRUE(eventually([&] { return text_property(it, "IconName") == "avelin-unread"; }));
  EXPECT_TRUE(badge(f, 0).is_null());
  EXPECT_TRUE(eventually([&] { return text_property(it, "IconName") == "avelin"; }));

  auto menu = menu_layout(it);
  ASSERT_EQ(menu.size(), 3u);
  for (const auto& e : menu) EXPECT_FALSE(e.label.empty());
  EXPECT_TRUE(menu[0].toggle_type.empty());
  EXPECT_EQ(menu[1].toggle_type, "checkmark");
  EXPECT_EQ(menu[1].toggle_state, 0);
  EXPECT_TRUE(menu[2].toggle_type.empty());

  // Closing only hides the window: the icon brings it back.
  ASSERT_TRUE(eventually([] { return x_map_state(kTitle) == "IsViewable"; }));
  control(f, json::object{{"op", "close"}});
  ASSERT_TRUE(eventually([] { return x_map_state(kTitle) == "IsUnMapped"; }));
  EXPECT_TRUE(p.running());
  click(it, menu[0].id);
  EXPECT_TRUE(eventually([] { return x_map_state(kTitle) == "IsViewable"; }));

  // Mute: the page is told to toggle the setting, stores it, and the menu shows the mark.
  click(it, menu[1].id);
  EXPECT_TRUE(eventually([&] {
    auto m = menu_layout(it);
    return m.size() == 3 && m[1].toggle_state == 1;
  })) << read_file(f.log_file());

  // The menu was made again: its items have new ids.
  quit_from_menu(it, p);
  // Making the menu again warns of nothing (the old menu's item used to be checked against the new one).
  EXPECT_EQ(p.err().find("-CRITICAL"), std::string::npos) << tail(p.err(), 3000);
}

// A panel that starts after the program: the icon comes with it, closing then only hides the
// window, and a click on the icon (Activate, or SecondaryActivate where the host sends only
// that) hides a shown window and brings back a hidden one.
TEST(ShellTray, AHostThatComesLaterGetsTheIconAndItsClickTogglesTheWindow) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  auto f = Folders::make("tray-later");
  auto items = f.root / "items.txt";
  ASSERT_TRUE(eventually([] { return !bus_name_owned("org.kde.StatusNotifierWatcher"); }, std::chrono::seconds(30)));
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  ASSERT_TRUE(eventually([&] {
    return read_file(f.log_file()).find("no tray host on the session bus: no tray icon") != std::string::npos;
  }));
  auto watcher = start_tray_watcher(items);
  ASSERT_TRUE(watcher) << "the fake watcher did not start";
  ASSERT_TRUE(eventually([&] { return registered_item(items).has_value(); }))
      << read_file(f.log_file()) << "\nerror output ends: " << tail(p.err(), 3000);
  Item it = *registered_item(items);

  ASSERT_TRUE(eventually([] { return x_map_state(kTitle) == "IsViewable"; }));
  control(f, json::object{{"op", "close"}});
  ASSERT_TRUE(eventually([] { return x_map_state(kTitle) == "IsUnMapped"; }));
  EXPECT_TRUE(p.running());
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(activate(it, method));
    EXPECT_TRUE(eventually([] { return x_map_state(kTitle) == "IsViewable"; }));
    ASSERT_TRUE(activate(it, method));
    EXPECT_TRUE(eventually([] { return x_map_state(kTitle) == "IsUnMapped"; }));
  }
  EXPECT_TRUE(p.running());
  quit_from_menu(it, p);
}

TEST(ShellTray, WithoutAHostClosingQuits) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus (run under tests/desktop-env.sh)";
  for (bool watcher_runs : {false, true}) {
    SCOPED_TRACE(watcher_runs ? "a watcher that knows no host" : "no watcher");
    auto f = Folders::make("tray-none");
    auto items = f.root / "items.txt";
    std::unique_ptr<Child> watcher;
    if (watcher_runs) {
      watcher = start_tray_watcher(items, false);
      ASSERT_TRUE(watcher);
    } else {
      // The watcher of another test goes with its process.
      ASSERT_TRUE(eventually([] { return !bus_name_owned("org.kde.StatusNotifierWatcher"); }, std::chrono::seconds(30)));
    }
    Program p(f, {});
    ASSERT_TRUE(frontend_ready(f, p)) << p.err();
    EXPECT_TRUE(eventually([&] {
      return read_file(f.log_file()).find("no tray host on the session bus: no tray icon") != std::string::npos;
    }));
    EXPECT_FALSE(registered_item(items));
    ASSERT_TRUE(eventually([] { return x_map_state(kTitle) == "IsViewable"; }));
    control(f, json::object{{"op", "close"}});
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_FALSE(registered_item(items));
  }
}

}  // namespace
