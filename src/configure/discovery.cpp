/*
 * Turns entered login details into ordered IMAP and SMTP connection candidates.
 * build_configured_param takes server data from the typed details, a provider entry or the first
 * of five web sources that succeeds, fills in a protocol that is still missing, and lets
 * expand_server_candidates multiply the entries into concrete hosts, ports and securities. The two
 * parse functions fetch a document through the HTTP cache, pass its text to the matching reader
 * and strip plain security from the result. The base URL of the fifth source is process-wide state
 * behind a mutex.
 */
#include "configure/discovery.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <mutex>

#include "async/task_fwd.hpp"
#include "base/percent.hpp"
#include "base/text.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "log/log.hpp"
#include "net/http_cache.hpp"

namespace avelin {

namespace {

// Guards g_isp_base, which contexts on different threads share: a string must not be read while
// another thread assigns it.
std::mutex g_isp_mutex;
// The base URL of a public ISP autoconfiguration database. None is built in: until one is
// set, the fifth source fails like any unreachable one.
std::string g_isp_base;

// Nothing from the web may choose to send the password in the clear.
std::vector<DiscoveredServer> without_plain(std::vector<DiscoveredServer> servers) {
  // Host and port stay as they are, so plain on 143 later expands to 143 with TLS and then 143
  // with STARTTLS.
  for (auto& s : servers)
    if (s.socket == Socket::Plain) s.socket = Socket::Automatic;
  return servers;
}

// Every byte but ASCII letters, digits and '.' as %XX.
std::string encode_addr(std::string_view addr) {
  return percent::encode(addr, ".");
}

// The password does not count, since it says nothing about where to connect. One set field is
// enough: SMTP port 2525 alone makes build_configured_param skip the provider lookup and the web
// sources for IMAP as well.
bool has_server_details(const EnteredServerLoginParam& s) {
  return !s.server.empty() || s.port != 0 || s.security != Socket::Automatic || !s.user.empty();
}

}  // namespace

// Returned by value, so the caller's copy stays valid once the lock is released and another thread
// sets a new URL.
std::string isp_autoconfig_base_url() {
  std::lock_guard lock(g_isp_mutex);
  return g_isp_base;
}
void set_isp_autoconfig_base_url(std::string url) {
  std::lock_guard lock(g_isp_mutex);
  g_isp_base = std::move(url);
}

// url and addr are taken by value and so live in the coroutine frame across the co_await; ctx is a
// reference and must outlive the task.
async::Task<std::vector<DiscoveredServer>> parse_mozilla_autoconfig(Context& ctx, std::string url,
                                                                    std::string addr) {
  auto fetch = net::http_get_cached_text(ctx, url);
  auto body = co_await std::move(fetch);
  if (!body) co_return fail(std::move(body).error());
  auto servers = read_mozilla_autoconfig(*body, addr);
  if (!servers) {
    log_warn(ctx, "Failed to parse Thunderbird autoconfiguration XML: " +
                      servers.error().to_string());
    // Broken XML is an error, but a well-formed document without usable servers is a success with
    // an empty list.
    co_return fail(std::move(servers).error());
  }
  co_return without_plain(std::move(*servers));
}

async::Task<std::vector<DiscoveredServer>> parse_outlook_autodiscover(Context& ctx,
                                                                      std::string url) {
  for (size_t fetched = 0;; ++fetched) {
    // Only https: a document must not send us (and later the password) anywhere in the
    // clear.
    auto parsed = boost::urls::parse_absolute_uri(url);
    // This check runs before each fetch, the first included. An empty or relative redirect target
    // fails here too, because parse_absolute_uri requires a scheme.
    if (!parsed || parsed->scheme() != "https")
      co_return fail("Autodiscover redirect to a URL that is not https: " + text::quoted(url));
    auto fetch = net::http_get_cached_text(ctx, url);
    auto body = co_await std::move(fetch);
    if (!body) co_return fail(std::move(body).error());
    auto doc = read_outlook_autodiscover(*body);
    if (!doc) {
      log_warn(ctx, doc.error().to_string());
      co_return fail(std::move(doc).error());
    }
    // get_if gives null for the redirect alternative, which is why the std::get further down
    // cannot throw.
    if (auto* servers = std::get_if<std::vector<DiscoveredServer>>(&*doc))
      co_return without_plain(std::move(*servers));
    // fetched counts the completed earlier rounds, so it is 9 during the tenth fetch. Nine
    // redirects followed by a server document succeed; a redirect in the tenth reply fails without
    // an eleventh request.
    if (fetched + 1 >= 10) co_return fail(std::string(kRedirectLimitText));
    url = std::get<AutodiscoverRedirect>(*doc).url;
  }
}

// The order of the result is the order of trying: servers outermost, then hosts, then ports. An
// empty IMAP entry for d.example gives three hosts times two ports, six candidates from
// imap.d.example:993 to d.example:143.
std::vector<DiscoveredServer> expand_server_candidates(const std::vector<DiscoveredServer>& servers,
                                                       const std::string& addr,
                                                       const std::string& domain) {
  std::vector<DiscoveredServer> out;
  for (const auto& s : servers) {
    const bool smtp = s.protocol == Protocol::Smtp;
    const uint16_t tls_port = smtp ? 465 : 993, starttls_port = smtp ? 587 : 143;
    std::vector<std::string> hosts;
    if (s.hostname.empty())
      hosts = {(smtp ? "smtp." : "imap.") + domain, "mail." + domain, domain};
    else
      hosts = {s.hostname};
    std::vector<std::pair<uint16_t, Socket>> ports;
    if (s.socket == Socket::Automatic) {
      // A given port is tried with both securities: 25 gives 25 with TLS, then 25 with STARTTLS.
      // Without a port each security brings its own default.
      ports = {{s.port ? s.port : tls_port, Socket::Ssl},
               {s.port ? s.port : starttls_port, Socket::Starttls}};
    } else if (s.port) {
      ports = {{s.port, s.socket}};
    } else {
      // Plain shares the STARTTLS default, so plain SMTP without a port lands on 587.
      ports = {{s.socket == Socket::Ssl ? tls_port : starttls_port, s.socket}};
    }
    for (const auto& h : hosts)
      for (const auto& [port, socket] : ports)
        out.push_back({s.protocol, socket, h, port, s.username.empty() ? addr : s.username});
  }
  return out;
}

async::Task<ConfiguredLoginParam> build_configured_param(Context& ctx, EnteredLoginParam entered) {
  // Both checks come before the first event and the first fetch, so incomplete input fails at no
  // cost. A malformed address fails a little later, after the OAuth2 events but before progress
  // 200.
  if (entered.addr.empty()) co_return fail("Missing email address.");
  if (entered.imap.password.empty()) co_return fail("Missing (IMAP) password.");
  const std::string smtp_password =
      entered.smtp.password.empty() ? entered.imap.password : entered.smtp.password;
  if (entered.oauth2) {
    // The built-in OAuth2 endpoints have no user-information endpoint, so there is no
    // authorized address to look up.
    ctx.emit_event(event::ConfigureProgress{10, std::nullopt});
    ctx.emit_event(event::ConfigureProgress{20, std::nullopt});
  }
  auto parsed = EmailAddress::parse(entered.addr);
  if (!parsed) co_return fail(std::move(parsed).error().context("Bad email-address"));
  const std::string domain = parsed->domain;
  ctx.emit_event(event::ConfigureProgress{200, std::nullopt});

  std::vector<DiscoveredServer> servers;
  const Provider* provider = nullptr;
  // With typed details provider stays null, even for a domain the database knows.
  if (!has_server_details(entered.imap) && !has_server_details(entered.smtp)) {
    log_info(ctx, "checking internal provider-info for offline autoconfig");
    provider = get_provider_by_domain(domain);
    bool online = true;
    if (provider && !provider->server.empty()) {
      log_info(ctx, "Offline autoconfig found.");
      const auto at = entered.addr.find('@');
      const std::string local = at == std::string::npos ? entered.addr : entered.addr.substr(0, at);
      // These entries do not pass through without_plain: their security is taken as the database
      // lists it.
      for (const auto& s : provider->server)
        servers.push_back({s.protocol, s.socket, s.hostname, s.port,
                           s.username_pattern == UsernamePattern::EmailAddress ? entered.addr
                                                                               : local});
      online = false;
    } else if (provider) {
      log_info(ctx, "Offline autoconfig found, but no servers defined.");
      // A known provider without servers also rules out the web sources; its servers come from the
      // typed, here empty, details below and thus from guessing.
      online = false;
    } else {
      log_info(ctx, "No offline autoconfig found.");
    }
    if (online) {
      const std::string enc = encode_addr(entered.addr);
      struct Source {
        event::Progress progress;
        bool mozilla;
        std::string url;
      };
      // Tried in this order until one succeeds. Progress 0 stands for no event, so the first
      // source runs under the 200 already reported.
      const std::vector<Source> sources = {
          {0, true, "https://autoconfig." + domain + "/mail/config-v1.1.xml?emailaddress=" + enc},
          {300, true,
           "https://" + domain + "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=" + enc},
          {310, false, "https://" + domain + "/autodiscover/autodiscover.xml"},
          {320, false, "https://autodiscover." + domain + "/autodiscover/autodiscover.xml"},
          {330, true, isp_autoconfig_base_url() + "/v1.1/" + domain},
      };
      for (const auto& src : sources) {
        if (src.progress) ctx.emit_event(event::ConfigureProgress{src.progress, std::nullopt});
        std::string url = src.url, addr = entered.addr;
        // Named results: g++ 12 mishandles co_await inside a conditional expression.
        Result<std::vector<DiscoveredServer>> found = fail("not fetched");
        if (src.mozilla) {
          auto fetch = parse_mozilla_autoconfig(ctx, url, addr);
          found = co_await std::move(fetch);
        } else {
          auto fetch = parse_outlook_autodiscover(ctx, url);
          found = co_await std::move(fetch);
        }
        // An empty list also ends the search, and guessing then fills both protocols. The error of
        // a failed source is dropped here.
        if (found) {
          servers = std::move(*found);
          break;
        }
      }
    }
  }
  // Emitted on each path that gets this far, so without web sources the progress goes straight
  // from 200 to 500.
  ctx.emit_event(event::ConfigureProgress{500, std::nullopt});

  auto has = [&](Protocol p) {
    return std::any_of(servers.begin(), servers.end(),
                       [&](const DiscoveredServer& s) { return s.protocol == p; });
  };
  // A document that lists only IMAP still gets an SMTP entry. If nothing was typed, that entry has
  // an empty host and port 0, which the expansion turns into guesses.
  if (!has(Protocol::Imap))
    servers.push_back({Protocol::Imap, entered.imap.security, entered.imap.server,
                       entered.imap.port, entered.imap.user});
  if (!has(Protocol::Smtp))
    servers.push_back({Protocol::Smtp, entered.smtp.security, entered.smtp.server,
                       entered.smtp.port, entered.smtp.user});
  const auto expanded = expand_server_candidates(servers, entered.addr, domain);

  ConfiguredLoginParam p;
  p.addr = entered.addr;
  for (const auto& s : expanded) {
    // The expansion has replaced Automatic by Ssl or Starttls. A socket type without a matching
    // connection security is left out instead of failing the whole build.
    auto sec = connection_security_of(s.socket);
    if (!sec) continue;
    ConfiguredServerLoginParam c{{s.hostname, s.port, *sec}, s.username};
    (s.protocol == Protocol::Imap ? p.imap : p.smtp).push_back(std::move(c));
  }
  // User names are passed on as typed, even when empty; the names to use per server are in the
  // candidates. Only the SMTP password falls back to its IMAP counterpart.
  p.imap_user = entered.imap.user;
  p.imap_password = entered.imap.password;
  p.smtp_user = entered.smtp.user;
  p.smtp_password = smtp_password;
  p.provider = provider;
  // The two entered accept-invalid values collapse into one, so the result no longer tells which
  // was chosen.
  switch (entered.certificate_checks) {
    case EnteredCertificateChecks::Automatic:
      p.certificate_checks = ConfiguredCertificateChecks::Automatic;
      break;
    case EnteredCertificateChecks::Strict:
      p.certificate_checks = ConfiguredCertificateChecks::Strict;
      break;
    case EnteredCertificateChecks::AcceptInvalidCertificates:
    case EnteredCertificateChecks::AcceptInvalidCertificates2:
      p.certificate_checks = ConfiguredCertificateChecks::AcceptInvalidCertificates;
      break;
  }
  p.oauth2 = entered.oauth2;
  co_return p;
}

}  // namespace avelin
