/*
 * Carries login settings between account configuration keys, structs and JSON text, and turns
 * incomplete server settings into ordered lists of connections to try. Writers and parsers share
 * the name functions for enums but repeat the key strings, so a key renamed on one side can no
 * longer be read by the other. JSON errors start as exceptions and leave the parsers as failed
 * results through one wrapper. Nothing here keeps state between calls, and the functions that take
 * a context only read its configuration.
 */
#include "configure/login_param.hpp"

#include <boost/json.hpp>

#include "base/text.hpp"
#include "context/context.hpp"

namespace avelin {

namespace json = boost::json;

namespace {

// These spellings go into the JSON and are what socket_from_name compares against, so changing one
// makes texts written earlier unreadable.
const char* socket_name(Socket s) {
  switch (s) {
    case Socket::Automatic:
      return "Automatic";
    case Socket::Ssl:
      return "Ssl";
    case Socket::Starttls:
      return "Starttls";
    case Socket::Plain:
      return "Plain";
  }
  // Reached only by a value that is none of the enumerators, which a cast from an integer can
  // produce.
  return "Automatic";
}

Result<Socket> socket_from_name(std::string_view n) {
  // The match is exact: "Ssl" is accepted, "ssl" fails. A new Socket value must join this list as
  // well as the switch above, or its own name will not parse back.
  for (Socket s : {Socket::Automatic, Socket::Ssl, Socket::Starttls, Socket::Plain})
    if (n == socket_name(s)) return s;
  return fail("unknown socket security " + text::quoted(n));
}

const char* entered_checks_name(EnteredCertificateChecks c) {
  switch (c) {
    case EnteredCertificateChecks::Automatic:
      return "Automatic";
    case EnteredCertificateChecks::Strict:
      return "Strict";
    case EnteredCertificateChecks::AcceptInvalidCertificates:
      return "AcceptInvalidCertificates";
    case EnteredCertificateChecks::AcceptInvalidCertificates2:
      return "AcceptInvalidCertificates2";
  }
  return "Automatic";
}

const char* configured_checks_name(ConfiguredCertificateChecks c) {
  switch (c) {
    case ConfiguredCertificateChecks::OldAutomatic:
      return "OldAutomatic";
    case ConfiguredCertificateChecks::Strict:
      return "Strict";
    case ConfiguredCertificateChecks::AcceptInvalidCertificates:
      return "AcceptInvalidCertificates";
    case ConfiguredCertificateChecks::AcceptInvalidCertificates2:
      return "AcceptInvalidCertificates2";
    case ConfiguredCertificateChecks::Automatic:
      return "Automatic";
  }
  // A value outside the enumerators is written as OldAutomatic, the same choice
  // ConfiguredLoginParamJson starts with.
  return "OldAutomatic";
}

// An unset value and a number outside 0 to 3 both give Automatic: 2 is cast, while 7 or -1 is
// dropped without an error. The cast checks nothing itself, so the range test has to come first.
Socket socket_from_int(std::optional<int32_t> v) {
  if (v && *v >= 0 && *v <= 3) return static_cast<Socket>(*v);
  return Socket::Automatic;
}

json::object server_json(const EnteredServerLoginParam& s) {
  return {{"server", s.server},
          {"port", s.port},
          {"security", socket_name(s.security)},
          {"user", s.user},
          {"password", s.password}};
}

// Carries no password: the saved transport holds one per protocol, beside its candidate list.
json::object candidate_json(const ConfiguredServerLoginParam& c) {
  return {{"connection",
           {{"host", c.connection.host},
            {"port", c.connection.port},
            {"security", socket_name(c.connection.security)}}},
          {"user", c.user}};
}

// Turns what Boost.JSON throws for malformed text, a missing key, a wrong type or a number that
// does not fit into a failed result. Failures the callable returns itself pass through unchanged.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Throws on a missing key or wrong type but returns a failure for an unknown security name, so
// callers must run it inside guarded.
Result<ConfiguredServerLoginParam> candidate_from(const json::value& v) {
  const auto& o = v.as_object();
  const auto& c = o.at("connection").as_object();
  ConfiguredServerLoginParam p;
  p.connection.host = std::string(c.at("host").as_string());
  // The conversion is checked: 993 passes, while 70000 or -1 throws instead of wrapping into 16
  // bits.
  p.connection.port = json::value_to<uint16_t>(c.at("port"));
  AV_TRY(p.connection.security, socket_from_name(c.at("security").as_string()));
  p.user = std::string(o.at("user").as_string());
  return p;
}

}  // namespace

Result<EnteredLoginParam> EnteredLoginParam::load(const Context& ctx) {
  EnteredLoginParam p;
  // An unset key reads as an empty string, so the struct cannot tell unset from empty; a failed
  // read still ends load.
  auto text = [&](Config k) -> Result<std::string> {
    AV_TRY(auto v, ctx.get_config(k));
    return v.value_or("");
  };
  AV_TRY(p.addr, text(Config::Addr));
  AV_TRY(p.imap.server, text(Config::MailServer));
  AV_TRY(auto mail_port, ctx.get_config_parsed<uint16_t>(Config::MailPort));
  p.imap.port = mail_port.value_or(0);
  AV_TRY(auto mail_sec, ctx.get_config_parsed<int32_t>(Config::MailSecurity));
  p.imap.security = socket_from_int(mail_sec);
  AV_TRY(p.imap.user, text(Config::MailUser));
  AV_TRY(p.imap.password, text(Config::MailPw));
  AV_TRY(p.smtp.server, text(Config::SendServer));
  AV_TRY(auto send_port, ctx.get_config_parsed<uint16_t>(Config::SendPort));
  p.smtp.port = send_port.value_or(0);
  AV_TRY(auto send_sec, ctx.get_config_parsed<int32_t>(Config::SendSecurity));
  p.smtp.security = socket_from_int(send_sec);
  AV_TRY(p.smtp.user, text(Config::SendUser));
  AV_TRY(p.smtp.password, text(Config::SendPw));
  AV_TRY(auto checks, ctx.get_config_parsed<int32_t>(Config::ImapCertificateChecks));
  if (checks) {
    // Stricter than the socket security above: 4 or -1 fails the whole load, while an unset key
    // keeps Automatic.
    if (*checks < 0 || *checks > 3) return fail("Unknown imap_certificate_checks value");
    p.certificate_checks = static_cast<EnteredCertificateChecks>(*checks);
  }
  AV_TRY(auto flags, ctx.get_config_parsed<int32_t>(Config::ServerFlags));
  // Tests two bits and wants exactly the lower one set: 2 and 3 give true; 4, 6 and an unset key
  // give false.
  p.oauth2 = flags && (*flags & 6) == 2;
  return p;
}

Result<std::string> to_json_string(const EnteredLoginParam& p) {
  json::object o{{"addr", p.addr},
                 {"imap", server_json(p.imap)},
                 {"smtp", server_json(p.smtp)},
                 {"certificate_checks", entered_checks_name(p.certificate_checks)},
                 {"oauth2", p.oauth2}};
  return json::serialize(o);
}

Result<std::string> save_transport_json(const ConfiguredLoginParamJson& p) {
  json::array imap, smtp;
  for (const auto& c : p.imap)
    imap.push_back(candidate_json(c));
  for (const auto& c : p.smtp)
    smtp.push_back(candidate_json(c));
  // A transport without a provider gets an explicit null, which parse_configured_login_param reads
  // back as no provider.
  json::object o{{"addr", p.addr},
                 {"imap", std::move(imap)},
                 {"imap_user", p.imap_user},
                 {"imap_password", p.imap_password},
                 {"smtp", std::move(smtp)},
                 {"smtp_user", p.smtp_user},
                 {"smtp_password", p.smtp_password},
                 {"provider_id", p.provider_id ? json::value(*p.provider_id) : json::value()},
                 {"certificate_checks", configured_checks_name(p.certificate_checks)},
                 {"oauth2", p.oauth2}};
  return json::serialize(o);
}

// Expects a bare array of candidates, in the form of one array of the saved transport. One bad
// entry fails the whole text; an empty array gives an empty list.
Result<std::vector<ConfiguredServerLoginParam>> parse_configured_servers(const std::string& text) {
  return guarded([&]() -> Result<std::vector<ConfiguredServerLoginParam>> {
    std::vector<ConfiguredServerLoginParam> out;
    json::value doc = json::parse(text);
    for (const auto& v : doc.as_array()) {
      AV_TRY(auto c, candidate_from(v));
      out.push_back(std::move(c));
    }
    return out;
  });
}

Result<EnteredLoginParam> parse_entered_login_param(const std::string& text) {
  return guarded([&]() -> Result<EnteredLoginParam> {
    auto v = json::parse(text);
    const auto& o = v.as_object();
    EnteredLoginParam p;
    p.addr = std::string(o.at("addr").as_string());
    // Both halves have the same keys, so one loop fills them through pointers into p.
    for (auto [name, dst] : {std::pair{"imap", &p.imap}, std::pair{"smtp", &p.smtp}}) {
      const auto& s = o.at(name).as_object();
      dst->server = std::string(s.at("server").as_string());
      dst->port = json::value_to<uint16_t>(s.at("port"));
      AV_TRY(dst->security, socket_from_name(s.at("security").as_string()));
      dst->user = std::string(s.at("user").as_string());
      dst->password = std::string(s.at("password").as_string());
    }
    std::string_view checks = o.at("certificate_checks").as_string();
    bool found = false;
    // The bound must equal the last enumerator. At 4 the name function would fall back to
    // "Automatic", and since the loop does not stop at a match, that text would end up as 4
    // instead of 0.
    for (int i = 0; i <= 3; ++i) {
      if (checks == entered_checks_name(static_cast<EnteredCertificateChecks>(i))) {
        p.certificate_checks = static_cast<EnteredCertificateChecks>(i);
        found = true;
      }
    }
    if (!found) return fail("unknown certificate checks " + text::quoted(checks));
    p.oauth2 = o.at("oauth2").as_bool();
    return p;
  });
}

Result<ConfiguredLoginParamJson> parse_configured_login_param(const std::string& text) {
  return guarded([&]() -> Result<ConfiguredLoginParamJson> {
    auto v = json::parse(text);
    const auto& o = v.as_object();
    ConfiguredLoginParamJson p;
    p.addr = std::string(o.at("addr").as_string());
    for (const auto& c : o.at("imap").as_array()) {
      AV_TRY(auto x, candidate_from(c));
      p.imap.push_back(std::move(x));
    }
    for (const auto& c : o.at("smtp").as_array()) {
      AV_TRY(auto x, candidate_from(c));
      p.smtp.push_back(std::move(x));
    }
    p.imap_user = std::string(o.at("imap_user").as_string());
    p.imap_password = std::string(o.at("imap_password").as_string());
    p.smtp_user = std::string(o.at("smtp_user").as_string());
    p.smtp_password = std::string(o.at("smtp_password").as_string());
    // The one key that may be missing; null or another type also leaves the provider unset.
    if (const auto* id = o.if_contains("provider_id"); id && id->is_string())
      p.provider_id = std::string(id->as_string());
    std::string_view checks = o.at("certificate_checks").as_string();
    bool found = false;
    // Goes one further than the entered form, as Automatic is 4 here. A bound of 5 would hit the
    // OldAutomatic fallback and replace a correct 0.
    for (int i = 0; i <= 4; ++i) {
      if (checks == configured_checks_name(static_cast<ConfiguredCertificateChecks>(i))) {
        p.certificate_checks = static_cast<ConfiguredCertificateChecks>(i);
        found = true;
      }
    }
    if (!found) return fail("unknown certificate checks " + text::quoted(checks));
    p.oauth2 = o.at("oauth2").as_bool();
    return p;
  });
}

// Pairs each host with each security, hosts outermost, so the list order is the order of
// preference. With everything empty and the domain example.org, IMAP gives imap.example.org on 993
// with Ssl and on 143 with Starttls, then mail.example.org on the same two.
std::pair<std::vector<ConfiguredServerLoginParam>, std::vector<ConfiguredServerLoginParam>>
expand_server_settings(const ServerSetting& imap, const ServerSetting& smtp,
                       const std::string& addr, const std::string& domain) {
  auto expand = [&](const ServerSetting& s, const char* first, uint16_t tls_port,
                    uint16_t starttls_port) {
    std::vector<std::string> hosts;
    if (s.host.empty()) {
      hosts = {first + domain, "mail." + domain};
    } else {
      hosts = {s.host};
    }
    std::vector<Socket> secs;
    if (s.security == Socket::Automatic)
      secs = {Socket::Ssl, Socket::Starttls};
    else
      secs = {s.security};
    std::vector<ConfiguredServerLoginParam> out;
    for (const auto& h : hosts) {
      for (Socket sec : secs) {
        uint16_t port = s.port;
        // Only a zero port is filled in. A port set with Automatic security, say 1993, is kept for
        // both the Ssl and the Starttls candidate.
        if (port == 0) port = sec == Socket::Ssl ? tls_port : starttls_port;
        out.push_back({{h, port, sec}, s.user.empty() ? addr : s.user});
      }
    }
    return out;
  };
  return {expand(imap, "imap.", 993, 143), expand(smtp, "smtp.", 465, 587)};
}

std::vector<ConfiguredServerLoginParam> provider_servers(const Provider& provider,
                                                         Protocol protocol,
                                                         const std::string& addr) {
  std::vector<ConfiguredServerLoginParam> out;
  auto at = addr.rfind('@');
  std::string local = at == std::string::npos ? addr : addr.substr(0, at);
  for (const auto& s : provider.server) {
    if (s.protocol != protocol) continue;
    out.push_back({{s.hostname, s.port, s.socket},
                   s.username_pattern == UsernamePattern::Email ? addr : local});
  }
  return out;
}

Result<uint32_t> max_smtp_recipients(const Context& ctx) {
  AV_TRY(auto id, ctx.get_config(Config::ConfiguredProvider));
  if (id) {
    // An unknown provider id or a provider without a limit of its own falls through to the general
    // limits below.
    if (const Provider* p = get_provider_by_id(*id); p && p->max_smtp_rcpt_to)
      return *p->max_smtp_rcpt_to;
  }
  AV_TRY(bool brisko, ctx.get_config_bool(Config::IsBrisko));
  return brisko ? 999u : 50u;
}

}  // namespace avelin
