/*
 * Reads /proc to find the child processes with files open below a folder, and to tell when they
 * have ended. The scan gives a snapshot of pids, which the wait then polls until none is left or
 * its time is up. An unreadable stat entry means the process is gone: the scan skips it and the
 * wait counts it as ended.
 */
#include "webxdc_window/folder_holders.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace avelin::shell {

namespace {

// The state letter and parent of /proc/PID/stat; the name before them may hold spaces and
// parentheses, so the fields are read after its last ')'.
bool read_stat(int pid, char& state, int& parent) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  return static_cast<bool>(rest >> state >> parent);
}

// For "/d/a", "/d/a/x" is below, but "/d/ab/x" and "/d/a" itself are not.
bool below(const std::string& target, const std::string& folder) {
  return target.size() > folder.size() && target.compare(0, folder.size(), folder) == 0 &&
         target[folder.size()] == '/';
}

}  // namespace

std::vector<int> child_processes_holding(const fs::path& folder) {
  std::error_code ec;
  // The links under /proc/PID/fd show resolved paths, so a folder reached through a symlink would
  // match nothing unresolved.
  fs::path absolute = fs::weakly_canonical(folder, ec);
  if (ec) absolute = folder.lexically_normal();
  std::string prefix = absolute.string();
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  const int self = ::getpid();
  std::vector<int> out;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const int pid = std::stoi(name);
    char state = 0;
    int parent = 0;
    // Only direct children count; a grandchild holding the folder is passed over.
    if (!read_stat(pid, state, parent) || parent != self) continue;
    std::error_code fd_ec;
    for (fs::directory_iterator fd(it->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end; fd.increment(fd_ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd->path(), link_ec);
      if (!link_ec && below(target.string(), prefix)) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

bool process_ended(int pid) {
  char state = 0;
  int parent = 0;
  // A zombie keeps its stat entry until it is reaped, though its files are already closed.
  return !read_stat(pid, state, parent) || state == 'Z' || state == 'X';
}

async::Awaitable<bool> wait_processes_ended(std::vector<int> pids, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    std::erase_if(pids, process_ended);
    if (pids.empty()) co_return true;
    // Checked after the pids, so even a zero bound gets one look.
    if (std::chrono::steady_clock::now() >= until) co_return false;
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace avelin::shell
