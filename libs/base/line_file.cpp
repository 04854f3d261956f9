#include "base/line_file.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/log.hpp"

namespace avelin::plog {

namespace {

// What a holding thread has kept, for the crash handler, which may read it only through
// atomics: the thread sets the size to 0 before its text moves.
struct CrashSlot {
  std::atomic<pthread_t> owner{0};
  std::atomic<int> fd{-1};
  std::atomic<const char*> data{nullptr};
  std::atomic<size_t> size{0};
};
// Threads holding lines at once (the account runtimes' workers); a thread that finds none
// free holds its lines without the crash write.
CrashSlot g_slots[32];

thread_local int t_holds = 0;
thread_local CrashSlot* t_slot = nullptr;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[NSIG];

void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk, say: the log gives way, the work goes on
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void on_crash(int sig, siginfo_t* info, void* context) {
  const pthread_t self = pthread_self();
  for (CrashSlot& s : g_slots) {
    if (s.owner.load(std::memory_order_acquire) != self) continue;
    const size_t size = s.size.exchange(0, std::memory_order_acq_rel);
    const char* data = s.data.load(std::memory_order_acquire);
    const int fd = s.fd.load(std::memory_order_acquire);
    if (size > 0 && data && fd >= 0) write_all(fd, data, size);
  }
  // Whatever handled the signal before goes on as it would have (a sanitizer's report).
  const struct sigaction& previous = g_previous[sig];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) return previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    return previous.sa_handler(sig);
  }
  // The default: the process ends by the signal once this returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_crash_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals) ::sigaction(sig, &action, &g_previous[sig]);
  });
}

}  // namespace

HoldLines::HoldLines() {
  if (t_holds++ > 0) return;
  const pthread_t self = pthread_self();
  for (CrashSlot& s : g_slots) {
    pthread_t free = 0;
    if (s.owner.compare_exchange_strong(free, self, std::memory_order_acq_rel)) {
      t_slot = &s;
      break;
    }
  }
}

HoldLines::~HoldLines() {
  if (--t_holds > 0) return;
  flush();  // each sink's flush writes what this thread kept
  if (CrashSlot* s = std::exchange(t_slot, nullptr)) {
    s->size.store(0, std::memory_order_release);
    s->data.store(nullptr, std::memory_order_release);
    s->owner.store(0, std::memory_order_release);
  }
}

LineFile::LineFile(int fd) : fd_(fd) { install_crash_handler(); }

LineFile::~LineFile() {
  for (CrashSlot& s : g_slots)
    if (s.fd.load(std::memory_order_acquire) == fd_) s.size.store(0, std::memory_order_release);
  for (auto& [thread, kept] : held_) write_all(fd_, kept.data(), kept.size());
  if (fd_ >= 0) ::close(fd_);
}

void LineFile::write_line(std::string_view line) {
  if (t_holds == 0) {
    write_all(fd_, line.data(), line.size());
    return;
  }
  std::string& kept = held_[std::this_thread::get_id()];
  if (t_slot) t_slot->size.store(0, std::memory_order_release);  // the text may move
  kept.append(line);
  if (t_slot) {
    t_slot->fd.store(fd_, std::memory_order_release);
    t_slot->data.store(kept.data(), std::memory_order_release);
    t_slot->size.store(kept.size(), std::memory_order_release);
  }
}

void LineFile::write_held() {
  auto it = held_.find(std::this_thread::get_id());
  if (it == held_.end()) return;
  if (t_slot && t_slot->data.load(std::memory_order_acquire) == it->second.data())
    t_slot->size.store(0, std::memory_order_release);
  write_all(fd_, it->second.data(), it->second.size());
  held_.erase(it);
}

}  // namespace avelin::plog
