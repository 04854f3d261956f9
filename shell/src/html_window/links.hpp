// What a navigation of an HTML e-mail's view leads to. The view itself never leaves the mail;
// only a link the user clicked is followed, outside the program.
#pragma once

#include <string>
#include <string_view>

#include "webview/webview.hpp"

namespace avelin::shell {

struct MailLinkDecision {
  enum Kind {
    Allow,          // the mail's own page (or about:blank)
    Ignore,         // cancelled, nothing opened (no click, no host, ...)
    Open,           // http(s): to the system's handler
    WarnPunycode,   // http(s) whose host has "xn--" labels: warn first
    Mailto,         // our own compose
    Ask,            // any other scheme: ask first
  } kind = Ignore;
  std::string url;
  std::string host, ascii, unicode;
};

MailLinkDecision decide_mail_navigation(std::string_view mail_url, const webview::NavigationRequest& request);

}  // namespace avelin::shell
