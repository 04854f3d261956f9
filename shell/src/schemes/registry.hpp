// URL schemes of the shell's web contexts. A module adds its scheme by a registration object
// at namespace scope:
//
//   static const shell::SchemeRegistration blobs{"avblob", [](shell::ShellState& s,
//       webview::SchemeRequest req, webview::Responder r) { ... }};
//
// A scheme the shell serves without a registered handler answers 501 "not implemented yet".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "webview/webview.hpp"

namespace avelin::shell {

struct ShellState;

using ShellSchemeHandler = std::function<void(ShellState&, webview::SchemeRequest, webview::Responder)>;

struct SchemeRegistration {
  SchemeRegistration(std::string scheme, ShellSchemeHandler handler);
};

// The handler registered for the scheme, or the stand-in.
ShellSchemeHandler scheme_handler(std::string_view scheme);
bool has_scheme_handler(std::string_view scheme);

}  // namespace avelin::shell
