/*
 * Watches a folder tree through inotify and turns a burst of events into one call of a callback.
 * watch() opens the inotify and eventfd descriptors, registers the directories already there and
 * only then starts the thread, so from that point the watch map is used by run() alone and needs
 * no lock. run() polls both descriptors: events set a pending flag, and a poll that times out
 * while it is set makes the call. Destruction wakes the thread through the eventfd and joins it.
 */
#include "util/fs_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {
constexpr uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                             IN_DELETE_SELF | IN_ATTRIB;

Error os_error(const std::string& what, const fs::path& p) {
  return Error(what + " " + p.native() + ": " + std::strerror(errno));
}
}  // namespace

struct FolderWatcher::Impl {
  int inotify = -1;
  int stop = -1;
  std::map<int, fs::path> watches;
  std::thread thread;
  std::chrono::milliseconds debounce{0};
  std::function<void()> changed;

  // The join comes before the closes because run() still polls both descriptors. After a failed
  // watch() there is no thread, and only the descriptors that were opened are closed. Must not run
  // on the watcher's own thread, which cannot join itself.
  ~Impl() {
    if (thread.joinable()) {
      uint64_t one = 1;
      (void)!write(stop, &one, sizeof one);
      thread.join();
    }
    if (inotify >= 0) close(inotify);
    if (stop >= 0) close(stop);
  }

  Result<void> add(const fs::path& dir) {
    int wd = inotify_add_watch(inotify, dir.c_str(), kEvents | IN_ONLYDIR);
    if (wd < 0) return fail(os_error("cannot watch", dir));
    // inotify returns the same descriptor for a directory it already watches, so adding one twice
    // only replaces its path.
    watches[wd] = dir;
    return ok();
  }

  Result<void> add_tree(const fs::path& dir) {
    // Watched before the walk, so a folder created meanwhile still raises an event. Only a failure
    // on this top directory is returned.
    AV_CHECK(add(dir));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) (void)add(it->path());
    return ok();
  }

  void run() {
    bool pending = false;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
      // The wait starts afresh after each batch: with a debounce of 200 ms, events at 0, 150 and
      // 300 ms give one call at about 500 ms.
      int timeout = pending ? int(debounce.count()) : -1;
      int n = poll(fds, 2, timeout);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) return;
      if (n == 0) {  // quiet for the whole debounce time
        pending = false;
        changed();
        continue;
      }
      ssize_t len = read(inotify, buf, sizeof buf);
      if (len <= 0) continue;
      for (char* p = buf; p < buf + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // New folders below are watched too.
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)) && ev->len) {
          auto it = watches.find(ev->wd);
          if (it != watches.end()) (void)add_tree(it->second / ev->name);
        }
        pending = true;
        // Records vary in length; ev->len counts the name with its padding.
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderWatcher::~FolderWatcher() = default;

Result<std::unique_ptr<FolderWatcher>> FolderWatcher::watch(const fs::path& folder, std::chrono::milliseconds debounce,
                                                           std::function<void()> changed) {
  auto impl = std::make_unique<Impl>();
  impl->debounce = debounce;
  impl->changed = std::move(changed);
  impl->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify < 0) return fail(os_error("cannot start watching", folder));
  impl->stop = eventfd(0, EFD_CLOEXEC);
  if (impl->stop < 0) return fail(os_error("cannot start watching", folder));
  AV_CHECK(impl->add_tree(folder));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::make_unique<FolderWatcher>(std::move(impl));
}

}  // namespace avelin::shell
