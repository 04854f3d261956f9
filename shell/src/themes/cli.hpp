// The theme options of the command line (--theme ADDRESS, --watch-themes) and the theme
// watchers: a changed theme file restyles the open windows.
#pragma once

#include <filesystem>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::webview {
class App;
}

namespace avelin::shell {

struct ShellState;

enum class ThemeFolderKind { Custom, BuiltIn };

// A --theme address that does not load ends the process with exit code 2 (nothing stored);
// one that loads becomes "activeTheme". --watch-themes starts the watchers, which live until
// the process ends.
Result<void> apply_theme_cli_options(ShellState& state);

// Watches `folder` until the process ends; a folder that cannot be watched is logged once.
void watch_themes(ShellState& state, const std::filesystem::path& folder, ThemeFolderKind kind);

// What a theme change does: waits 160 ms, tells the main page ("onThemeUpdate"), then the
// header views of the HTML e-mail windows ("window.updateTheme()").
async::Awaitable<void> on_theme_files_changed(ShellState& state);

// Runs "window.updateTheme()" in every HTML e-mail header view; stops at the first view that
// cannot take it.
async::Awaitable<Result<void>> update_theme_in_other_windows(webview::App& app);

}  // namespace avelin::shell
