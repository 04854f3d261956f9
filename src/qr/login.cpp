// Codes that set up an e-mail account: "AVACCOUNT:" (a server that creates one, or a
// domain) and "AVLOGIN:" (the login data of an existing account).
#include <openssl/rand.h>
#include <re2/re2.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <map>

#include "base/text.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "net/http.hpp"
#include "qr/qr.hpp"
#include "qr/url.hpp"

namespace avelin {

namespace {

Result<Socket> security_of(const std::string& v) {
  if (v == "default") return Socket::Automatic;
  if (v == "ssl") return Socket::Ssl;
  if (v == "starttls") return Socket::Starttls;
  if (v == "plain") return Socket::Plain;
  return fail("Unknown security level: " + v);
}

Result<EnteredCertificateChecks> certificate_checks_of(const std::string& v) {
  if (v == "0") return EnteredCertificateChecks::Automatic;
  if (v == "1") return EnteredCertificateChecks::Strict;
  if (v == "2") return EnteredCertificateChecks::AcceptInvalidCertificates;
  if (v == "3") return EnteredCertificateChecks::AcceptInvalidCertificates2;
  return fail("Unknown certificatecheck level: " + v);
}

// The text of a login code for an error: its query carries the password and stays out.
std::string without_query(std::string_view text) {
  auto q = text.find('?');
  return q == std::string_view::npos ? std::string(text) : std::string(text.substr(0, q)) + "?…";
}

// At most 200 bytes of a server reply, with password values taken out.
std::string reply_excerpt(std::string_view body) {
  std::string out(body.substr(0, 200));
  static const RE2 password_re(R"re(("(?i:pass(?:word)?|pw|secret|token)"\s*:\s*)"[^"]*("?))re");
  RE2::GlobalReplace(&out, password_re, R"(\1"[redacted]\2)");
  if (body.size() > 200) out += "…";
  return out;
}

EnteredLoginParam account_param(std::string addr, std::string password) {
  EnteredLoginParam p;
  p.addr = std::move(addr);
  p.imap.password = std::move(password);
  p.certificate_checks = EnteredCertificateChecks::Strict;
  return p;
}

// {"email": ..., "password": ...}: both once, other members ignored.
Result<std::pair<std::string, std::string>> read_success_reply(std::string_view body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec) return fail(ec.message());
  const auto* o = v.if_object();
  if (!o) return fail("invalid type: expected a JSON object");
  std::optional<std::string> email, password;
  for (const auto& [k, value] : *o) {
    std::optional<std::string>* slot = k == "email" ? &email : k == "password" ? &password : nullptr;
    if (!slot) continue;
    if (*slot) return fail("duplicate field `" + std::string(k) + "`");
    const auto* s = value.if_string();
    if (!s) return fail("invalid type for `" + std::string(k) + "`: expected a string");
    *slot = std::string(*s);
  }
  if (!email) return fail("missing field `email`");
  if (!password) return fail("missing field `password`");
  return std::pair{std::move(*email), std::move(*password)};
}

Result<std::string> read_error_reply(std::string_view body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(body, ec);
  if (ec) return fail(ec.message());
  const auto* o = v.if_object();
  if (!o) return fail("invalid type: expected a JSON object");
  const auto* reason = o->if_contains("reason");
  if (!reason) return fail("missing field `reason`");
  if (!reason->is_string()) return fail("invalid type for `reason`: expected a string");
  return std::string(reason->as_string());
}

}  // namespace

std::string random_alphanumeric(size_t n) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < n) {
    unsigned char b[64];
    if (RAND_bytes(b, sizeof b) != 1) continue;
    for (unsigned char c : b) {
      // 248 = 4 * 62: rejecting the rest keeps every letter equally likely.
      if (c < 248 && out.size() < n) out += kAlphabet[c % 62];
    }
  }
  return out;
}

