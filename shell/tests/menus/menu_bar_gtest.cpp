// The main window with its menu bar in the real program, light and dark (PNG).
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/program.hpp"

using namespace avelin::shell::testing;

namespace {

TEST(ShellMenuBar, MainWindowLightAndDark) {
  for (std::string variant : {"light", "dark"}) {
    SCOPED_TRACE(variant);
    auto f = Folders::make("menubar-" + variant);
    std::map<std::string, std::string> env;
    if (variant == "dark") env["GTK_THEME"] = "Adwaita:dark";
    Program p(f, {}, env);
    ASSERT_TRUE(frontend_ready(f, p)) << p.err();
    bool drawn = eventually(
        [&] {
          try {
            auto v = page_eval(f, "return document.body.innerText.includes('Welcome')");
            return v.is_bool() && v.as_bool();
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(drawn);
    std::string log = read_file(f.log_file());
    EXPECT_EQ(log.find("failed to update menu"), std::string::npos) << log;
    // Without a notification server the in-memory manager serves, with one error line.
    EXPECT_NE(log.find("falling back to mock notifification manager"), std::string::npos) << log;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the frame being painted
    EXPECT_FALSE(screenshot("main-window-menu-" + variant).empty());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
  }
}

}  // namespace
