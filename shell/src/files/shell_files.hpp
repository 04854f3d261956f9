// The process's instances of the files, translations and settings modules, as the shell's
// commands and start-up steps reach them.
#pragma once

#include <memory>

#include "base/error.hpp"
#include "files/settings_effects.hpp"
#include "files/temp_file.hpp"
#include "webview/plugins/dialogs.hpp"

namespace avelin::shell {

struct ShellState;
class TranslationState;

// Opened (and emptied) on the first call.
Result<std::shared_ptr<TempFolder>> temp_folder(const ShellState& state);
// Null until the translations were loaded at start.
std::shared_ptr<TranslationState> translations(const ShellState& state);
// The effects of the settings with the windows of `state`.
SettingsEffects settings_effects(ShellState& state);
// The native dialogs.
std::shared_ptr<webview::FileDialogs> file_dialogs();
// The folder of the program's resources, holding "_locales".
std::filesystem::path resource_dir();

}  // namespace avelin::shell
