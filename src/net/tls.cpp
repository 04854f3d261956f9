/*
 * Sets up client TLS over an existing stream. Two process-wide contexts, one strict and one
 * lenient, are built on first use and shared by later connections. The strict path also looks up a
 * saved session for the account, port, ALPN and host, offers it for resumption, and stores new
 * ones as the server sends them. The lenient path neither verifies nor touches that cache.
 */
#include "net/tls.hpp"

#include <openssl/ssl.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include "async/task_fwd.hpp"
#include "context/context.hpp"
#include "net/per_context.hpp"

namespace avelin::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

// `lock` covers building the contexts and the list of roots. A context is never replaced once
// built, which is why references to it can be handed out after the lock is released.
struct Contexts {
  std::mutex lock;
  std::unique_ptr<ssl::context> strict;
  std::unique_ptr<ssl::context> lenient;
  std::vector<std::string> extra_roots;
};

Contexts& contexts() {
  static Contexts c;
  return c;
}

ssl::context& strict_context() {
  auto& c = contexts();
  std::lock_guard g(c.lock);
  if (!c.strict) {
    c.strict = std::make_unique<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    c.strict->set_default_verify_paths(ec);
    SSL_CTX_set_min_proto_version(c.strict->native_handle(), TLS1_2_VERSION);
    // Roots registered before the first strict connection were only listed; they enter the context
    // here.
    for (const auto& pem : c.extra_roots)
      c.strict->add_certificate_authority(asio::buffer(pem), ec);
  }
  return *c.strict;
}

ssl::context& lenient_context() {
  auto& c = contexts();
  std::lock_guard g(c.lock);
  if (!c.lenient) {
    c.lenient = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(c.lenient->native_handle(), TLS1_2_VERSION);
  }
  return *c.lenient;
}

}  // namespace

stream::TlsSession TlsTicketCache::Entry::find(const std::string& host) {
  std::lock_guard g(lock);
  auto it = by_host.find(host);
  return it == by_host.end() ? nullptr : it->second;
}

void TlsTicketCache::Entry::store(const std::string& host, stream::TlsSession s) {
  std::lock_guard g(lock);
  // A known host just gets its session replaced and keeps its place in `order`. A 33rd host pushes
  // out the one first stored, even if that one was refreshed recently.
  if (!by_host.contains(host)) {
    order.push_back(host);
    if (order.size() > kServersPerEntry) {
      by_host.erase(order.front());
      order.erase(order.begin());
    }
  }
  by_host[host] = std::move(s);
}

// Shared ownership lets a session callback go on using the entry without lock_, which guards only
// the map; each entry locks its own sessions.
std::shared_ptr<TlsTicketCache::Entry> TlsTicketCache::get(uint16_t port, std::string_view alpn) {
  std::lock_guard g(lock_);
  auto& e = entries_[{port, std::string(alpn)}];
  if (!e) e = std::make_shared<Entry>();
  return e;
}

std::shared_ptr<TlsTicketCache> TlsTicketCache::of(const Context& context) {
  return per_context<TlsTicketCache>(context);
}

void add_trusted_root_for_tests(std::string_view pem) {
  auto& c = contexts();
  std::lock_guard g(c.lock);
  c.extra_roots.emplace_back(pem);
  // A context that is already built would not read the list again, so the root is added to it
  // directly.
  if (c.strict) {
    boost::system::error_code ec;
    c.strict->add_certificate_authority(asio::buffer(c.extra_roots.back()), ec);
  }
}

async::Task<StreamPtr> tls_wrap(const Context& context, std::string host, uint16_t port,
                                std::string alpn, StreamPtr stream, bool use_sni) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  const bool is_ip = !ec;
  // IP addresses skip the name check. A bracketed "[::1]" does not parse as an address and is
  // refused for its brackets, so IPv6 hosts must come bare.
  if (!is_ip && (host.empty() || host.find_first_of(" /\\@[]") != std::string::npos))
    co_return fail(stream::StreamErrc::Tls, "invalid dns name");
  auto entry = TlsTicketCache::of(context)->get(port, alpn);
  stream::TlsOptions o;
  o.verify = true;
  if (!alpn.empty()) o.alpn = {alpn};
  o.resume = entry->find(host);
  // TLS 1.3 servers send tickets after the handshake, when this coroutine may be gone, so the
  // callback holds its own share of the entry and a copy of the host.
  o.on_session = [entry, host](stream::TlsSession s) {
    // Only TLS 1.3 tickets: TLS 1.2 resumption is off.
    if (SSL_SESSION_get_protocol_version(s.get()) >= TLS1_3_VERSION) entry->store(host, std::move(s));
  };
  o.send_sni = use_sni;
  auto op = stream::tls_client(std::move(stream), strict_context(), host, std::move(o));
  co_return co_await std::move(op);
}

async::Task<StreamPtr> tls_wrap(const Context& context, bool strict_tls, std::string host,
                                uint16_t port, bool use_sni, std::string alpn, StreamPtr stream) {
  if (strict_tls) {
    auto op = tls_wrap(context, std::move(host), port, std::move(alpn), std::move(stream), use_sni);
    co_return co_await std::move(op);
  }
  // No name check, resumption or session callback here: sessions from unverified servers never
  // reach the cache that the strict path resumes from.
  stream::TlsOptions o;
  o.verify = false;
  if (!alpn.empty()) o.alpn = {alpn};
  o.send_sni = use_sni;
  auto op = stream::tls_client(std::move(stream), lenient_context(), host, std::move(o));
  co_return co_await std::move(op);
}

}  // namespace avelin::net
