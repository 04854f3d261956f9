// Small lookups of the shell's own: the runtime record the page reads, the user's known
// folders, whether the program starts at login, and the paths the main window may open.
#pragma once

#include <boost/json/value.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace avelin::shell {

struct ShellState;

boost::json::value runtime_info();
// "home", "desktop", "documents", "downloads", "pictures".
Result<std::string> app_path(std::string_view name);
// The autostart entry in $XDG_CONFIG_HOME/autostart exists and is not hidden.
bool autostart_registered();
std::filesystem::path autostart_file();

// The "open-paths" scope of the main window: the log file, its folder, every file below the
// temporary folder and the sticker folder of every account.
Result<std::vector<std::string>> open_path_scope(const ShellState& state);

// Refuses paths the page may not open: outside the scope (on the canonical path), programs
// and launchers.
Result<std::filesystem::path> check_openable_path(const std::filesystem::path& path,
                                                  const std::vector<std::string>& scope);

}  // namespace avelin::shell
