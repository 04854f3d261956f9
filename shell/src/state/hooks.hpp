// Start-up and exit steps that the files, translations and settings modules provide.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::shell {

struct ShellState;

// The shell's temporary folder.
Result<std::filesystem::path> tmp_folder_path(const ShellState& state);
// Removes what the temporary folder holds; the number of items removed.
async::Awaitable<Result<size_t>> clear_tmp_folder(const ShellState& state);
// The translations folder and its list of languages (code, name).
Result<std::filesystem::path> get_locales_dir(const ShellState& state);
Result<std::vector<std::pair<std::string, std::string>>> load_languages(const std::filesystem::path& dir);
// Loads the translations named in the settings into `state.translations`.
async::Awaitable<Result<void>> load_translations_from_config(ShellState& state);
// The saved zoom, tray icon, content protection and autostart settings.
async::Awaitable<Result<void>> apply_settings_on_startup(ShellState& state);

}  // namespace avelin::shell
