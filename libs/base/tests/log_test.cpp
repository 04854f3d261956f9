#include "base/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/line_file.hpp"
#include "base/log_sinks.hpp"

namespace avelin::plog {
namespace {

TEST(Log, LocationsAreRelativeToTheTree) {
  auto here = std::source_location::current();
  EXPECT_EQ(source_path(here), "libs/base/tests/log_test.cpp");
  EXPECT_EQ(location_prefix(here), "libs/base/tests/log_test.cpp:" + std::to_string(here.line()) + ": ");
  EXPECT_EQ(target_of(here), "base::tests");
}

TEST(Log, FileIsPrivateAndReceivesRecords) {
  auto path = std::filesystem::temp_directory_path() / ("avelin-log-" + std::to_string(::getpid()));
  ASSERT_TRUE(log_to_file(path, Level::Info, false).has_value());
  write(Level::Debug, "avelin::test", "dropped");
  write(Level::Warn, "avelin::test", "kept", 7);
  flush();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream f(path);
  std::string all((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(all.find("dropped"), std::string::npos);
  EXPECT_NE(all.find("avelin::test: account_id=7 kept"), std::string::npos) << all;
  log_to_console(Level::Info);
  std::filesystem::remove(path);
}

// Keeps the payloads it receives; and checks, for a range of times, that the logger's
// line format gives the bytes of the pattern the log files have always had.
class KeepingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit KeepingSink(bool compare_formats = false) : compare_formats_(compare_formats) {}
  std::vector<std::string> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  std::vector<std::string> mismatches;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    payloads_.emplace_back(msg.payload.data(), msg.payload.size());
    if (!compare_formats_) return;
    spdlog::pattern_formatter pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v",
                                      spdlog::pattern_time_type::utc);
    using namespace std::chrono;
    // Near the epoch, a leap day, the last microsecond of a year and the next one, a
    // microsecond apart in one second, then the same second again after another.
    const int64_t micros[] = {1'000007,
                              951782400'000000 + 5,
                              946684799'999999,
                              946684800'000000,
                              946684800'000001,
                              1767225600'123456,
                              946684800'000002};
    for (int64_t us : micros) {
      spdlog::details::log_msg m = msg;
      m.time = spdlog::log_clock::time_point(duration_cast<spdlog::log_clock::duration>(microseconds(us)));
      spdlog::memory_buf_t ours, theirs;
      formatter_->format(m, ours);
      const size_t ours_start = m.color_range_start, ours_end = m.color_range_end;
      pattern.format(m, theirs);
      if (fmt::to_string(ours) != fmt::to_string(theirs) || ours_start != m.color_range_start ||
          ours_end != m.color_range_end)
        mismatches.push_back(fmt::to_string(ours) + " / " + fmt::to_string(theirs));
    }
  }
  void flush_() override {}

 private:
  bool compare_formats_;
  std::vector<std::string> payloads_;
};

TEST(Log, LinesKeepThePatternOfTheLogFiles) {
  auto sink = std::make_shared<KeepingSink>(true);
  install_sinks({sink}, Level::Trace);
  write(Level::Trace, "avelin::a", "trace");
  write(Level::Debug, "avelin::a", "debug", 0);
  write(Level::Info, "korvel", "");
  write(Level::Warn, "pgp", "warn", 4294967295u);
  write(Level::Error, "avelin::a", std::string(1000, 'x'), 12);
  log_to_console(Level::Info);
  EXPECT_EQ(sink->payloads(),
            (std::vector<std::string>{"avelin::a: trace", "avelin::a: account_id=0 debug",
                                      "korvel: ", "pgp: account_id=4294967295 warn",
                                      "avelin::a: account_id=12 " + std::string(1000, 'x')}));
  EXPECT_EQ(sink->mismatches, std::vector<std::string>{});
}

// Threads write without the logger's lock: one that has written before must reach the
// logger installed since, and what it wrote to the one before must be in that one's file
// once the new one is in place, though the thread still holds the old one.
TEST(Log, ThreadsThatLoggedBeforeReachTheNewLogger) {
  auto path = std::filesystem::temp_directory_path() / ("avelin-log-swap-" + std::to_string(::getpid()));
  ASSERT_TRUE(log_to_file(path, Level::Info, false).has_value());
  std::promise<void> wrote_first, installed, wrote_second;
  std::thread t([&] {
    write(Level::Info, "avelin::test", "first");
    wrote_first.set_value();
    installed.get_future().wait();
    write(Level::Info, "avelin::test", "second");
    wrote_second.set_value();
  });
  wrote_first.get_future().wait();
  auto sink = std::make_shared<KeepingSink>();
  install_sinks({sink}, Level::Info);
  std::ifstream f(path);
  std::string all((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(all.find("avelin::test: first\n"), std::string::npos) << all;
  installed.set_value();
  wrote_second.get_future().wait();
  EXPECT_EQ(sink->payloads(), std::vector<std::string>{"avelin::test: second"});
  t.join();
  log_to_console(Level::Info);
  std::filesystem::remove(path);
}

// Loggers replaced over and over while threads write: every line reaches one of them, once
// and whole.
TEST(Log, LinesSurviveLoggersReplacedWhileThreadsWrite) {
  constexpr int kThreads = 4, kLines = 3000;
  std::vector<std::shared_ptr<KeepingSink>> sinks{std::make_shared<KeepingSink>()};
  install_sinks({sinks.back()}, Level::Info);
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < kLines; ++k)
        write(Level::Info, "avelin::t" + std::to_string(i), "line " + std::to_string(k), i);
      --running;
    });
  // At least a few replacements, and more for as long as the threads write.
  for (int n = 0; n < 20 || running > 0; ++n) {
    sinks.push_back(std::make_shared<KeepingSink>());
    install_sinks({sinks.back()}, Level::Info);
  }
  for (auto& t : threads) t.join();
  log_to_console(Level::Info);
  std::multiset<std::string> got;
  for (auto& s : sinks)
    for (auto& p : s->payloads()) got.insert(p);
  std::multiset<std::string> want;
  for (int i = 0; i < kThreads; ++i)
    for (int k = 0; k < kLines; ++k)
      want.insert("avelin::t" + std::to_string(i) + ": account_id=" + std::to_string(i) + " line " +
                  std::to_string(k));
  EXPECT_TRUE(got == want) << got.size() << " lines of " << want.size();
}

// The program's file sink: a line a write, a held thread's lines in one.
class LineFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LineFileSink(const std::filesystem::path& path)
      : file_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    file_.write_line(std::string(msg.payload.data(), msg.payload.size()) + "\n");
  }
  void flush_() override { file_.write_held(); }

 private:
  LineFile file_;
};

