/*
 * Makes the first start the owner of a folder and lets later starts hand it their arguments.
 * acquire tries a file lock: the winner binds the Unix socket and gets a SingleInstance, while a
 * loser connects, sends one JSON line and waits for "ok". serve runs a thread that polls the
 * listener, a wake pipe and the connected clients, and passes each decoded launch to the callback.
 * The lock, not the socket file, decides who is first.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace avelin::shell {
namespace json = boost::json;

namespace {

// The limit for text without a newline, 1 MiB. It is tested after a piece of up to 4096 bytes was
// added, so a buffer can exceed it by one piece before the client is given up.
constexpr size_t kMaxLine = 1 << 20;
// A launch sends its line as soon as it is connected: a client gets this long for it, and
// this many are served at once.
constexpr auto kClientLimit = std::chrono::seconds(3);
constexpr size_t kMaxClients = 64;

std::string errno_text() { return std::strerror(errno); }

Result<sockaddr_un> address(const std::filesystem::path& socket) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // With >= one byte stays free for the closing zero, which the zeroed struct supplies. On Linux
  // sun_path has 108 bytes, so 107 is the longest path accepted.
  if (socket.native().size() >= sizeof a.sun_path) return fail("socket path too long: " + socket.string());
  std::memcpy(a.sun_path, socket.c_str(), socket.native().size());
  return a;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
    // process. send may take just a part, hence the loop.
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(size_t(n));
  }
  return true;
}

// One line, bounded, within `timeout_ms` in all.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string out;
  // The deadline is fixed once and poll gets what is left of it, so data arriving in small pieces
  // does not extend the wait.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed before a newline came; the partial line is discarded.
    if (n <= 0) return std::nullopt;
    out.append(buf, size_t(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    if (out.size() > kMaxLine) return std::nullopt;
  }
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& l) {
  json::array args;
  for (const auto& a : l.args) args.emplace_back(a);
  // JSON escapes newlines inside strings, so the one added here is the only raw newline and marks
  // the end of the record.
  return json::serialize(json::object{{"args", std::move(args)}, {"cwd", l.cwd}}) + "\n";
}

Result<SecondLaunch> decode_second_launch(std::string_view line) {
  boost::system::error_code ec;
  json::value v = json::parse(line, ec);
  if (ec || !v.is_object()) return fail("not a launch record");
  const auto& o = v.get_object();
  const auto* args = o.if_contains("args");
  const auto* cwd = o.if_contains("cwd");
  // Other keys are ignored and an empty args array is accepted, but one element that is no string
  // refuses the whole record.
  if (!args || !args->is_array() || !cwd || !cwd->is_string()) return fail("not a launch record");
  SecondLaunch l;
  for (const auto& a : args->get_array()) {
    if (!a.is_string()) return fail("not a launch record");
    l.args.emplace_back(a.get_string());
  }
  l.cwd = cwd->get_string();
  return l;
}

Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  // Makes the last component only, so the parent must exist. A folder that is already there goes
  // on to the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create " + folder.string() + ": " + errno_text());
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return fail("cannot inspect " + folder.string() + ": " + errno_text());
  if (!S_ISDIR(st.st_mode)) return fail(folder.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(folder.string() + " belongs to another user");
  // The mask picks the group and other bits: 0755 gives 055 and is tightened, 0700 gives 0 and is
  // left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return fail("cannot make " + folder.string() + " private: " + errno_text());
  return ok();
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_(std::move(socket)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

SingleInstance::~SingleInstance() {
  // The byte ends the thread's poll loop, and the join must precede the closes because the thread
  // uses these descriptors. The socket file is removed while the lock is still held, so it cannot
  // be a successor's. Do not destroy the object from inside on_launch: the thread would join
  // itself.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::unlink(socket_.c_str());
  for (int fd : {listen_fd_, lock_fd_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const std::filesystem::path& folder, const SecondLaunch& launch,
                                                        std::unique_ptr<SingleInstance>& out) {
  AV_CHECK(ensure_private_folder(folder));
  auto lock_path = folder / "instance.lock";
  auto socket = folder / "instance.sock";
  AV_TRY(auto addr, address(socket));
  // The file is left in place for good: if it were removed, a later start could lock a new file of
  // the same name while the old lock is still held. O_CLOEXEC matters because a program started
  // from here would otherwise inherit the descriptor and keep the lock alive.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail("cannot open " + lock_path.string() + ": " + errno_text());
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    // First: whatever socket is there is left by a run that ended.
    ::unlink(socket.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ::close(lock_fd), fail("cannot make a socket: " + errno_text());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      // Taken before the closes, which may change errno.
      std::string e = errno_text();
      ::close(fd), ::close(lock_fd);
      return fail("cannot listen on " + socket.string() + ": " + e);
    }
    // From here the object owns both descriptors. The constructor is private, which rules out
    // make_unique.
    out.reset(new SingleInstance(lock_fd, fd, socket));
    return Outcome::First;
  }
  ::close(lock_fd);
  // Another start holds the lock; it may not listen yet, so try for a while.
  std::string msg = encode_second_launch(launch);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string last = "no answer";
  while (std::chrono::steady_clock::now() < until) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("cannot make a socket: " + errno_text());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = write_all(fd, msg);
      // The answer comes after the other side's callback has returned, so it gets 20 seconds of
      // its own on top of those for connecting. Once connected there is no retry, as that could
      // deliver the same launch twice.
      auto ack = sent ? read_line(fd, 20000) : std::nullopt;
      ::close(fd);
      if (ack && *ack == "ok") return Outcome::Forwarded;
      return fail("the running instance did not take the launch");
    }
    last = errno_text();
    ::close(fd);
    ::usleep(50'000);
  }
  return fail("cannot reach the running instance: " + last);
}

void SingleInstance::serve(std::function<void(SecondLaunch)> on_launch) {
  // Call serve once: assigning to a thread_ that is still joinable terminates the process.
  thread_ = std::thread([this, on_launch = std::move(on_launch)] {
    // Every client is read on its own, without blocking, each within its own limit: one that
    // connects and says nothing never holds up the next launch.
    struct Client {
      int fd;
      std::chrono::steady_clock::time_point until;
      std::string line;
    };
    std::vector<Client> clients;
    auto drop = [&](size_t i) {
      ::close(clients[i].fd);
      // Erasing shifts the later clients and leaves references to this one dangling, so callers go
      // on to the next client at once.
      clients.erase(clients.begin() + std::ptrdiff_t(i));
    };
    for (;;) {
      // Entry 0 is the listener, entry 1 the wake pipe, and client i sits at i + 2.
      std::vector<pollfd> p{{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      auto now = std::chrono::steady_clock::now();
      auto next = now + std::chrono::hours(1);
      for (const auto& c : clients) {
        p.push_back({c.fd, POLLIN, 0});
        next = std::min(next, c.until);
      }
      const auto left = std::max(next - now, std::chrono::steady_clock::duration::zero());
      // Rounded up: with 0.4 ms left, rounding down would give 0 and poll would spin until the
      // deadline. Without clients there is no deadline to watch, so it waits indefinitely.
      const int wait_ms = clients.empty() ? -1 : int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      // Without a wake pipe its entry has fd -1, which poll passes over.
      int r = ::poll(p.data(), nfds_t(p.size()), wait_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN)) break;
      now = std::chrono::steady_clock::now();
      // Back to front, so that dropping a client keeps the earlier indices.
      for (size_t i = clients.size(); i-- > 0;) {
        Client& c = clients[i];
        const short ev = p[i + 2].revents;
        if (ev == 0) {
          if (now >= c.until) drop(i);
          continue;
        }
        char buf[4096];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
          drop(i);
          continue;
        }
        c.line.append(buf, size_t(n));
        const auto nl = c.line.find('\n');
        if (nl == std::string::npos) {
          if (c.line.size() > kMaxLine || now >= c.until) drop(i);
          continue;
        }
        auto launch = decode_second_launch(std::string_view(c.line).substr(0, nl));
        if (launch) {
          // The callback runs before the "ok", so a sender that reports Forwarded knows it
          // returned. Other clients wait meanwhile. A record that does not decode gets no answer,
          // just a closed connection.
          on_launch(std::move(*launch));
          write_all(c.fd, "ok\n");
        }
        drop(i);
      }
      // Accepting comes after the client loop because a new client has no entry in p yet; added
      // earlier, it would be looked up past the end.
      if (p[0].revents & POLLIN) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        // Only this user's processes may hand over a launch.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
          ::close(fd);
          continue;
        }
        // A bounded number at once: the oldest makes room.
        if (clients.size() >= kMaxClients) drop(0);
        clients.push_back({fd, now + kClientLimit, {}});
      }
    }
    for (const auto& c : clients) ::close(c.fd);
  });
}

}  // namespace avelin::shell
