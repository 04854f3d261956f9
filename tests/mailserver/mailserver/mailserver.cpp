/*
 * Controls the mail servers through a Python script run as a child process: its start command
 * prints the instance's folder, whose env.json fills the public fields, and add-user answers with
 * the new user as JSON. Delivered messages are read straight from the Maildir files, without a
 * mail protocol. The fixture holds one instance in a static pointer, started before a suite's
 * first test, checked before each test and released after the last.
 */
#include "mailserver/mailserver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

namespace avelin::mailserver {

namespace fs = std::filesystem;
namespace json = boost::json;

std::filesystem::path script_path() {
  return AVELIN_MAILSERVER_SCRIPT;
}

// argv must hold at least the program's name, which execvp looks up in PATH. The call blocks until
// both output pipes are closed at every writing end and the child has exited, so a background
// process that inherits them prolongs it.
Result<std::string> run_program(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  // Built before fork, since a child forked from a process with several threads may only make
  // async-signal-safe calls until exec. The pointers refer to argv's strings.
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // dup2 clears close-on-exec on the copy, so descriptors 0 to 2 survive exec while the original
    // pipe ends close.
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent; the parent reports code 127 as a failure.
    _exit(127);
  }
  // The parent's writing ends must go, or read would never report the end of the output.
  close(out[1]);
  close(err[1]);
  std::string so, se;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    // Both pipes are drained together, because a child blocked on a full stderr pipe would never
    // finish its stdout.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? so : se).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe keeps its slot in the array.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as failed too, as WIFEXITED is false for it.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    while (!se.empty() && (se.back() == '\n' || se.back() == '\r'))
      se.pop_back();
    return fail(argv[0] + " " + (argv.size() > 1 ? argv[1] : std::string()) + " failed: " + se);
  }
  return so;
}

namespace {

Result<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Throws when a key is absent or has the wrong type, so callers keep it inside their try block.
User user_from(const json::value& v) {
  const auto& o = v.as_object();
  return User{
      json::value_to<std::string>(o.at("name")), json::value_to<std::string>(o.at("address")),
      json::value_to<std::string>(o.at("login")), json::value_to<std::string>(o.at("password"))};
}

uint16_t port_of(const json::object& ports, const char* name) {
  return static_cast<uint16_t>(ports.at(name).to_number<int64_t>());
}

}  // namespace

Result<std::unique_ptr<MailServer>> MailServer::start() {
  if (geteuid() != 0) return fail("the loopback mail servers need root");
  AV_TRY(auto out, run_program({"python3", script_path().string(), "start", "--watch-pid",
                                std::to_string(getpid())}));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  std::unique_ptr<MailServer> s(new MailServer());
  // The script's output, without its line end, is the folder that the later commands take as an
  // argument.
  s->dir = out;
  // Set before env.json is read: if anything below fails, destroying s still stops the servers
  // that are already running.
  s->running_ = true;
  AV_TRY(auto text, read_file(s->dir / "env.json"));
  try {
    auto env = json::parse(text).as_object();
    s->ca_file = json::value_to<std::string>(env.at("ca_file"));
    s->host = json::value_to<std::string>(env.at("host"));
    s->imap_basic_host = json::value_to<std::string>(env.at("imap_basic_host"));
    s->domain = json::value_to<std::string>(env.at("domain"));
    s->hostname = json::value_to<std::string>(env.at("hostname"));
    const auto& p = env.at("ports").as_object();
    // Positional initialisation: the order must match the declaration order of Ports.
    s->ports = Ports{port_of(p, "imap"),        port_of(p, "imaps"),      port_of(p, "imap_basic"),
                     port_of(p, "lmtp"),        port_of(p, "sasl"),       port_of(p, "submission"),
                     port_of(p, "submissions"), port_of(p, "smtp_plain"), port_of(p, "smtp_relay")};
    for (const auto& u : env.at("users").as_array())
      s->users.push_back(user_from(u));
    for (const auto& [addr, code] : env.at("refused_recipients").as_object()) {
      std::string a(addr);
      // The part before the @ decides which field receives the address; other addresses are
      // ignored.
      if (a.starts_with("rejected@")) s->rejected_recipient = a;
      if (a.starts_with("deferred@")) s->deferred_recipient = a;
      if (a.starts_with("unavailable@")) s->unavailable_recipient = a;
    }
  } catch (const std::exception& e) {
    return fail(std::string("bad env.json of the mail servers: ") + e.what());
  }
  return s;
}

// An error cannot be returned from here and is dropped; call stop() first to see it.
MailServer::~MailServer() {
  (void)stop();
}

