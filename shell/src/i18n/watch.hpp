// The developer aid behind --watch-translations: an edit in the locales folder tells the
// main window ("localeReloaded"); the native texts change only with the next language change.
#pragma once

#include <memory>

#include "util/fs_watcher.hpp"

namespace avelin::shell {

struct ShellState;

// Watches until the answer is dropped; none (after an error line in the log) when the
// folder cannot be found or watched.
std::unique_ptr<FolderWatcher> watch_translations(ShellState& state);

}  // namespace avelin::shell
