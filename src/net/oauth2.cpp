/*
 * Runs the OAuth2 authorization code flow with PKCE for mail accounts and keeps the tokens in the
 * account's raw config. oauth2_authorization_url stores a fresh state, verifier and redirect URI
 * and builds the link; oauth2_state_matches checks the state that comes back;
 * oauth2_get_access_token trades the code for tokens, and later returns the stored token or renews
 * it. These calls share their state through the config keys, so the link has to be made before its
 * code is exchanged. The client data and a test domain are process-wide, behind one mutex.
 */
#include "net/oauth2.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <mutex>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/base64.hpp"
#include "base/percent.hpp"
#include "base/unicode.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "net/http.hpp"
#include "net/per_context.hpp"
#include "provider/provider.hpp"
#include "proxy/proxy.hpp"
#include "tools/time_tools.hpp"

namespace avelin::net {

namespace json = boost::json;

namespace {

// Process-wide settings. The lock guards client and test_domain, and readers copy or compare what
// they need while holding it.
struct Deployment {
  std::mutex lock;
  OAuth2Client client;
  std::optional<std::string> test_domain;
};
Deployment& deployment() {
  static Deployment d;
  return d;
}

// The account's OAuth2 lock: one token exchange at a time per account.
struct OAuth2Lock {
  // Held across co_await during the HTTP request, so waiters have to suspend rather than block
  // their thread.
  async::Mutex mutex;
};

constexpr std::string_view kPendingState = "oauth2_pending_state";
constexpr std::string_view kPendingVerifier = "oauth2_pending_code_verifier";

// Turns standard base64 into the URL alphabet without padding, so the result can go into a query
// unescaped: "ab+/cQ==" becomes "ab-_cQ".
std::string base64url(std::string_view bytes) {
  std::string s = base64::encode(bytes);
  for (char& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// 32 bytes give 44 base64 characters, the last one '=', so 43 remain: the shortest code verifier
// that PKCE allows.
std::string random_token() {
  unsigned char b[32];
  // A guessable state or verifier would be worthless, so the process ends rather than go on
  // without randomness.
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  return base64url(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// Returns the 32 raw digest bytes, not hex; the PKCE challenge is the base64url form of exactly
// these.
std::string sha256(std::string_view s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), out, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

struct TokenResponse {
  std::optional<std::string> access_token;
  std::string token_type;
  std::optional<uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
};

// An absent field and a JSON null both give an empty optional; any other value that is not a
// string is an error.
Result<std::optional<std::string>> opt_text(const json::value* v, std::string_view name) {
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail("invalid type for " + std::string(name) + ": expected a string");
  return std::optional<std::string>(std::string(v->as_string()));
}

// One object, or an array of the five values in field order.
Result<TokenResponse> parse_token_response(std::string_view body) {
  json::error_code ec;
  json::value doc = json::parse(body, ec);
  if (ec) return fail(ec.message());
  // These point into doc, and a null pointer means the field is absent. For ["tok","bearer",3600]
  // the last two stay null, so there is no refresh token and no scope.
  const json::value* fields[5] = {};
  static constexpr std::string_view kNames[] = {"access_token", "token_type", "expires_in",
                                                "refresh_token", "scope"};
  if (doc.is_object()) {
    for (size_t i = 0; i < 5; ++i) fields[i] = doc.as_object().if_contains(kNames[i]);
  } else if (doc.is_array()) {
    const auto& a = doc.as_array();
    if (a.size() > 5) return fail("invalid length " + std::to_string(a.size()) + ", expected 5 fields");
    for (size_t i = 0; i < a.size(); ++i) fields[i] = &a[i];
    if (a.size() < 2) return fail("missing field `token_type`");
  } else {
    return fail("expected a JSON object");
  }
  TokenResponse r;
  AV_TRY(r.access_token, opt_text(fields[0], kNames[0]));
  AV_TRY(auto type, opt_text(fields[1], kNames[1]));
  if (!type) return fail("missing field `token_type`");
  r.token_type = std::move(*type);
  if (fields[2] && !fields[2]->is_null()) {
    // Boost.JSON stores a parsed integer that fits int64 as int64, so 3600 takes the second branch
    // and only values above INT64_MAX take the first. Negative numbers, floating-point numbers and
    // strings are refused.
    if (fields[2]->is_uint64()) r.expires_in = fields[2]->as_uint64();
    else if (fields[2]->is_int64() && fields[2]->as_int64() >= 0) r.expires_in = static_cast<uint64_t>(fields[2]->as_int64());
    else return fail("invalid value for expires_in: expected an unsigned integer");
  }
  AV_TRY(r.refresh_token, opt_text(fields[3], kNames[3]));
  AV_TRY(r.scope, opt_text(fields[4], kNames[4]));
  return r;
}

// The template's endpoint and its parameters with placeholders filled in.
struct Request {
  std::string endpoint;
  std::map<std::string, std::string> form;
};
// With code "xy", the template "E/token?code=$CODE&a=b" gives the endpoint "E/token" and the form
// a=b, code=xy. A placeholder is filled in only when it is the whole value, and a repeated name
// keeps its last value.
Request build_request(std::string_view tmpl, const OAuth2Entry& entry,
                      std::string_view redirect_uri, std::string_view code,
                      const std::optional<std::string>& refresh_token) {
  Request r;
  size_t q = tmpl.find('?');
  // Without a '?' q is npos, so the whole template becomes the endpoint and the form stays empty.
  r.endpoint = std::string(tmpl.substr(0, q));
  std::string_view params = q == std::string_view::npos ? std::string_view() : tmpl.substr(q + 1);
  while (!params.empty()) {
    size_t amp = params.find('&');
    std::string_view piece = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    size_t eq = piece.find('=');
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (value == "$CLIENT_ID") value = entry.client_id;
    else if (value == "$REDIRECT_URI") value = redirect_uri;
    else if (value == "$CODE") value = code;
    else if (value == "$REFRESH_TOKEN" && refresh_token) value = *refresh_token;
    r.form[std::move(name)] = std::move(value);
  }
  return r;
}

}  // namespace

void set_oauth2_client(OAuth2Client client) {
  auto& d = deployment();
  std::lock_guard g(d.lock);
  d.client = std::move(client);
}

// The client secret is already written into both token templates, while the $ names stay in place
// until a link or request is built. The entry is a copy, so a later set_oauth2_client does not
// change it.
OAuth2Entry builtin_oauth2_entry() {
  auto& d = deployment();
  std::lock_guard g(d.lock);
  const std::string base = "https://" + d.client.host;
  const std::string secret = d.client.client_secret;
  return OAuth2Entry{
      d.client.client_id,
      base + "/authorize?client_id=$CLIENT_ID&response_type=code&scope=mail%3Aimap_full%20mail%3Asmtp&force_confirm=true",
      base + "/token?grant_type=authorization_code&code=$CODE&client_id=$CLIENT_ID&client_secret=" + secret,
      base + "/token?grant_type=refresh_token&refresh_token=$REFRESH_TOKEN&client_id=$CLIENT_ID&client_secret=" + secret,
      std::nullopt};
}

void set_oauth2_domain_for_tests(std::optional<std::string> domain) {
  auto& d = deployment();
  std::lock_guard g(d.lock);
  d.test_domain = std::move(domain);
}

// Gives an entry when the part after the first '@' is the test domain or belongs to a provider
// with an OAuth2 authorizer. An address without '@' gets none.
std::optional<OAuth2Entry> oauth2_entry_for_addr(std::string_view addr) {
  addr = unicode::trim(addr);
  size_t at = addr.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view domain = addr.substr(at + 1);
  bool marked = false;
  {
    auto& d = deployment();
    // Held for this block only: builtin_oauth2_entry locks the same non-recursive mutex below and
    // would deadlock if it were still taken.
    std::lock_guard g(d.lock);
    marked = d.test_domain && *d.test_domain == domain;
  }
  if (const Provider* p = get_provider_by_domain(domain); p && p->oauth2_authorizer) marked = true;
  if (!marked) return std::nullopt;
  return builtin_oauth2_entry();
}

async::Task<std::optional<std::string>> oauth2_authorization_url(Context& context, std::string addr,
                                                                 std::string redirect_uri) {
  auto entry = oauth2_entry_for_addr(addr);
  if (!entry) co_return std::optional<std::string>();
  const std::string state = random_token();
  const std::string verifier = random_token();
  // All three are saved before the link is handed out, because the exchange reads the redirect URI
  // and verifier back. A second call overwrites them, so only the newest link's state still
  // matches.
  AV_CO_CHECK(context.sql.set_raw_config("oauth2_pending_redirect_uri", redirect_uri));
  AV_CO_CHECK(context.sql.set_raw_config(kPendingState, state));
  AV_CO_CHECK(context.sql.set_raw_config(kPendingVerifier, verifier));
  std::string url = entry->authorization_url;
  size_t at = url.find("$CLIENT_ID");
  // 10 is the length of "$CLIENT_ID".
  if (at != std::string::npos) url.replace(at, 10, percent::encode(entry->client_id));
  // State and challenge are base64url already, so only the redirect URI is escaped. The link
  // carries just the hash of the verifier; the verifier itself is first sent with the code.
  url += "&redirect_uri=" + percent::encode(redirect_uri) + "&state=" + state +
         "&code_challenge=" + base64url(sha256(verifier)) + "&code_challenge_method=S256";
  co_return std::optional(std::move(url));
}

// False when no login is pending, which is also the case once a successful exchange has cleared
// the state.
Result<bool> oauth2_state_matches(const Context& context, std::string_view state) {
  AV_TRY(auto pending, context.sql.get_raw_config(kPendingState));
  if (!pending || pending->size() != state.size()) return false;
  unsigned char diff = 0;  // the same time whatever the first differing byte
  for (size_t i = 0; i < state.size(); ++i) diff |= static_cast<unsigned char>((*pending)[i] ^ state[i]);
  return diff == 0;
}

// A failed request, an unusable answer or an address without OAuth2 gives an empty optional and a
// logged warning, while errors of the config store are passed on. With regenerate set, the stored
// access token is not considered.
async::Task<std::optional<std::string>> oauth2_get_access_token(Context& context, std::string addr,
                                                                std::string code, bool regenerate) {
  auto entry = oauth2_entry_for_addr(addr);
  if (!entry) {
    log_warn(context, "Internal OAuth2 error: 2");
    co_return std::optional<std::string>();
  }
  auto lock = per_context<OAuth2Lock>(context);
  // Taken before the stored token is read: a caller that waited here while another one fetched a
  // token finds that token and needs no request of its own, unless regenerate is set.
  auto guard = co_await lock->mutex.lock();
  auto& sql = context.sql;
  if (!regenerate) {
    AV_CO_TRY(auto expires, sql.get_raw_config_i64("oauth2_timestamp_expires"));
    // 0 or no stored time means no known expiry, so such a token is returned until a caller sets
    // regenerate.
    const int64_t e = expires.value_or(0);
    const bool expired = e > 0 && e <= unix_time_now();
    if (!expired) {
      AV_CO_TRY(auto token, sql.get_raw_config("oauth2_access_token"));
      if (token) co_return token;
    }
  }
  AV_CO_TRY(auto refresh_token, sql.get_raw_config("oauth2_refresh_token"));
  AV_CO_TRY(auto refresh_for, sql.get_raw_config("oauth2_refresh_token_for"));
  // The refresh token is tied to the code it came from: stored for "abc", a call with "abc"
  // refreshes, while one with "xyz" exchanges the new code.
  const bool exchange = !refresh_token || refresh_for.value_or("unset") != code;
  std::string redirect_uri;
  std::string_view tmpl;
  std::optional<std::string> verifier;
  if (exchange) {
    log_info(context, "Generate OAuth2 refresh_token and access_token...");
    AV_CO_TRY(auto pending, sql.get_raw_config("oauth2_pending_redirect_uri"));
    AV_CO_TRY(verifier, sql.get_raw_config(kPendingVerifier));
    redirect_uri = pending.value_or("unset");
    tmpl = entry->token_url;
  } else {
    log_info(context, "Regenerate OAuth2 access_token by refresh_token...");
    AV_CO_TRY(auto last, sql.get_raw_config("oauth2_redirect_uri"));
    redirect_uri = last.value_or("unset");
    tmpl = entry->refresh_url;
  }
  Request req = build_request(tmpl, *entry, redirect_uri, code, refresh_token);
  // The verifier proves that this client asked for the code (PKCE).
  if (verifier) req.form["code_verifier"] = *verifier;
  std::vector<std::pair<std::string, std::string>> form(req.form.begin(), req.form.end());
  auto post = http_post_form(context, req.endpoint, std::move(form));
  auto body = co_await std::move(post);
  if (!body) {
    log_warn(context, "Error calling OAuth2 at " + req.endpoint + ": " + body.error().to_string() + ".");
    co_return std::optional<std::string>();
  }
  auto parsed = parse_token_response(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  if (!parsed) {
    log_warn(context, "Failed to parse OAuth2 JSON response from " + req.endpoint + ": " +
                          parsed.error().to_string() + ".");
    co_return std::optional<std::string>();
  }
  // Saved before the access token is checked, so a newly issued refresh token is kept even if the
  // answer lacks the other one. An answer without a refresh token leaves the stored one in place.
  if (parsed->refresh_token) {
    AV_CO_CHECK(sql.set_raw_config("oauth2_refresh_token", *parsed->refresh_token));
    AV_CO_CHECK(sql.set_raw_config("oauth2_refresh_token_for", code));
  }
  if (!parsed->access_token) {
    log_warn(context, "Failed to find OAuth2 access token");
    co_return std::optional<std::string>();
  }
  AV_CO_CHECK(sql.set_raw_config("oauth2_access_token", *parsed->access_token));
  // Five seconds are taken off so that the token counts as expired slightly early: 3600 received
  // at time 1000 gives 4595. Without expires_in the stored 0 means no known expiry.
  const int64_t expires =
      parsed->expires_in ? unix_time_now() + static_cast<int64_t>(*parsed->expires_in) - 5 : 0;
  AV_CO_CHECK(sql.set_raw_config_i64("oauth2_timestamp_expires", expires));
  if (exchange) {
    // Kept under a key of its own for later refreshes, since a new authorization link overwrites
    // the pending one.
    AV_CO_CHECK(sql.set_raw_config("oauth2_redirect_uri", redirect_uri));
    // A code and its verifier are good for one exchange.
    AV_CO_CHECK(sql.set_raw_config(kPendingVerifier, std::nullopt));
    // From here on oauth2_state_matches rejects a repeated redirect. A failed exchange has
    // returned earlier and leaves both values in place.
    AV_CO_CHECK(sql.set_raw_config(kPendingState, std::nullopt));
  }
  co_return parsed->access_token;
}

// A failed fetch or bad JSON is an error, whereas a missing or non-string email is an empty
// optional with a warning.
async::Task<std::optional<std::string>> oauth2_get_addr_from_userinfo(Context& context,
                                                                      OAuth2Entry entry,
                                                                      std::string access_token) {
  std::string url = entry.userinfo_url.value_or("");
  const std::string encoded = percent::encode(access_token);
  // The search resumes behind the inserted token, so its own text is not scanned again. 13 is the
  // length of "$ACCESS_TOKEN".
  for (size_t at = url.find("$ACCESS_TOKEN"); at != std::string::npos;
       at = url.find("$ACCESS_TOKEN", at + encoded.size()))
    url.replace(at, 13, encoded);
  auto op = fetch_url(context, url);
  AV_CO_TRY(auto r, co_await std::move(op));
  json::error_code ec;
  json::value doc = json::parse(std::string_view(reinterpret_cast<const char*>(r.blob.data()), r.blob.size()), ec);
  if (ec || !doc.is_object())
    co_return fail(Error(ec ? ec.message() : "expected a JSON object").context("Error getting userinfo"));
  const json::value* email = doc.as_object().if_contains("email");
  if (!email) {
    log_warn(context, "E-mail missing in userinfo.");
    co_return std::optional<std::string>();
  }
  if (!email->is_string()) {
    log_warn(context, "E-mail in userinfo is not a string: " + json::serialize(*email));
    co_return std::optional<std::string>();
  }
  co_return std::optional<std::string>(std::string(email->as_string()));
}

async::Task<std::optional<std::string>> oauth2_get_addr(Context& context, std::string addr,
                                                        std::string code) {
  auto entry = oauth2_entry_for_addr(addr);
  // Without a userinfo URL it ends here, before any token is requested.
  if (!entry || !entry->userinfo_url) co_return std::optional<std::string>();
  auto first = oauth2_get_access_token(context, addr, code, false);
  AV_CO_TRY(auto token, co_await std::move(first));
  if (!token) co_return std::optional<std::string>();
  auto info = oauth2_get_addr_from_userinfo(context, *entry, *token);
  auto found = co_await std::move(info);
  if (found && *found) co_return found;
  if (!found) log_warn(context, "Error getting addr: " + found.error().to_string() + ".");
  // The server may refuse a token that still looks valid here, so an error and a missing address
  // both lead to one forced renewal and a second lookup.
  auto second = oauth2_get_access_token(context, addr, code, true);
  AV_CO_TRY(auto renewed, co_await std::move(second));
  if (!renewed) co_return std::optional<std::string>();
  auto again = oauth2_get_addr_from_userinfo(context, *entry, *renewed);
  auto out = co_await std::move(again);
  // An error of the second lookup becomes an empty result, so the caller just sees that no address
  // was found.
  if (!out) co_return std::optional<std::string>();
  co_return out;
}

}  // namespace avelin::net
