// The `email` scheme of HTML e-mail views: the mail's HTML, for /index.html only, under a
// policy that forbids scripts, frames and forms and, unless allowed, anything remote, and a
// second one that sandboxes the page.
#pragma once

#include <string>
#include <string_view>
#include <optional>

#include "webview/webview.hpp"

namespace avelin::shell {

inline constexpr std::string_view kEmailScheme = "email";

// One directive per line, as stored; the header value has the line breaks made blanks.
const std::string& email_policy_blocked();
const std::string& email_policy_allowed();
std::string email_policy_header(bool allowed);

// What a request of the view `view_label` for `path` gets: a refusal (logged, and the request
// fails) for any view but a mail view, else an answer (with an error to log for a mail
// whose window is gone).
struct EmailAnswer {
  std::optional<std::string> refusal;
  std::optional<std::string> error;
  int status = 0;
  std::string content_type;
  webview::Headers headers;
  std::string body;
};
EmailAnswer email_answer(std::string_view view_label, std::string_view path);

void email_protocol(webview::SchemeRequest request, webview::Responder responder);

}  // namespace avelin::shell
