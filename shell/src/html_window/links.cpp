/*
 * Sorts each navigation request of a mail view into a decision that the caller carries out;
 * nothing is opened here. Requests for the mail's own origin and those without a user's click are
 * settled first, then the scheme decides, and web links go on to the look-alike check. That check
 * compares the link's real host with its decoded form and then with the host its visible text
 * shows. No state is kept between calls.
 */
#include "html_window/links.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "html_window/punycode.hpp"
#include "webxdc_window/window_support.hpp"

namespace avelin::shell {

namespace {
constexpr const char* kLinksTarget = "avelin_korvel_lib::html_window::links";

// Gives an empty string where GLib finds no scheme; decide_mail_navigation then takes the Ask
// branch, as for any scheme it does not know.
std::string scheme_of(std::string_view url) {
  char* s = g_uri_parse_scheme(std::string(url).c_str());
  std::string out = s ? s : "";
  g_free(s);
  for (auto& c : out) c = char(g_ascii_tolower(c));
  return out;
}

// Empty both when the address does not parse and when it has no host. GLib returns an IPv6 host
// without its brackets, which is why shown_ip puts them back.
std::string host_of(std::string_view url) {
  GUri* u = g_uri_parse(std::string(url).c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (!u) return {};
  std::string h = g_uri_get_host(u) ? g_uri_get_host(u) : "";
  g_uri_unref(u);
  return h;
}
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(g_ascii_tolower(c));
  return out;
}

bool is_ip_literal(std::string_view host) {
  // GLib's test wants the bare address, so "[::1]" is tested as "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return g_hostname_is_ip_address(std::string(host).c_str());
}

// An IPv6 literal with its brackets, as a person reads it in an address.
std::string shown_ip(std::string host) {
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  return host;
}

// A domain a text may show: two labels or more of letters, digits and "-" (any letter
// outside ASCII too), the last not all digits.
bool looks_like_domain(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  size_t labels = 0;
  bool last_digits = true;
  for (size_t start = 0; start <= host.size();) {
    size_t dot = std::min(host.find('.', start), host.size());
    std::string_view label = host.substr(start, dot - start);
    if (label.empty()) return false;
    // Reset for each label, so that after the loop it speaks of the last one: "3.14" is a number,
    // not a domain, while "1.example" passes.
    last_digits = true;
    for (unsigned char c : label) {
      if (!(g_ascii_isalnum(c) || c == '-' || c >= 0x80)) return false;
      last_digits = last_digits && g_ascii_isdigit(c);
    }
    ++labels;
    start = dot + 1;
  }
  return labels >= 2 && !last_digits;
}

// The host a link's text shows: the text is one address ("https://host/...", "host/...",
// "user@host") and nothing else.
std::optional<std::string> host_shown_in(std::string_view raw) {
  const std::string cleaned = unicode::without_direction_controls(raw);
  std::string_view t = unicode::trim(cleaned);
  for (unsigned char c : t)
    if (g_ascii_isspace(c)) return std::nullopt;
  bool scheme = false;
  if (size_t at = t.find("://"); at != std::string_view::npos && at > 0 && g_ascii_isalpha(t[0])) {
    bool ok = true;
    for (char c : t.substr(0, at)) ok = ok && (g_ascii_isalnum(c) || c == '+' || c == '.' || c == '-');
    if (ok) t.remove_prefix(at + 3), scheme = true;
  }
  // The path goes before the "@" is looked for; otherwise "example.org/@name" would show the host
  // "name".
  t = t.substr(0, std::min(t.find_first_of("/?#"), t.size()));
  if (size_t at = t.rfind('@'); at != std::string_view::npos) t.remove_prefix(at + 1);
  std::string_view host = t;
  if (host.starts_with('[')) {
    // Keeps the closing bracket; without one, the whole rest is kept.
    host = host.substr(0, std::min(host.find(']'), host.size() - 1) + 1);
  } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  if (is_ip_literal(host)) return std::string(host);
  if (!looks_like_domain(host) && !(scheme && !host.empty())) return std::nullopt;
  return std::string(host);
}

// A host as compared: lower case, ASCII form, no trailing dot.
std::string comparable(std::string host) {
  host = unicode::to_lower(host);
  if (host.ends_with('.')) host.pop_back();
  if (host.starts_with('[') && host.ends_with(']')) return host.substr(1, host.size() - 2);
  // An IP literal must skip host_to_ascii, which would take the colons of "::1" for letters to
  // encode.
  return is_ip_literal(host) ? host : host_to_ascii(host);
}

}  // namespace

std::optional<LookAlike> look_alike_link(std::string_view url, std::string_view text) {
  // Lower case comes first because host_to_unicode knows only the lower-case "xn--" prefix.
  const std::string host = lower_ascii(host_of(url));
  if (host.empty()) return std::nullopt;
  const bool ip = is_ip_literal(host);
  const std::string target = ip ? shown_ip(host) : host;
  if (!ip) {
    const std::string unicode = host_to_unicode(host);
    // For a plain ASCII host both forms are equal. They differ for "xn--mnchen-3ya.de", which
    // reads "münchen.de", and also when a label fails to decode, so that case warns too. The
    // link's text plays no part yet.
    if (host_to_ascii(host) != unicode) return LookAlike{unicode, host_to_ascii(host)};
  }
  auto shown = host_shown_in(text);
  if (!shown) return std::nullopt;
  std::string expected = comparable(*shown);
  if (expected.starts_with("www.")) expected.erase(0, 4);
  const std::string actual = comparable(host);
  // The added dot makes the match end at a label: for "example.org", "news.example.org" passes and
  // "notexample.org" warns.
  if (actual == expected || actual.ends_with("." + expected)) return std::nullopt;
  return LookAlike{*shown, target};
}

MailLinkDecision decide_mail_navigation(std::string_view mail_url, const webview::NavigationRequest& request) {
  // The kind starts as Ignore, so a return that sets no other kind cancels the navigation.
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
    plog::write(plog::Level::Warn, kLinksTarget, "link url has no host");
    return d;
  }
  plog::write(plog::Level::Debug, kLinksTarget, "link host: " + d.host);
  if (auto warn = look_alike_link(request.url, request.link_text)) {
    d.kind = MailLinkDecision::WarnLookAlike;
    d.shown = std::move(warn->shown);
    d.target = std::move(warn->target);
  } else {
    d.kind = MailLinkDecision::Open;
  }
  return d;
}

}  // namespace avelin::shell
