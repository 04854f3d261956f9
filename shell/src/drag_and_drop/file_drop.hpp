// Files dropped from the desktop onto the main view reach the page as its "filesDropped"
// event, which hands the paths to the chat area's drop listener.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "state/main_window_channels.hpp"

namespace avelin::shell {

struct ShellState;

// {"event": "filesDropped", "data": [path, ...]}
MainWindowEvents files_dropped_event(const std::vector<std::filesystem::path>& paths);

// The receiver for the main view's dropped files; the event goes out on the shell's runtime.
std::function<void(std::vector<std::filesystem::path>)> forward_file_drops(ShellState& state);

}  // namespace avelin::shell
