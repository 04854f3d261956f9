#include "util/fs_watcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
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

// An editor's save in two steps (a temporary file renamed over the old one) and a second save
// right after: one call, made once the folder is quiet, which sees the final content.
TEST(FolderWatcher, ASaveInStepsIsOneCallThatSeesTheFinalFile) {
  std::string t = (fs::temp_directory_path() / "watch-save-XXXXXX").native();
  ASSERT_TRUE(mkdtemp(t.data()));
  fs::path dir = t;
  std::ofstream(dir / "x.css") << "old";
  Counter c;
  std::vector<std::string> seen;
  auto w = FolderWatcher::watch(dir, std::chrono::milliseconds(400), [&] {
    std::ifstream in(dir / "x.css");
    seen.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    c.hit();
  });
  ASSERT_TRUE(w) << w.error().to_string();
  std::ofstream(dir / ".x.css.tmp") << "middle";
  fs::rename(dir / ".x.css.tmp", dir / "x.css");
  std::ofstream(dir / ".x.css.tmp") << "new";
  fs::rename(dir / ".x.css.tmp", dir / "x.css");
  c.wait_for_at_least(1);
  // A later change of its own shows that the saves gave no second call.
  std::ofstream(dir / "other.css") << "";
  EXPECT_EQ(c.wait_for_at_least(2), 2);
  w->reset();
  EXPECT_EQ(seen[0], "new");
  fs::remove_all(dir);
}

TEST(FolderWatcher, AMissingFolderIsAnError) {
  auto w = FolderWatcher::watch("/nonexistent/locales", std::chrono::milliseconds(10), [] {});
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().to_string().find("/nonexistent/locales"), std::string::npos);
}

}  // namespace
}  // namespace avelin::shell
