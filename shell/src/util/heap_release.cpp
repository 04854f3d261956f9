#include "util/heap_release.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace avelin::shell {

namespace {

struct HeapTrimmer {
  std::mutex mu;
  std::condition_variable wake;
  bool wanted = false;
  std::atomic<size_t> done{0};

  HeapTrimmer() {
    // Lives as long as the process; it waits on the condition between requests.
    std::thread([this] { run(); }).detach();
  }

  void ask() {
    {
      std::lock_guard lk(mu);
      if (wanted) return;
      wanted = true;
    }
    wake.notify_one();
  }

  [[noreturn]] void run() {
    for (;;) {
      {
        std::unique_lock lk(mu);
        wake.wait(lk, [this] { return wanted; });
      }
      // The replies of one opening come together: one trim after them all.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      {
        std::lock_guard lk(mu);
        wanted = false;
      }
      malloc_trim(0);
      done.fetch_add(1);
    }
  }
};

HeapTrimmer& heap_trimmer() {
  static auto* t = new HeapTrimmer();  // never destroyed: its thread may run at exit
  return *t;
}

}  // namespace

void release_heap_after(size_t bytes) {
  if (bytes >= kLargeReplyBytes) heap_trimmer().ask();
}

size_t heap_trims_done() { return heap_trimmer().done.load(); }

}  // namespace avelin::shell
