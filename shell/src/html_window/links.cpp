#include "html_window/links.hpp"

#include <glib.h>

#include "base/log.hpp"
#include "html_window/punycode.hpp"
#include "webxdc/window_support.hpp"

namespace avelin::shell {

namespace {
constexpr const char* kTarget = "avelin_korvel_lib::html_window::links";

std::string scheme_of(std::string_view url) {
  char* s = g_uri_parse_scheme(std::string(url).c_str());
  std::string out = s ? s : "";
  g_free(s);
  for (auto& c : out) c = char(g_ascii_tolower(c));
  return out;
}

std::string host_of(std::string_view url) {
  GUri* u = g_uri_parse(std::string(url).c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (!u) return {};
  std::string h = g_uri_get_host(u) ? g_uri_get_host(u) : "";
  g_uri_unref(u);
  return h;
}
}  // namespace

MailLinkDecision decide_mail_navigation(std::string_view mail_url, const webview::NavigationRequest& request) {
  MailLinkDecision d;
  d.url = request.url;
  if (request.url == "about:blank" || same_scheme_host_port(mail_url, request.url)) {
    // The mail in the view itself, never in a second one.
    if (request.kind == webview::NavigationRequest::Navigation) d.kind = MailLinkDecision::Allow;
    return d;
  }
  // A refresh, a script or a form: nothing leaves the view, nothing is opened.
  if (!request.link_clicked || !request.user_gesture) return d;
  const std::string scheme = scheme_of(request.url);
  if (scheme == "mailto") {
    d.kind = MailLinkDecision::Mailto;
    return d;
  }
  if (scheme != "http" && scheme != "https") {
    d.kind = MailLinkDecision::Ask;
    return d;
  }
  d.host = host_of(request.url);
  if (d.host.empty()) {
    plog::write(plog::Level::Warn, kTarget, "link url has no host");
    return d;
  }
  plog::write(plog::Level::Debug, kTarget, "link host: " + d.host);
  d.ascii = host_to_ascii(d.host);
  d.unicode = host_to_unicode(d.host);
  d.kind = d.ascii == d.unicode ? MailLinkDecision::Open : MailLinkDecision::WarnPunycode;
  return d;
}

}  // namespace avelin::shell
