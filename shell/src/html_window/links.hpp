// What a navigation of an HTML e-mail's view leads to. The view itself never leaves the mail;
// only a link the user clicked is followed, outside the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webview/webview.hpp"

namespace avelin::shell {

struct MailLinkDecision {
  enum Kind {
    Allow,          // the mail's own page (or about:blank)
    Ignore,         // cancelled, nothing opened (no click, no host, ...)
    Open,           // http(s): to the system's handler
    WarnLookAlike,  // http(s) that may not lead where it seems (look_alike_link): warn first
    Mailto,         // our own compose
    Ask,            // any other scheme: ask first
  } kind = Ignore;
  std::string url;
  std::string host;
  std::string shown, target;  // WarnLookAlike: the host a person reads and the one it leads to
};

// Why a web link may lead elsewhere than a person reads, as the warning before opening it
// says: "looks like `shown` but leads to `target`". Its host hides other letters behind
// "xn--" labels (or letters outside ASCII), or its text `text` (the link's visible text;
// may be empty) shows a host that is neither the target's nor one it lies under ("www."
// aside). IP literals are shown as written ("[::1]"). None: the link opens at once. The
// interface's main window makes the same check; both test against one table of cases.
struct LookAlike {
  std::string shown, target;
};
std::optional<LookAlike> look_alike_link(std::string_view url, std::string_view text);

MailLinkDecision decide_mail_navigation(std::string_view mail_url, const webview::NavigationRequest& request);

}  // namespace avelin::shell
