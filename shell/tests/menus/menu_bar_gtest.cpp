// The main window with its menu bar in the real program, light and dark (PNG).
#include <gtest/gtest.h>
#include <signal.h>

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
    EXPECT_TRUE(welcome_drawn(f));
    std::string log = read_file(f.log_file());
    EXPECT_EQ(log.find("failed to update menu"), std::string::npos) << log;
    // Without a notification server the in-memory manager serves, with one error line.
    EXPECT_NE(log.find("falling back to mock notifification manager"), std::string::npos) << log;
    EXPECT_FALSE(screenshot("main-window-menu-" + variant).empty());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
  }
}

}  // namespace
