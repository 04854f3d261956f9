/*
 * Works out the per-user folders from the environment and holds the process-wide pointer to the
 * shell's state, which is borrowed and not owned.
 */
#include "state/shell_state.hpp"

#include <cstdlib>

#include "build_info.hpp"

namespace avelin::shell {
namespace {

ShellState* g_state = nullptr;

Result<std::filesystem::path> xdg(const char* var, const char* fallback_below_home) {
  // Unset, empty and relative values all fall through to HOME. With HOME=/home/u and
  // XDG_DATA_HOME=data, the data folder is below /home/u/.local/share.
  if (const char* v = std::getenv(var); v && *v && std::filesystem::path(v).is_absolute())
    return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail(std::string("neither ") + var + " nor HOME is set");
  return std::filesystem::path(home) / fallback_below_home;
}

}  // namespace

Result<ShellPaths> ShellPaths::from_environment() {
  ShellPaths p;
  AV_TRY(auto data, xdg("XDG_DATA_HOME", ".local/share"));
  AV_TRY(auto config, xdg("XDG_CONFIG_HOME", ".config"));
  AV_TRY(auto state, xdg("XDG_STATE_HOME", ".local/state"));
  p.data_dir = data / build_info::kAppId;
  p.accounts_dir = p.data_dir / "accounts";
  p.config_dir = config / build_info::kAppId;
  p.config_file = p.config_dir / "config.json";
  p.log_dir = state / build_info::kAppId / "logs";
  // Optional, unlike the three folders above: it stays empty without failing, and tray_icon_folder
  // then uses data_dir.
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt) p.runtime_dir = rt;
  p.custom_themes_dir = p.data_dir / "custom-themes";
  return p;
}

ShellState& shell_state() { return *g_state; }
void set_shell_state(ShellState* state) { g_state = state; }

}  // namespace avelin::shell