Result<LoginOptions> parse_login_options(std::string_view text, std::string& address) {
  auto u = parse_scanned_url(text);
  if (!u) return std::unexpected(std::move(u).error().context("Malformed url: " + without_query(text)));
  std::string_view rest = text.substr(8);
  if (rest.starts_with("//")) rest.remove_prefix(2);
  address = std::string(rest.substr(0, rest.find_first_of("?/")));
  std::map<std::string, std::string> params;
  for (auto& [k, v] : form_query_pairs(*u)) params[k] = v;
  if (!may_be_valid_addr(address)) return fail("invalid AVLOGIN payload: invalid username E5");
  auto v = params.find("v");
  if (v == params.end()) return fail("invalid AVLOGIN payload: version missing E7");
  auto version = text::parse_int<uint32_t>(v->second);
  if (!version) return fail("version could not be parsed as number E6");
  if (*version != 1) return LoginOptions{LoginUnsupportedVersion{*version}};

  auto get = [&](const char* key) -> std::optional<std::string> {
    auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return it->second;
  };
  LoginOptionsV1 o;
  auto pw = get("p");
  if (!pw) return fail("password missing");
  o.mail_pw = *pw;
  o.imap_host = get("ih");
  if (auto p = get("ip")) {
    auto n = text::parse_int<uint16_t>(*p);
    if (!n) return fail(Error("invalid digit found in string").context("could not parse imap port"));
    o.imap_port = *n;
  }
  o.imap_username = get("iu");
  o.imap_password = get("ipw");
  if (auto s = get("is")) {
    AV_TRY(o.imap_security, security_of(*s));
  }
  o.smtp_host = get("sh");
  if (auto p = get("sp")) {
    auto n = text::parse_int<uint16_t>(*p);
    if (!n) return fail(Error("invalid digit found in string").context("could not parse smtp port"));
    o.smtp_port = *n;
  }
  o.smtp_username = get("su");
  o.smtp_password = get("spw");
  if (auto s = get("ss")) {
    AV_TRY(o.smtp_security, security_of(*s));
  }
  if (auto c = get("ic")) {
    AV_TRY(o.certificate_checks, certificate_checks_of(*c));
  }
  return LoginOptions{std::move(o)};
}

Result<void> check_login_options_safe(const LoginOptions& options) {
  const auto* o = std::get_if<LoginOptionsV1>(&options);
  if (!o) return ok();
  if (o->imap_security == Socket::Plain || o->smtp_security == Socket::Plain)
    return fail(
        "A scanned login code may not switch off the encryption of the connection; enter such "
        "settings by hand");
  if (o->certificate_checks == EnteredCertificateChecks::AcceptInvalidCertificates ||
      o->certificate_checks == EnteredCertificateChecks::AcceptInvalidCertificates2)
    return fail(
        "A scanned login code may not accept invalid certificates; enter such settings by hand");
  return ok();
}

Result<EnteredLoginParam> login_param_from_login_qr(std::string_view address,
                                                    const LoginOptions& options) {
  const auto* o = std::get_if<LoginOptionsV1>(&options);
  if (!o)
    return fail(
        "Avelin does not understand this QR Code yet, please update the app and try again.");
  AV_CHECK(check_login_options_safe(options));
  EnteredLoginParam p;
  p.addr = std::string(address);
  p.imap.server = o->imap_host.value_or("");
  p.imap.port = o->imap_port.value_or(0);
  p.imap.security = o->imap_security.value_or(Socket::Automatic);
  p.imap.user = o->imap_username.value_or("");
  p.imap.password = o->imap_password.value_or(o->mail_pw);
  p.smtp.server = o->smtp_host.value_or("");
  p.smtp.port = o->smtp_port.value_or(0);
  p.smtp.security = o->smtp_security.value_or(Socket::Automatic);
  p.smtp.user = o->smtp_username.value_or("");
  p.smtp.password = o->smtp_password.value_or("");
  p.certificate_checks = o->certificate_checks.value_or(EnteredCertificateChecks::Automatic);
  p.oauth2 = false;
  return p;
}

async::Task<EnteredLoginParam> create_account_from_qr(Context& ctx, std::string text) {
  if (text.size() < 10 || !text::is_valid_utf8(std::string_view(text).substr(0, 10)) ||
      (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80))
    co_return fail("Invalid AVACCOUNT scheme");
  std::string payload = text.substr(10);
  if (!payload.starts_with("https://")) {
    std::string addr = random_alphanumeric(9) + "@" + payload;
    co_return account_param(std::move(addr), random_alphanumeric(50));
  }
  auto u = parse_scanned_url(payload);
  if (!u) co_return std::unexpected(std::move(u).error().context("Failed to parse URL " + payload));
  std::string url(u->buffer());
  AV_CO_TRY(auto reply, co_await net::http_post_empty(ctx, url));
  auto& [body, success] = reply;
  if (success) {
    // The body holds the new account's password: it never goes into an error or a log.
    auto r = read_success_reply(body);
    if (!r)
      co_return std::unexpected(
          std::move(r).error().context("Cannot create account, response is malformed"));
    co_return account_param(std::move(r->first), std::move(r->second));
  }
  auto reason = read_error_reply(body);
  if (reason) co_return fail(*reason);
  log_error(ctx, "Cannot create account, server response could not be parsed:\n" +
                     reason.error().to_string() + "\nraw response:\n" + reply_excerpt(body));
  co_return fail("Cannot create account, unexpected server response:\n" + reply_excerpt(body));
}

}  // namespace avelin
