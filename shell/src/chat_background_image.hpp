// Chat background pictures: the chosen picture is kept as a copy in the "background" folder
// of the application data folder and served to the main window as
// "avchatbgimage://localhost/<copy name>".
//
// Installing a picture writes the new copy first and removes one older copy afterwards, so a
// change that fails leaves the current picture in place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

class AssetTable;
struct ShellPaths;
struct ShellState;

// data folder / "background"; not created here.
Result<std::filesystem::path> get_background_image_dir(const ShellPaths& paths);

// "background_" + 8 random letters and digits + "." + the source's extension (when it has a
// non-empty one).
std::string background_copy_name(std::string_view src_path);

// Installs a picture (blocking): a default picture by the last component of `src_path` from
// the asset table's "/images/backgrounds/", else the file `src_path`. Answers
// "img: " + the copy name.
Result<std::string> copy_background_image_file(const std::filesystem::path& dir, const AssetTable& assets,
                                               std::string_view src_path, bool is_default_picture);

// Answers one request for a picture of `dir` (a task of its own; a refusal ends the request
// with an error).
async::Awaitable<void> serve_chat_background_image_request(webview::SchemeRequest request,
                                                           webview::Responder responder,
                                                           Result<std::filesystem::path> dir);

// The scheme handler: the main window only.
void chat_background_image_protocol(ShellState& state, webview::SchemeRequest request, webview::Responder responder);

}  // namespace avelin::shell
