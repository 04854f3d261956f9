/*
 * Builds the AppState at start and finds the log file of the current run. create works in
 * sequence: log file, temporary folder, languages, then the shared page state and start time; the
 * first failing step ends it with an error and no AppState. The log file is recognised by its
 * creation time alone, so logging must have made one before create is called.
 */
#include "state/app.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/hooks.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell {

namespace {
constexpr std::string_view kAppTarget = "avelin_korvel_lib::state::app";

// Creation time (statx birth time where the file system keeps one, else the change time).
std::optional<std::chrono::system_clock::time_point> created(const std::filesystem::path& p) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_CTIME, &sx) != 0) return std::nullopt;
  // The mask tells whether the file system really supplied a birth time; without that bit
  // stx_btime holds nothing usable.
  auto ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  return std::chrono::system_clock::time_point(std::chrono::seconds(ts.tv_sec) +
                                               std::chrono::nanoseconds(ts.tv_nsec));
}
}  // namespace

Result<std::string> AppState::current_logfile(const std::filesystem::path& log_dir,
                                              std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) return fail("cannot list " + log_dir.string() + ": " + ec.message());
  std::vector<std::pair<std::chrono::system_clock::time_point, std::filesystem::path>> kept;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& p = it->path();
    if (!p.filename().string().ends_with(".log")) continue;
    auto c = created(p);
    // A file whose times cannot be read is passed over, not treated as an error.
    if (!c || *c > now) continue;
    kept.emplace_back(*c, p);
  }
  if (kept.empty()) return fail("current logfile does not exist");
  // Newest first. With files made at 10, 20 and 30 and now at 25, the one from 30 was skipped
  // above and the one from 20 is chosen. Equal times keep the order of the listing.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string path = kept.front().second.string();
  plog::write(plog::Level::Info, kAppTarget, "Current Logfile: " + path);
  return path;
}

std::string AppState::duration_line(std::string_view label, std::chrono::system_clock::time_point start,
                                    std::chrono::system_clock::time_point now) {
  if (now < start) return std::string(label) + " took (error)μs";
  // The cast cuts off fractions: 1500 ns is shown as 1μs.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
  return std::string(label) + " took " + std::to_string(us) + "μs";
}

void AppState::log_duration_since_startup(std::string_view label) const {
  plog::write(plog::Level::Info, kAppTarget, duration_line(label, start_time, std::chrono::system_clock::now()));
}

async::Awaitable<Result<AppState>> AppState::create(ShellState& state, std::shared_ptr<FrontendState> frontend,
                                                    std::chrono::system_clock::time_point start_time) {
  AppState app;
  // The set-up blocks the main thread anyway, and these are a few file-system calls: they
  // run here rather than on the blocking pool (a lambda holding a path inside a co_await
  // expression is freed twice by GCC 12).
  AV_CO_TRY(auto log, current_logfile(state.paths.log_dir));
  app.current_log_file = log;

  AV_CO_TRY(auto tmp, tmp_folder_path(state));
  {
    std::error_code ec;
    std::filesystem::create_directories(tmp, ec);
    // A folder that already exists sets no error here.
    if (ec) co_return fail("cannot create " + tmp.string() + ": " + ec.message());
  }
  AV_CO_CHECK(co_await clear_tmp_folder(state));

  AV_CO_TRY(auto locales, get_locales_dir(state));
  AV_CO_TRY(auto langs, load_languages(locales));
  app.languages = std::move(langs);
  std::sort(app.languages.begin(), app.languages.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Shared, not copied: whoever else holds the pointer sees the same lock and readiness flags.
  app.frontend_state = std::move(frontend);
  app.start_time = start_time;
  co_return app;
}

}  // namespace avelin::shell
