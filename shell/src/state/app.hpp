// What the shell learns about itself at start: the log file of this run, the interface
// languages, the page's readiness flags and the start time.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::shell {

struct ShellState;

struct FrontendState {
  async::Mutex lock;  // held by ui_ready and by ui_frontend_ready for its whole run
  std::optional<std::string> pending_deep_link;
  bool ui_ready_reported = false;
  bool ui_frontend_ready_reported = false;
  // A permit once the page first reported ui_frontend_ready: links of later launches wait
  // for it, as the page drops an event it has no handler for yet.
  async::Semaphore frontend_ready{0};
};

struct AppState {
  std::string current_log_file;
  std::vector<std::pair<std::string, std::string>> languages;  // sorted by code, byte order
  std::shared_ptr<FrontendState> frontend_state;
  std::chrono::system_clock::time_point start_time;

  static async::Awaitable<Result<AppState>> create(ShellState& state, std::shared_ptr<FrontendState> frontend,
                                                   std::chrono::system_clock::time_point start_time);
  // The newest ".log" file of the folder (by creation time, not later than `now`).
  static Result<std::string> current_logfile(const std::filesystem::path& log_dir,
                                             std::chrono::system_clock::time_point now =
                                                 std::chrono::system_clock::now());
  // "<label> took <N>μs" (or "(error)μs" when the clock went back).
  void log_duration_since_startup(std::string_view label) const;
  static std::string duration_line(std::string_view label, std::chrono::system_clock::time_point start,
                                   std::chrono::system_clock::time_point now);
};

}  // namespace avelin::shell
