// The menu manager over real windows: a rebuild sets every registered window's new bar, a
// generator that fails is logged with its window's label and leaves that window its old bar
// while the others are still rebuilt, and a destroyed window's entry goes.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <atomic>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/menu_manager.hpp"
#include "state/shell_state.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_window.hpp"
#include "webview/menu.hpp"
#include "webview/ui.hpp"

namespace avelin::shell {
namespace {

namespace json = boost::json;
namespace wv = avelin::webview;

// Builds three hidden windows whose generators write the current round into the top label, then
// raises the round and runs one update pass, so that a label tells which pass built its bar. The
// pass runs on the runtime's worker threads while the test thread pumps the UI loop until the done
// flag is set. An empty string stands for a window without a bar.
std::string top_label(wv::Window& w) {
  auto bar = json::parse(wv::describe_menu_bar(w));
  return bar.is_array() && !bar.as_array().empty() ? std::string(bar.at(0).at("label").as_string()) : "";
}

TEST(MenuManagerWindows, AFailingGeneratorLeavesTheOthersRebuilt) {
  wv::App& app = testing::test_app("org.avelin.ShellMenusTest", {});
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  ShellState state;
  state.app = &app;
  state.runtime = &rt;
  testing::TempDir dir{"avelin-menu-manager"};
  ASSERT_TRUE(plog::log_to_file(dir.path / "log.txt", plog::Level::Info, true));

  std::atomic<int> round{0};
  std::map<std::string, std::shared_ptr<wv::Window>> windows;
  for (std::string label : {"mm-a", "mm-b", "mm-c"}) {
    auto w = app.create_window({.label = label, .width = 300, .height = 200, .title = label, .icon = std::nullopt,
                                .visible = false});
    ASSERT_TRUE(w);
    windows[label] = *w;
    // The label is captured by value because the loop variable is gone when the update pass calls
    // the generator again; round is captured by reference so that the pass sees its new value.
    MenuGenerator gen = [label, &round](ShellState&) -> Result<wv::Menu> {
      // Fails only after round 0, so that registration succeeds and there is an old bar to keep.
      if (label == "mm-b" && round > 0) return fail("no menu for mm-b");
      return wv::Menu{{wv::MenuItem::submenu(label + "/" + std::to_string(round.load()),
                                             {wv::MenuItem::item("MainMenuAction:About", "about")})}};
    };
    ASSERT_TRUE(menu_manager().register_window(state, *w, std::move(gen)));
    EXPECT_EQ(top_label(**w), label + "/0");
  }

  round = 1;
  std::atomic<bool> done{false};
  // The coroutine takes its data as reference parameters, so state and done must outlive it; the
  // wait below sees to that.
  auto pass = [](ShellState& st, std::atomic<bool>& d) -> async::Awaitable<void> {
    co_await menu_manager().update_all(st);
    d = true;
    // Posted after the flag is set, so the woken loop finds it true.
    wv::ui::post([] {});  // wakes the loop below
  };
  auto task = async::spawn(rt, pass(state, done));
  wv::testing::pump_until([&] { return done.load(); });
  (void)task.wait();
  // Log lines still waiting to be written must reach the file before it is read.
  plog::flush();
  EXPECT_EQ(top_label(*windows["mm-a"]), "mm-a/1");
  EXPECT_EQ(top_label(*windows["mm-b"]), "mm-b/0");
  EXPECT_EQ(top_label(*windows["mm-c"]), "mm-c/1");
  const std::string log = testing::read_file(dir.path / "log.txt");
  EXPECT_NE(log.find("failed to update menu for window mm-b: no menu for mm-b"), std::string::npos) << log;
  EXPECT_EQ(log.find("window mm-a"), std::string::npos) << log;

  // Each window must be fully destroyed before the labels are checked, since its entry goes with
  // it.
  for (auto& [label, w] : windows) testing::destroy_and_wait(w);
  for (const auto& label : menu_manager().labels()) EXPECT_FALSE(label.starts_with("mm-")) << label;
  // Logging leaves the file before the temporary folder is removed.
  plog::log_to_console(plog::Level::Info);
}

}  // namespace
}  // namespace avelin::shell
