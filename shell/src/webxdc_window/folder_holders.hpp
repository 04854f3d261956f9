// The engine processes that hold an app's browsing data open. A data manager's network
// process keeps files of its folder open for its whole life and writes to them on its way
// out; a folder removed before it has ended comes back. Removal waits for them.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "async/task.hpp"

namespace avelin::shell {

// Child processes of this one with a file below `folder` open.
std::vector<int> child_processes_holding(const std::filesystem::path& folder);

// Whether the process is gone or has ended and waits to be reaped.
bool process_ended(int pid);

// Returns once every one of `pids` has ended, or after `bound`; false in that case.
async::Awaitable<bool> wait_processes_ended(std::vector<int> pids, std::chrono::milliseconds bound);

}  // namespace avelin::shell
