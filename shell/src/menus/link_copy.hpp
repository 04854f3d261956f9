// A web link the shell itself opens (a menu item, an app's source code): what the desktop
// cannot open is offered for copying, so the user is never left with a click that did nothing.
#pragma once

#include <memory>
#include <string>

#include "async/task.hpp"
#include "webview/plugins/opener.hpp"

namespace avelin::webview {
class Window;
}  // namespace avelin::webview

namespace avelin::shell {

struct ShellState;

// Asks whether to copy `url`; confirming puts it on the clipboard. `parent` may be null.
async::Awaitable<void> offer_link_copy(ShellState& state, std::string url, std::shared_ptr<webview::Window> parent);

// The answer to hand a launch of `url`: a refusal of the desktop is logged and the link
// offered for copying.
webview::Launched offer_copy_if_refused(ShellState& state, std::string url,
                                        std::shared_ptr<webview::Window> parent = nullptr);

}  // namespace avelin::shell
