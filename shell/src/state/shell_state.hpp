// What every part of the shell reaches: the run configuration, the folders, the window
// framework, the runtime, the settings file and the managed states of the set-up step.
// One per process, made by the start-up sequence before anything else of the shell runs.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.hpp"
#include "run_config.hpp"

namespace avelin::async {
class Runtime;
}
namespace avelin::webview {
class App;
class Clipboard;
class SettingsStore;
}  // namespace avelin::webview

namespace avelin::shell {

class AssetTable;
struct AppState;
class MainWindowChannels;
class AvelinAppState;

struct ShellPaths {
  std::filesystem::path data_dir;           // $XDG_DATA_HOME/<id>
  std::filesystem::path accounts_dir;       // data_dir/accounts
  std::filesystem::path config_dir;         // $XDG_CONFIG_HOME/<id>
  std::filesystem::path config_file;        // config_dir/config.json
  std::filesystem::path log_dir;            // $XDG_STATE_HOME/<id>/logs
  std::filesystem::path runtime_dir;        // $XDG_RUNTIME_DIR; empty when unset
  std::filesystem::path custom_themes_dir;  // data_dir/custom-themes

  // From the XDG variables (with their standard defaults below HOME).
  static Result<ShellPaths> from_environment();
};

struct ShellState {
  RunConfig run_config;
  ShellPaths paths;
  webview::App* app = nullptr;
  async::Runtime* runtime = nullptr;
  std::shared_ptr<webview::SettingsStore> config;  // "config.json"
  std::shared_ptr<webview::Clipboard> clipboard;   // the system's, set at start-up
  const AssetTable* assets = nullptr;
  // Set by the set-up step, in this order; null before.
  AppState* app_state = nullptr;
  MainWindowChannels* channels = nullptr;
  AvelinAppState* avelin = nullptr;
  // The translations module's state (its own type).
  std::shared_ptr<void> translations;
};

// The process's state; only valid once the start-up sequence made it.
ShellState& shell_state();
void set_shell_state(ShellState* state);

}  // namespace avelin::shell