std::string read_all(const std::filesystem::path& path) {
  std::ifstream f(path);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Lines held on one thread reach the file in one go when the outermost hold ends, in their
// order; another thread's lines go out at once meanwhile.
TEST(Log, HeldLinesGoOutTogetherWhenTheHoldEnds) {
  auto path = std::filesystem::temp_directory_path() / ("avelin-log-held-" + std::to_string(::getpid()));
  install_sinks({std::make_shared<LineFileSink>(path)}, Level::Info);
  write(Level::Info, "t", "before");
  {
    HoldLines outer;
    write(Level::Info, "t", "one");
    {
      HoldLines inner;
      write(Level::Warn, "t", "two");
    }
    std::thread([] { write(Level::Info, "t", "elsewhere"); }).join();
    EXPECT_EQ(read_all(path), "t: before\nt: elsewhere\n");
    write(Level::Info, "t", "three");
  }
  EXPECT_EQ(read_all(path), "t: before\nt: elsewhere\nt: one\nt: two\nt: three\n");
  write(Level::Info, "t", "after");
  EXPECT_EQ(read_all(path), "t: before\nt: elsewhere\nt: one\nt: two\nt: three\nt: after\n");
  log_to_console(Level::Info);
  std::filesystem::remove(path);
}

// What a thread holds is written when it crashes, before the process ends by the signal as it
// would have.
TEST(LogDeathTest, HeldLinesAreWrittenAtACrash) {
  auto path = std::filesystem::temp_directory_path() / ("avelin-log-crash-" + std::to_string(::getpid()));
  EXPECT_EXIT(
      {
        install_sinks({std::make_shared<LineFileSink>(path)}, Level::Info);
        HoldLines held;
        write(Level::Info, "t", "the last step before the crash");
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(read_all(path), "t: the last step before the crash\n");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace avelin::plog
