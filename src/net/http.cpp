/*
 * Sends GET and POST requests, each over a new connection, and turns the answers into results or
 * errors. Both request paths parse and check the URL, get a stream from http_connect and pass it
 * to exchange, which writes one request and reads one bounded response. fetch_url repeats this for
 * each redirect and checks the new URL before it connects again, while the POST functions take the
 * first answer as it is. No state is kept here between calls.
 */
#include "net/http.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "async/task_fwd.hpp"
#include "base/percent.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "net/proxy_config.hpp"
#include "net/tls.hpp"
#include "stream/asio_adapter.hpp"

namespace avelin::net {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace urls = boost::urls;
using asio::awaitable;

namespace {

enum class HttpErrc { Protocol = 1, Refused, TooLarge };

// Relative references parse too, so "/just/a/path" gets through and is refused later by
// check_request_url for its missing scheme. The parse result is a view into text; the returned
// copy owns its characters.
Result<urls::url> parse_request_url(std::string_view text) {
  auto u = urls::parse_uri_reference(text);
  if (!u) return fail(Error(u.error().message()).context("Failed to parse URL " + text::quoted(text)));
  return urls::url(*u);
}

// Host header value: the host and an explicit port, never the user information.
std::string authority_of(const urls::url_view& u) {
  std::string a(u.encoded_host_and_port());
  return a;
}

Result<void> check_request_url(const urls::url_view& u) {
  if (!u.has_scheme()) return fail("URL has no scheme");
  if (!u.has_authority() || u.encoded_host().empty()) return fail("URL has no host");
  // User information would travel in the clear in proxies' logs and in the Host header.
  if (u.has_userinfo()) return fail("URLs with user information are not fetched");
  return ok();
}

// Path and query stay percent-encoded, and the fragment is left out because HTTP does not send it.
// The request line needs a path, so a URL ending in "x.test?a=1" yields "/?a=1".
std::string target_of(const urls::url_view& u) {
  std::string t(u.encoded_path());
  if (t.empty()) t = "/";
  if (u.has_query()) t += "?" + std::string(u.encoded_query());
  return t;
}

template <class Body>
using Response = http::response<Body>;

// Sends one request and reads the answer with bounded head and body.
template <class RequestBody>
async::Task<Response<http::vector_body<uint8_t>>> exchange(StreamPtr s,
                                                           http::request<RequestBody> req,
                                                           uint64_t body_limit) {
  stream::AsioAdapter io(std::move(s));
  auto [wec, wn] = co_await http::async_write(io, req, asio::as_tuple(asio::use_awaitable));
  (void)wn;
  // An error recorded by the stream itself is preferred to the message of Beast's error code.
  if (wec) {
    if (io.last_error()) co_return fail(*io.last_error());
    co_return fail(HttpErrc::Protocol, wec.message());
  }
  boost::beast::flat_buffer buf;
  auto parser = make_response_parser(body_limit);
  auto [rec, rn] = co_await http::async_read(io, buf, *parser, asio::as_tuple(asio::use_awaitable));
  (void)rn;
  // The two limits are tested before the general case, so that an oversized answer is reported as
  // TooLarge and not as Protocol.
  if (rec == http::error::body_limit)
    co_return fail(HttpErrc::TooLarge, "the response body is larger than " + std::to_string(body_limit) + " bytes");
  if (rec == http::error::header_limit)
    co_return fail(HttpErrc::TooLarge, "the response head is too large");
  if (rec) {
    if (io.last_error()) co_return fail(*io.last_error());
    co_return fail(HttpErrc::Protocol, rec.message());
  }
  co_return parser->release();
}

}  // namespace

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& form) {
  // Form encoding: a space becomes "+" (a "+" itself is escaped).
  auto enc = [](std::string_view s) {
    // The space is in the kept set so that it survives encoding and becomes "+" afterwards.
    // Replacing it before encoding would turn it into "%2B", the form of a real plus sign.
    std::string out = percent::encode(s, "*-._ ");
    std::replace(out.begin(), out.end(), ' ', '+');
    return out;
  };
  std::string out;
  for (const auto& [k, v] : form) {
    // A pair adds at least "=", so out is not empty after the first one even if key and value are:
    // two empty pairs give "=&=".
    if (!out.empty()) out += '&';
    out += enc(k) + "=" + enc(v);
  }
  return out;
}

async::Task<StreamPtr> http_connect(Context& context, const urls::url_view& url, Targets targets) {
  // Repeated here for callers that have not run it; the code below counts on a scheme and a host.
  AV_CO_CHECK(check_request_url(url));
  AV_CO_TRY(auto proxy, ProxyConfig::load(context));
  std::string scheme = text::ascii_lower(std::string_view(url.scheme()));
  std::string host = unbracketed(std::string_view(url.encoded_host()));
  if (scheme != "http" && scheme != "https") co_return fail("Unknown URL scheme");
  const bool tls = scheme == "https";
  // A port written in the URL, such as 8443, wins over the scheme's default.
  uint16_t port = url.has_port() ? url.port_number() : (tls ? 443 : 80);
  StreamPtr s;
  if (proxy) {
    auto op = proxy->connect(context, host, port, tls);
    AV_CO_TRY(s, co_await std::move(op));
  } else {
    auto op = tcp_connect_staggered(context, host, port, tls, targets);
    AV_CO_TRY(s, co_await std::move(op));
  }
  if (!tls) co_return s;
  // TLS runs inside the stream opened above and is set up for the URL's host, also when that
  // stream goes through a proxy.
  auto wrap = tls_wrap(context, host, port, "", std::move(s), true);
  co_return co_await std::move(wrap);
}

