// Stand-ins of the steps of hooks.hpp, replaced by the strong definitions of their modules.
#include <fstream>

#include "async/task.hpp"
#include "state/hooks.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell {

__attribute__((weak)) Result<std::filesystem::path> tmp_folder_path(const ShellState& state) {
  // Without this check an empty runtime_dir would give a relative path, resolved against the
  // working directory.
  if (state.paths.runtime_dir.empty()) return fail("XDG_RUNTIME_DIR is not set");
  return state.paths.runtime_dir / "orvane-korvel-tmp";
}

// Deletes nothing and looks at no folder, so the reported count is 0.
__attribute__((weak)) async::Awaitable<Result<size_t>> clear_tmp_folder(const ShellState&) {
  co_return size_t{0};
}

__attribute__((weak)) Result<std::filesystem::path> get_locales_dir(const ShellState&) {
  return std::filesystem::path(AVELIN_SHELL_LOCALES_DIR);
}

// The folder is not read: the answer is the single pair en, English, whatever the argument.
__attribute__((weak)) Result<std::vector<std::pair<std::string, std::string>>> load_languages(
    const std::filesystem::path&) {
  return std::vector<std::pair<std::string, std::string>>{{"en", "English"}};
}

// Reports success without touching `state.translations`.
__attribute__((weak)) async::Awaitable<Result<void>> load_translations_from_config(ShellState&) {
  co_return ok();
}

__attribute__((weak)) async::Awaitable<Result<void>> apply_settings_on_startup(ShellState&) {
  co_return ok();
}

}  // namespace avelin::shell
