/*
 * Answers requests for the HTML of a mail shown in a view. email_answer decides from the view
 * label and path alone what is returned, looking the mail up in the shared html_email_instances;
 * email_protocol logs the outcome and passes it to the responder.
 */
#include "html_window/email_scheme.hpp"

#include "base/log.hpp"
#include "html_window/labels.hpp"
#include "state/html_email_instances.hpp"

namespace avelin::shell {

namespace {
constexpr const char* kEmailSchemeTarget = "avelin_korvel_lib::html_window::email_scheme";
}

const std::string& email_policy_blocked() {
  static const std::string p =
      "default-src 'none';\nfont-src 'self' data:;\nframe-src 'none';\nimg-src 'self' data:;\nmedia-src 'self' "
      "data:;\nstyle-src 'self' data: 'unsafe-inline';\nform-action 'none';\nscript-src 'none';";
  return p;
}

const std::string& email_policy_allowed() {
  static const std::string p =
      "\ndefault-src 'none';\nfont-src 'self' data: http: https:;\nframe-src 'none';\nimg-src 'self' blob: data: "
      "https: http:;\nmedia-src 'self' data: http: https:;\nstyle-src 'self' 'unsafe-inline';\nform-action "
      "'none';\nscript-src 'none';\n";
  return p;
}

// A header value cannot contain line breaks. The allowed policy starts and ends with one, so its
// header value starts and ends with a blank.
std::string email_policy_header(bool allowed) {
  std::string v = allowed ? email_policy_allowed() : email_policy_blocked();
  for (auto& c : v)
    if (c == '\n') c = ' ';
  return v;
}

EmailAnswer email_answer(std::string_view view_label, std::string_view path) {
  EmailAnswer a;
  auto window = mail_view_window_label(view_label);
  if (!window) {
    // Only the refusal is filled in; status stays 0, and email_protocol fails the request without
    // reading it.
    a.refusal = "prevented other window from accessing email:// scheme (webview label: " + std::string(view_label) + ")";
    return a;
  }
  // Stands for the 404 and 500 answers below; the page itself replaces it.
  a.content_type = "text/plain";
  // Only the page itself: what the mail asks for besides gets nothing of it.
  if (path != "/index.html") {
    a.status = 404;
    a.headers = {{"Content-Type", "text/plain"}, {"Content-Security-Policy", "sandbox"}};
    a.body = "404 not found";
    return a;
  }
  // The lookup happens on each request, so the policy follows the network_allow_state the instance
  // has at that moment.
  auto instance = html_email_instances().get(*window);
  if (!instance) {
    a.error = "Failed to build reply for email protocol: html instance not found";
    a.status = 500;
    a.headers = {{"Content-Type", "text/plain"}};
    a.body = "Error";
    return a;
  }
  a.status = 200;
  a.content_type = "text/html; charset=utf-8";
  a.headers = {{"Content-Type", a.content_type},
               {"Content-Security-Policy", email_policy_header(instance->network_allow_state)},
               // a second policy, enforced as well: no script, form or plugin, and no origin
               // of its own, whatever the first allows
               {"Content-Security-Policy", "sandbox allow-popups"}};
  a.body = std::move(instance->content);
  return a;
}

// A refusal ends the request with no response at all, while an error is logged and still answered,
// with status 500.
void email_protocol(webview::SchemeRequest request, webview::Responder responder) {
  EmailAnswer a = email_answer(request.view_label, request.path);
  if (a.refusal) {
    plog::write(plog::Level::Error, kEmailSchemeTarget, *a.refusal);
    return responder.fail(*a.refusal);
  }
  if (a.error) plog::write(plog::Level::Error, kEmailSchemeTarget, *a.error);
  responder.respond({.status = a.status,
                     .content_type = a.content_type,
                     .headers = std::move(a.headers),
                     .body = webview::Body::text(a.body)});
}

}  // namespace avelin::shell
