/*
 * Runs the shell program as a child process on folders of its own and observes it from outside.
 * Folders lays out a private home and XDG tree, Program spawns into it with its output sent to
 * files, and the helpers then learn the program's state by polling its log or by asking over its
 * control socket. page_eval turns a reply without "ok" into an exception, and page_step adds the
 * page, log and error output to that exception. A Program has to go before its Folders, since the
 * last copy of those deletes the tree.
 */
#include "support/program.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace avelin::shell::testing {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  // A file that does not exist reads as empty too, so a log can be polled before the program has
  // created it.
  std::ifstream in(p, std::ios::binary);
  // A file of /proc fails its read once its process has ended ("No such process"), which the
  // stream reports by throwing whatever its mask: such a file reads as empty, as a gone one.
  try {
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

fs::path program_path() {
  const char* p = std::getenv("AVELIN_SHELL_PROGRAM");
  return p ? fs::path(p) : fs::path("build/shell/avelin_test_program");
}

Folders Folders::make(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  Folders f;
  // The process id keeps test processes running side by side apart. Within one process the name
  // must be unique while in use, because the next line deletes whatever is there.
  f.root = fs::path(tmp ? tmp : "/tmp") / ("avelin-shell-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(f.root);
  f.home = f.root / "home";
  f.data = f.root / "data";
  f.config = f.root / "config";
  f.state = f.root / "state";
  f.runtime = f.root / "runtime";
  f.cache = f.root / "cache";
  for (const auto& p : {f.home, f.data, f.config, f.state, f.runtime, f.cache}) fs::create_directories(p);
  fs::permissions(f.runtime, fs::perms::owner_all, fs::perm_options::replace);
  // A shared_ptr runs its deleter even for a null pointer, so this serves as a hook for when the
  // last copy of the Folders goes. The root is captured by value because the object itself is gone
  // by then, and the error code keeps a failed removal from throwing.
  f.cleanup_ = std::shared_ptr<void>(nullptr, [root = f.root](void*) {
    std::error_code ec;
    fs::remove_all(root, ec);
  });
  return f;
}

fs::path Folders::app_data() const { return data / "org.avelin.KorvelDesktop"; }
fs::path Folders::app_config() const { return config / "org.avelin.KorvelDesktop"; }
fs::path Folders::log_file() const { return state / "org.avelin.KorvelDesktop" / "logs" / "avelin-korvel.log"; }

std::map<std::string, std::string> Folders::env() const {
  return {{"HOME", home},        {"XDG_DATA_HOME", data},       {"XDG_CONFIG_HOME", config},
          {"XDG_STATE_HOME", state}, {"XDG_RUNTIME_DIR", runtime}, {"XDG_CACHE_HOME", cache}};
}

Program::Program(const Folders& folders, std::vector<std::string> args, std::map<std::string, std::string> extra,
                 fs::path cwd) {
  static int counter = 0;
  // One number serves both files, so the first program writes out-1.txt and err-1.txt. page_step
  // finds the error output by the "err-" prefix.
  out_ = folders.root / ("out-" + std::to_string(++counter) + ".txt");
  err_ = folders.root / ("err-" + std::to_string(counter) + ".txt");
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Later layers win: the inherited environment, then the folders, then the control socket, and
  // last the test's own `extra`.
  for (auto& [k, v] : folders.env()) env[k] = v;
  env["AVELIN_SHELL_TEST_CONTROL"] = folders.control_socket();
  for (auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> env_text;
  for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // These arrays only point into `env_text`, `prog` and `args`, so none of those may change
  // between here and the spawn.
  std::vector<char*> envp, argv;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = program_path();
  argv.push_back(prog.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // A failed spawn does not throw: running() then gives false and wait() gives -1.
  if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
}

Program::~Program() {
  // A program still running is killed outright, so a test that checks the orderly exit has to
  // signal it and call wait() itself.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

int Program::wait() {
  // A child can be reaped only once, so the result is kept in `status_` and later calls return it.
  // Exit code 2 gives 2, an end by SIGKILL gives 128 + 9 = 137.
  if (!status_ && pid_ > 0) {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  return status_.value_or(-1);
}

bool Program::running() {
  if (status_ || pid_ <= 0) return false;
  int st = 0;
  // WNOHANG gives 0 while the child lives. Once it has ended this call reaps it, so the status
  // must be stored here for a later wait().
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

void Program::signal(int sig) {
  // After reaping, the system may give the pid to another process, so nothing is sent once a
  // status is known.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string Program::out() const { return read_file(out_); }
std::string Program::err() const { return read_file(err_); }

bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last look catches a condition that came true during the final sleep, and means that even a
  // limit of zero checks once. The limit does not interrupt `cond`, so a slow one can overrun it.
  return cond();
}

size_t pages_ready(const Folders& folders) {
  // The mark is counted rather than just found so that a reload can be told from the first load:
  // set_up_mail_account waits for a count of 2.
  const std::string log = read_file(folders.log_file()), mark = "ui_frontend_ready took";
  size_t n = 0;
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
  return n;
}

bool frontend_ready(const Folders& folders, Program& program) {
  // An ended program stops the polling early. The check after it turns that case into false, also
  // when the page had been ready before.
  return eventually([&] {
    return read_file(folders.log_file()).find("ui_frontend_ready took") != std::string::npos || !program.running();
  }) && program.running();
}

bool page_shows(const Folders& folders, const std::string& text, std::chrono::seconds limit) {
  // Serializing the text as JSON makes it a quoted script literal, so quotes and backslashes in it
  // do not break the expression.
  const std::string body = "return document.body.innerText.includes(" + boost::json::serialize(boost::json::value(text)) + ")";
  // The page can still be loading (no answer then); once the text is there it stays.
  bool shown = eventually(
      [&] {
        try {
          auto v = page_eval(folders, body);
          return v.is_bool() && v.as_bool();
        } catch (const std::exception&) {
          return false;
        }
      },
      limit);
  if (!shown) return false;
  auto r = control(folders, boost::json::object{{"op", "painted"}});
  return r.as_object().contains("ok");
}

bool welcome_drawn(const Folders& folders) { return page_shows(folders, "Welcome"); }

// Each call opens its own connection, sends one line of JSON and reads until the other side
// closes. Failures come back as an object with "err" instead of an exception, so callers look for
// "ok".
boost::json::value control(const Folders& folders, const boost::json::value& request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // `a` is zeroed, so copying one byte less than the size leaves the terminator in place. The
  // field is short (108 bytes on Linux), which limits how deep the test folders may lie.
  std::strncpy(a.sun_path, folders.control_socket().c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return boost::json::object{{"err", "cannot connect to the control socket"}};
  }
  // A bound on the answer: one the page drops (a load that replaces it) fails the request
  // with a message instead of hanging the test. A little over the program's own bound, so
  // that its message is the one that arrives.
  const timeval give_up{.tv_sec = 190, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &give_up, sizeof give_up);
  std::string line = boost::json::serialize(request) + "\n";
  (void)!::write(fd, line.data(), line.size());
  std::string reply;
  char buf[65536];
  ssize_t n;
  // With a receive bound a signal ends a read even under SA_RESTART: read on.
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) reply.append(buf, size_t(n));
  // errno is read before close() can change it. An ordinary end of the reply leaves `n` at 0 and
  // is no timeout.
  const bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  ::close(fd);
  if (timed_out) return boost::json::object{{"err", "the program gave no answer within a minute"}};
  boost::system::error_code ec;
  // An empty reply, as from a program that ended, is a parse error too and comes back as "bad
  // reply: " with nothing after it.
  auto v = boost::json::parse(reply, ec);
  if (ec) return boost::json::object{{"err", "bad reply: " + reply}};
  return v;
}

boost::json::value page_eval(const Folders& folders, const std::string& body) {
  auto r = control(folders, boost::json::object{{"op", "eval"}, {"body", body}});
  // Only a missing "ok" throws; a script that returns null still succeeds, with a null value.
  if (const auto* ok = r.as_object().if_contains("ok")) return *ok;
  throw std::runtime_error(boost::json::serialize(r));
}

boost::json::value page_step(const Folders& folders, const std::string& what, const std::string& body,
                             const std::string& shown) {
  try {
    return page_eval(folders, body);
  } catch (const std::exception& e) {
    std::string seen;
    // The page may be unable to answer this as well; `seen` then stays empty and the first error
    // is still the one reported.
    try {
      seen = boost::json::serialize(page_eval(folders, shown));
    } catch (const std::exception&) {
    }
    const std::string log = read_file(folders.log_file());
    // An empty answer is often a program that has ended: the error output of the newest
    // program of these folders says how.
    fs::path newest;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folders.root, ec))
      if (e.path().filename().string().starts_with("err-") &&
          (newest.empty() || fs::last_write_time(e.path(), ec) > fs::last_write_time(newest, ec)))
        newest = e.path();
    const std::string err = newest.empty() ? std::string() : read_file(newest);
    throw std::runtime_error(what + ": " + e.what() + "\npage: " + seen +
                             "\nlog: " + std::string(tail(log, 4000)) +
                             "\nerror output ends: " + std::string(tail(err, 2000)));
  }
}

// The live processes under `root`: its engine processes and theirs.
std::set<int> descendants(int root) {
  std::map<int, int> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::string line = read_file(e.path() / "stat");
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are read after the last one: "12 (a) b) S 5" gives state S and parent 5.
    auto close = line.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // An ended process not yet reaped does nothing more.
    if (state != 'Z') parent[pid] = ppid;
  }
  // Each process is followed up through its parents until `root` is met or the chain ends. With
  // root 10, 11 under 10 and 12 under 11, both 11 and 12 are taken; the root itself is not.
  std::set<int> out;
  for (const auto& [pid, pp] : parent)
    for (int up = pp; up > 1; up = parent.contains(up) ? parent[up] : 0)
      if (up == root) {
        out.insert(pid);
        break;
      }
  return out;
}

fs::path screenshot(const std::string& name, int width, int height) {
  const char* dir = std::getenv("AVELIN_SHELL_SHOTS");
  fs::path out = fs::path(dir ? dir : "/tmp") / (name + ".png");
  fs::create_directories(out.parent_path());
  const char* src = std::getenv("AVELIN_SOURCE_DIR");
  fs::path script = fs::path(src ? src : ".") / "shell/tests/support/screenshot.py";
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + out.string() + "' " + std::to_string(width) + " " +
                    std::to_string(height);
  // The empty path is the sign of failure that callers test for.
  if (std::system(cmd.c_str()) != 0) return {};
  return out;
}

}  // namespace avelin::shell::testing
