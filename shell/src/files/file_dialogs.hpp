// The open and save dialogs of the main window's interface: choose files or folders and
// answer their paths; choose a target and copy a file there.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "webview/plugins/dialogs.hpp"

namespace avelin::shell {

struct OpenDialogArgs {
  std::optional<std::string> title;
  std::vector<webview::FileFilter> filters;
  // "openFile", "openDirectory", "createDirectory", "multiSelections"; duplicates allowed.
  std::vector<std::string> properties;
  std::optional<std::string> default_path;
};

// The dialog the arguments ask for; fails when neither "openFile" nor "openDirectory" is
// among the properties.
Result<webview::FileDialogRequest> open_dialog_request(const OpenDialogArgs& args);

// The chosen paths ([] when the user cancelled).
async::Awaitable<Result<std::vector<std::string>>> show_open_file_dialog(
    std::shared_ptr<webview::FileDialogs> dialogs, std::shared_ptr<webview::Window> parent,
    OpenDialogArgs args);

// Proposes `filename`; copies `source` onto the chosen file (replacing it). Cancelling
// touches nothing.
async::Awaitable<Result<void>> download_file(std::shared_ptr<webview::FileDialogs> dialogs,
                                             std::shared_ptr<webview::Window> parent,
                                             std::filesystem::path source, std::string filename);

}  // namespace avelin::shell
