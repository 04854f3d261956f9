// The help window: the embedded help page of one language in a window labelled "help", with
// its own menu. A second request while it is open keeps its page and only moves it to the
// requested section.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::shell {

class AssetTable;
struct ShellState;

// The page address inside the asset origin: "help/<locale>/help.html", English when the
// language has no page; "#" + anchor when one is given. Nothing for an unsafe locale or
// anchor (the error names which).
Result<std::string> help_page_path(const AssetTable& assets, std::string_view locale,
                                   const std::optional<std::string>& anchor);
// `url` with its fragment replaced by `anchor`, or removed without one.
std::string with_fragment(std::string_view url, const std::optional<std::string>& anchor);

// Opens the help window, or moves the open one to `anchor`. The language defaults to the
// stored "locale" (else English). Errors read "Sanitization ...", "MenuCreation ..." or the
// window framework's text.
async::Awaitable<Result<void>> show_help_window(ShellState& state, std::optional<std::string> locale,
                                                std::optional<std::string> anchor);

}  // namespace avelin::shell
