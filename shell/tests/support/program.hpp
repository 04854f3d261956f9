// Runs the shell program as a child process in folders of its own, for the desktop tests:
// build/shell/avelin_test_program, the real program with the test control; fresh XDG folders
// per run, standard output and error kept, the log file read back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>
#include <memory>

namespace avelin::shell::testing {

struct Folders {
  std::filesystem::path root, home, data, config, state, runtime, cache;
  // Under $TMPDIR, emptied first; removed when the last copy goes.
  static Folders make(const std::string& name);
  std::filesystem::path app_data() const;
  std::filesystem::path app_config() const;
  std::filesystem::path log_file() const;
  std::map<std::string, std::string> env() const;
  std::filesystem::path control_socket() const { return root / "control.sock"; }

 private:
  std::shared_ptr<void> cleanup_;
};

// One request to a running program's test control socket: {"ok": value} or {"err": text}.
boost::json::value control(const Folders& folders, const boost::json::value& request);
// Evaluates `body` (an async function body) in the main window's page; its value, or throws
// the failure text as std::runtime_error.
boost::json::value page_eval(const Folders& folders, const std::string& body);

class Program {
 public:
  Program(const Folders& folders, std::vector<std::string> args, std::map<std::string, std::string> extra_env = {},
          std::filesystem::path cwd = {});
  ~Program();  // kills the process when it still runs
  pid_t pid() const { return pid_; }
  // Waits for the exit; the exit code (128 + signal when killed).
  int wait();
  bool running();
  void signal(int sig);
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

std::string read_file(const std::filesystem::path& p);
// The last `n` bytes of a program's output, for a failure message.
inline std::string_view tail(std::string_view text, size_t n) {
  return text.substr(text.size() > n ? text.size() - n : 0);
}
// Polls `cond` until it holds (true) or `limit` passed (false): conditions on files the
// program writes, whose changes have no event to wait on.
bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(120));
std::filesystem::path program_path();
// page_eval for one named step of a test: a failure says which step it was, what `shown`
// (a script body) found in the page then, and how the log ends.
boost::json::value page_step(const Folders& folders, const std::string& what, const std::string& body,
                             const std::string& shown = "return document.body.innerText.slice(0, 400)");
// Waits until the program's log says the page is ready; false when it ended first.
bool frontend_ready(const Folders& folders, Program& program);
// How often the page has come up in this run, by its ready line in the log: a reload adds one.
size_t pages_ready(const Folders& folders);
// Waits until the main window's page shows `text` and that is on the screen; false when it
// did not within `limit`.
bool page_shows(const Folders& folders, const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
// The first screen of a program without accounts, drawn.
bool welcome_drawn(const Folders& folders);
// The live processes under `root`: its engine processes and theirs.
std::set<int> descendants(int root);
// A PNG of the screen's top-left area into the test output folder; its path.
std::filesystem::path screenshot(const std::string& name, int width = 800, int height = 600);

}  // namespace avelin::shell::testing