Result<void> MailServer::stop() {
  if (!running_) return ok();
  // Cleared before the script runs, so a second call, including the destructor's, returns ok and a
  // failed stop is not repeated.
  running_ = false;
  AV_CHECK(run_program({"python3", script_path().string(), "stop", dir.string()}));
  return ok();
}

Result<User> MailServer::add_user(std::string_view name, std::optional<std::string> password,
                                  std::optional<std::string> storage) {
  std::vector<std::string> argv{"python3", script_path().string(), "add-user", dir.string(),
                                std::string(name)};
  if (password) argv.push_back(*password);
  if (storage) {
    argv.push_back("--storage");
    argv.push_back(*storage);
  }
  AV_TRY(auto out, run_program(argv));
  try {
    // Growing the vector can move its elements, so references obtained earlier from user() may
    // dangle after this call. The password stored is the one in the answer, which covers a call
    // without one.
    users.push_back(user_from(json::parse(out)));
  } catch (const std::exception& e) {
    return fail(std::string("bad answer of add-user: ") + e.what());
  }
  return users.back();
}

const User& MailServer::user(std::string_view name) const {
  for (const auto& u : users)
    if (u.name == name || u.address == name) return u;
  ADD_FAILURE() << "no test user " << name;
  // There is no user to return a reference to, so the process ends here, after the failure has
  // named the missing user.
  std::abort();
}

std::vector<std::string> MailServer::messages(const User& user, std::string_view folder) const {
  fs::path maildir = dir / "mail" / user.address / "Maildir";
  // Subfolders are directories beside new and cur with a leading dot: "Sent" is Maildir/.Sent.
  if (folder != "INBOX") maildir /= "." + std::string(folder);
  std::vector<fs::path> files;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    // With ec, a missing directory yields an empty range instead of an exception, so a folder not
    // created yet has no messages.
    for (const auto& e : fs::directory_iterator(maildir / sub, ec))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  // Maildir names begin with the delivery time in seconds and microseconds ("T.MU...").
  auto key = [](const fs::path& p) {
    // "1700000000.M52P7.host" gives (1700000000, 52); without an M the microseconds are 0. Numbers
    // are compared because as text M123456 would sort before M52.
    std::string n = p.filename().string();
    auto dot = n.find('.');
    long long secs = std::atoll(n.substr(0, dot).c_str());
    long long usec = 0;
    auto m = n.find('M', dot);
    if (m != std::string::npos) usec = std::atoll(n.c_str() + m + 1);
    return std::pair(secs, usec);
  };
  std::sort(files.begin(), files.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
  std::vector<std::string> out;
  for (const auto& f : files)
    if (auto t = read_file(f)) out.push_back(std::move(*t));
  return out;
}

std::vector<std::string> MailServer::wait_for_messages(const User& user, size_t count,
                                                       std::chrono::milliseconds timeout,
                                                       std::string_view folder) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto m = messages(user, folder);
    // The folder is read before the clock is checked, so even a zero timeout gets one look.
    // Callers must check the size of the result.
    if (m.size() >= count || std::chrono::steady_clock::now() >= deadline) return m;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::unique_ptr<MailServer> MailServerTest::server_;
std::string MailServerTest::start_error_;

void MailServerTest::SetUpTestSuite() {
  start_error_.clear();
  if (geteuid() != 0) {
    // SetUp compares against this exact text to skip the tests; any other start error makes them
    // fail.
    start_error_ = "not root";
    return;
  }
  auto s = MailServer::start();
  if (s) {
    server_ = std::move(*s);
  } else {
    start_error_ = s.error().to_string();
  }
}

void MailServerTest::TearDownTestSuite() {
  if (server_) {
    if (auto r = server_->stop(); !r) ADD_FAILURE() << r.error().to_string();
    // stop() has already run, so the destructor has nothing left to do. The empty pointer lets the
    // next suite start its own instance.
    server_.reset();
  }
}

void MailServerTest::SetUp() {
  if (start_error_ == "not root") GTEST_SKIP() << "the loopback mail servers need root";
  ASSERT_TRUE(server_) << "mail servers did not start: " << start_error_;
}

void MailServerTest::TearDown() {
  if (!server_ || !HasFailure()) return;
  for (const char* name : {"postfix.log", "dovecot.log"}) {
    std::ifstream in(server_->dir / "log" / name);
    std::deque<std::string> tail;
    for (std::string line; std::getline(in, line);) {
      tail.push_back(std::move(line));
      // Keeps no more than the last 40 lines in memory, however long the log is. A log that cannot
      // be opened prints just its heading.
      if (tail.size() > 40) tail.pop_front();
    }
    std::fprintf(stderr, "--- the last lines of %s ---\n", name);
    for (const auto& line : tail) std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace avelin::mailserver