async::Task<BlobResponse> fetch_url(Context& context, std::string url, uint64_t body_limit,
                                    Targets targets) {
  AV_CO_TRY(auto current, parse_request_url(url));
  for (size_t requests = 0;; ++requests) {
    // Tested before connecting, so at most ten requests are sent: nine redirects and a final 2xx
    // succeed, while a tenth redirect ends here without an eleventh request.
    if (requests == kMaxRedirects) co_return fail("Followed 10 redirections");
    AV_CO_CHECK(check_request_url(current));
    auto op = http_connect(context, current, targets);
    AV_CO_TRY(auto s, co_await std::move(op));
    http::request<http::empty_body> req{http::verb::get, target_of(current), 11};
    req.set(http::field::host, authority_of(current));
    auto ex = exchange(std::move(s), std::move(req), body_limit);
    AV_CO_TRY(auto res, co_await std::move(ex));
    unsigned status = res.result_int();
    // The whole 3xx range counts as a redirect, even 304, so such a status without a Location is
    // an error.
    if (status >= 300 && status <= 399) {
      auto it = res.find(http::field::location);
      if (it == res.end()) co_return fail("Redirection doesn't have a target location");
      std::string_view location(it->value().data(), it->value().size());
      // Accepts bytes 0x20 to 0x7e; a tab or a UTF-8 byte ends the fetch before the value is
      // parsed.
      for (char c : location)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
          co_return fail("failed to convert header to a str");
      // ref is a view into the header value held by res, so res has to live until resolve has
      // written its result into next.
      auto ref = urls::parse_uri_reference(location);
      if (!ref)
        co_return fail(Error(ref.error().message()).context("Failed to parse URL " + text::quoted(location)));
      urls::url next;
      auto resolved = urls::resolve(current, *ref, next);
      if (!resolved) co_return fail(Error(resolved.error().message()).context("Failed to resolve redirect"));
      // A redirect must not strip the encryption the request asked for.
      if (text::ascii_lower(std::string_view(current.scheme())) == "https" &&
          text::ascii_lower(std::string_view(next.scheme())) != "https")
        co_return fail(HttpErrc::Refused, "Refused redirect from https to " + text::quoted(std::string_view(next.buffer())));
      log_info(context, "Following redirect to " + std::string(next.buffer()));
      // The next downgrade test compares with this hop, so a chain that has reached https stays on
      // it, while one that began with http may move up.
      current = std::move(next);
      continue;
    }
    if (status < 200 || status > 299) {
      std::string text = "The server returned a non-successful response code: " + std::to_string(status);
      auto reason = http::obsolete_reason(static_cast<http::status>(status));
      // The phrase comes from Beast's table and not from the server, so a code unknown to Beast is
      // reported as a bare number.
      if (http::int_to_status(status) != http::status::unknown) text += " " + std::string(reason);
      co_return fail(HttpErrc::Refused, text);
    }
    BlobResponse out;
    if (auto it = res.find(http::field::content_type); it != res.end()) {
      auto [m, e] = media_type_of(std::string_view(it->value().data(), it->value().size()));
      out.mimetype = std::move(m);
      out.encoding = std::move(e);
    }
    out.blob = std::move(res.body());
    co_return out;
  }
}

namespace {

// Neither checks the status nor follows a redirect; the whole response goes back to the caller. A
// form_body without a value sends no Content-Type, unlike an empty form.
async::Task<Response<http::vector_body<uint8_t>>> post(Context& context, std::string url,
                                                       std::optional<std::string> form_body) {
  AV_CO_TRY(auto u, parse_request_url(url));
  if (!u.has_scheme()) co_return fail("URL has no scheme");
  // Refused before a connection is opened, so form data does not go out unencrypted.
  if (text::ascii_lower(std::string_view(u.scheme())) != "https")
    co_return fail("POST requests to non-HTTPS URLs are not allowed");
  AV_CO_CHECK(check_request_url(u));
  auto op = http_connect(context, u);
  AV_CO_TRY(auto s, co_await std::move(op));
  http::request<http::string_body> req{http::verb::post, target_of(u), 11};
  req.set(http::field::host, authority_of(u));
  if (form_body) {
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = std::move(*form_body);
  }
  // Has to follow the body assignment, as it derives Content-Length from the body; a POST without
  // one gets a length of 0.
  req.prepare_payload();
  auto ex = exchange(std::move(s), std::move(req), kDefaultBodyLimit);
  co_return co_await std::move(ex);
}

}  // namespace

async::Task<std::vector<uint8_t>> http_post_form(
    Context& context, std::string url, std::vector<std::pair<std::string, std::string>> form) {
  auto op = post(context, std::move(url), form_urlencode(form));
  AV_CO_TRY(auto res, co_await std::move(op));
  // The body of a 400 is returned like that of a 200; a failed Result means that the URL was
  // refused or the exchange broke off.
  co_return std::move(res.body());
}

async::Task<std::pair<std::string, bool>> http_post_empty(Context& context, std::string url) {
  auto op = post(context, std::move(url), std::nullopt);
  AV_CO_TRY(auto res, co_await std::move(op));
  std::string body(res.body().begin(), res.body().end());
  bool success = res.result_int() >= 200 && res.result_int() <= 299;
  co_return std::pair{text::repair_utf8(body), success};
}

}  // namespace avelin::net
