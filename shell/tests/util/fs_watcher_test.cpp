#include "util/fs_watcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;

struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  void hit() {
    std::lock_guard lk(mu);
    ++n;
    cv.notify_all();
  }
  int wait_for_at_least(int k) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return n >= k; });
    return n;
  }
};

TEST(FolderWatcher, ChangesWithinTheQuietTimeAreOneCall) {
  std::string t = (fs::temp_directory_path() / "watch-test-XXXXXX").native();
  ASSERT_TRUE(mkdtemp(t.data()));
  fs::path dir = t;
  fs::create_directory(dir / "sub");
  Counter c;
  auto w = FolderWatcher::watch(dir, std::chrono::milliseconds(400), [&] { c.hit(); });
  ASSERT_TRUE(w) << w.error().to_string();
  std::ofstream(dir / "de.json") << "{}";
  std::ofstream(dir / "de.json") << "{\"a\": {}}";
  EXPECT_EQ(c.wait_for_at_least(1), 1);
  std::ofstream(dir / "sub" / "x.json") << "{}";  // below the folder counts too
  EXPECT_EQ(c.wait_for_at_least(2), 2);
  w->reset();  // stops the thread
  fs::remove_all(dir);
}

TEST(FolderWatcher, AMissingFolderIsAnError) {
  auto w = FolderWatcher::watch("/nonexistent/locales", std::chrono::milliseconds(10), [] {});
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().to_string().find("/nonexistent/locales"), std::string::npos);
}

}  // namespace
}  // namespace avelin::shell
