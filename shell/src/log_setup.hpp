// The shell's log: one file in the log folder, appended to across runs and moved aside at
// start once it is over 5,000,000 bytes; lines "[date][time][LEVEL][target] text" in local
// time; some libraries held at warn whatever the global level.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/log.hpp"

namespace avelin::shell {

inline constexpr uint64_t kMaxLogFileSize = 5'000'000;

// Moves `file` aside as "<stem>_YYYY-MM-DD_HH-MM-SS.log" when it is larger than the maximum
// (an earlier file of that name is first moved to its name + ".bak"). Nothing is deleted.
Result<void> rotate_log_file(const std::filesystem::path& file,
                             std::chrono::system_clock::time_point now);

// One line as the log file holds it (without its line end).
std::string format_log_line(std::chrono::system_clock::time_point when, plog::Level level,
                            std::string_view target, std::string_view text);

// The level a record of `target` needs to be written, given the global level.
plog::Level level_for_target(std::string_view target, plog::Level global);

// Creates the log folder, rotates, and installs the file (and standard output) as targets.
// Returns the log file's path.
Result<std::filesystem::path> setup_logging(const std::filesystem::path& log_dir, bool debug,
                                            bool to_console);

}  // namespace avelin::shell
