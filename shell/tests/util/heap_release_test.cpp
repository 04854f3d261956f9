// Freed heap after a large reply goes back to the system: glibc keeps the freed chunks of a
// worker thread's arena mapped until a trim, which each opening of a long chat piled up.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sanitizers.hpp"
#include "util/heap_release.hpp"

using namespace avelin::shell;

namespace {

// Resident kilobytes of this process.
long heap_release_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(HeapRelease, ALargeReplyTrimsOnceForARunAndHandsTheFreedArenaBack) {
  if (avelin::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator has no arenas to trim";
  // 64 MiB in chunks below the mmap threshold, on a thread of their own (an arena of its
  // own, as a runtime worker's), all but the last freed: the top chunk stays in use, so
  // only a trim's page release gives the rest back.
  std::vector<char*> chunks;
  std::thread([&] {
    for (int i = 0; i < 64 * 16; ++i) {
      char* p = static_cast<char*>(malloc(64 * 1024));
      for (int j = 0; j < 64 * 1024; j += 4096) p[j] = 1;
      chunks.push_back(p);
    }
    for (size_t i = 0; i + 1 < chunks.size(); ++i) free(chunks[i]);
  }).join();
  const long held = heap_release_rss_kib();
  const size_t before = heap_trims_done();
  release_heap_after(kLargeReplyBytes - 1);  // small: no trim
  for (int i = 0; i < 5; ++i) release_heap_after(kLargeReplyBytes);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (heap_trims_done() == before && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(heap_trims_done(), before + 1);
  EXPECT_LT(heap_release_rss_kib(), held - 32 * 1024);
  // the run of five asked for one trim
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(heap_trims_done(), before + 1);
  free(chunks.back());
}

}  // namespace
