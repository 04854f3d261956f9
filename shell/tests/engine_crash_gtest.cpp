// The main window's engine process crashing under a running program: the window does not
// stay frozen on its last picture; its page loads again and answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "support/program.hpp"

using namespace avelin::shell::testing;

namespace {

size_t crash_count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(EngineCrash, TheMainPageLoadsAgainAfterItsEngineProcessCrashed) {
  auto f = Folders::make("engine-crash");
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  ASSERT_TRUE(welcome_drawn(f)) << read_file(f.log_file());
  std::set<int> engines;
  // Linux cuts a process's comm name to 15 characters, hence "WebKitWebProces" without its end;
  // the file also ends in a newline, which a plain comparison would trip over.
  for (int pid : descendants(p.pid()))
    if (read_file("/proc/" + std::to_string(pid) + "/comm").starts_with("WebKitWebProces")) engines.insert(pid);
  ASSERT_FALSE(engines.empty());
  for (int pid : engines) ::kill(pid, SIGKILL);

  // The first such line came from the start, so a second one means the page has loaded again. A
  // program that exits ends the wait early, and the next check then reports it.
  ASSERT_TRUE(eventually([&] { return crash_count(read_file(f.log_file()), "ui_frontend_ready took") >= 2 || !p.running(); }))
      << read_file(f.log_file());
  ASSERT_TRUE(p.running()) << p.err();
  EXPECT_TRUE(welcome_drawn(f)) << read_file(f.log_file());
  // Ties the second load to the crash handling, not to some other reload.
  EXPECT_NE(read_file(f.log_file()).find("the engine process of the view main crashed, loading its page again"),
            std::string::npos)
      << read_file(f.log_file());
  screenshot("engine-crash-reloaded-light");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
