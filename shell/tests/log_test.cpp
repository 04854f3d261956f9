// The shell's log file: rotation at start, the line form, the per-target levels, finding the
// current file and the start-up timing lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "log_setup.hpp"
#include "state/app.hpp"
#include "support/temp_dir.hpp"

using namespace avelin;
using namespace avelin::shell;
namespace fs = std::filesystem;
using avelin::shell::testing::TempDir;

namespace {

void write(const fs::path& p, size_t size) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(size, 'x');
}

TEST(ShellLog, RotatesOnlyAboveTheMaximumAndDeletesNothing) {
  TempDir d{"avelin-shell-log"};
  auto file = d.path / "avelin-korvel.log";
  auto now = std::chrono::system_clock::now();
  write(file, kMaxLogFileSize);
  ASSERT_TRUE(rotate_log_file(file, now));
  EXPECT_TRUE(fs::exists(file));  // exactly the maximum stays
  write(file, kMaxLogFileSize + 1);
  ASSERT_TRUE(rotate_log_file(file, now));
  EXPECT_FALSE(fs::exists(file));
  size_t moved = 0;
  fs::path moved_name;
  for (auto& e : fs::directory_iterator(d.path)) ++moved, moved_name = e.path();
  EXPECT_EQ(moved, 1u);
  EXPECT_TRUE(moved_name.filename().string().starts_with("avelin-korvel_"));
  EXPECT_EQ(moved_name.extension(), ".log");
  EXPECT_EQ(moved_name.filename().string().size(), std::string("avelin-korvel_2025-12-23_13-12-06.log").size());
  // A second rotation in the same second keeps the first moved file as ".bak".
  write(file, kMaxLogFileSize + 1);
  ASSERT_TRUE(rotate_log_file(file, now));
  EXPECT_TRUE(fs::exists(fs::path(moved_name.string() + ".bak")));
  EXPECT_TRUE(fs::exists(moved_name));
}

TEST(ShellLog, LineForm) {
  auto line = format_log_line(std::chrono::system_clock::now(), plog::Level::Info, "avelin_korvel_lib::state::app",
                              "setup done took 5μs");
  std::regex re(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[avelin_korvel_lib::state::app\] setup done took 5μs$)");
  EXPECT_TRUE(std::regex_match(line, re)) << line;
  EXPECT_NE(format_log_line({}, plog::Level::Warn, "t", "x").find("[WARN][t] x"), std::string::npos);
  // bytes that are no UTF-8 (a Latin-1 file name) become replacement characters
  EXPECT_TRUE(format_log_line({}, plog::Level::Info, "t", "caf\xe9.xdc").ends_with("] caf\xef\xbf\xbd.xdc"));
  // control bytes (a NUL of a request, a forged second entry) are escaped
  EXPECT_TRUE(format_log_line({}, plog::Level::Info, "t", std::string_view("a\0b\n[x][ERROR] c\x7f\t", 18))
                  .ends_with("] a\\x00b\\x0a[x][ERROR] c\\x7f\\x09"));
}

TEST(ShellLog, LibraryTargetsHeldAtWarn) {
  EXPECT_EQ(level_for_target("avelin::imap", plog::Level::Debug), plog::Level::Warn);
  EXPECT_EQ(level_for_target("avelin::imap::session", plog::Level::Info), plog::Level::Warn);
  EXPECT_EQ(level_for_target("pgp", plog::Level::Info), plog::Level::Warn);
  EXPECT_EQ(level_for_target("avelin::imapx", plog::Level::Debug), plog::Level::Debug);
  EXPECT_EQ(level_for_target("avelin_korvel_lib", plog::Level::Debug), plog::Level::Debug);
  EXPECT_EQ(level_for_target("avelin::smtp", plog::Level::Error), plog::Level::Error);
}

TEST(ShellLog, CurrentLogfileIsTheNewestLogFile) {
  TempDir d{"avelin-shell-log"};
  EXPECT_EQ(AppState::current_logfile(d.path).error().to_string(), "current logfile does not exist");
  write(d.path / "b-older.log", 1);
  write(d.path / "UPPER.LOG", 1);
  write(d.path / "notes.txt", 1);
  // Creation times differ by at least the file system's resolution.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write(d.path / "a-newer.log", 1);
  auto got = AppState::current_logfile(d.path);
  ASSERT_TRUE(got);
  EXPECT_EQ(fs::path(*got).filename(), "a-newer.log");
  // A file created "later than now" (a clock set back) is skipped.
  auto past = AppState::current_logfile(d.path, std::chrono::system_clock::now() - std::chrono::hours(1));
  EXPECT_FALSE(past);
  EXPECT_FALSE(AppState::current_logfile(d.path / "missing"));
}

TEST(ShellLog, DurationLines) {
  auto t0 = std::chrono::system_clock::now();
  EXPECT_EQ(AppState::duration_line("setup done", t0, t0 + std::chrono::microseconds(1234)), "setup done took 1234μs");
  EXPECT_EQ(AppState::duration_line("ui_ready", t0, t0 - std::chrono::seconds(1)), "ui_ready took (error)μs");
}

}  // namespace
