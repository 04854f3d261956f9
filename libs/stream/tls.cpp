/*
 * Runs TLS over a Stream by putting Asio's SSL stream on an adapter around it. TlsStream stores
 * its own address in its SSL handle, so that the OpenSSL callbacks, which belong to a context
 * shared by many connections, can find the connection they run for. tls_client and tls_server set
 * up the handle first, then run the handshake, and hand the stream out only after it succeeded; on
 * a failure the stream goes, together with the inner one it owns.
 */
#include "stream/tls.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <optional>

#include "async/task_fwd.hpp"
#include "stream/asio_adapter.hpp"

namespace avelin::stream {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using boost::system::error_code;

namespace {

// The index of the ex_data slot that links an SSL handle to its TlsStream.
int stream_index() {
  // A function-local static is initialised once even with several threads, so the code that stores
  // and the code that looks up use the same slot.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

class TlsStream final : public Stream, public Layered {
 public:
  // The handle keeps this address, so the object must not move; the functions below hold it by
  // unique_ptr, which moves only the pointer.
  TlsStream(StreamPtr inner, ssl::context& ctx) : tls_(AsioAdapter(std::move(inner)), ctx) {
    SSL_set_ex_data(tls_.native_handle(), stream_index(), this);
  }

  asio::any_io_executor get_executor() override { return tls_.next_layer().get_executor(); }
  Stream& inner() override { return tls_.next_layer().stream(); }

  async::Task<size_t> read_some(std::span<uint8_t> buffer) override {
    auto [ec, n] = co_await tls_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                 asio::as_tuple(asio::use_awaitable));
    // A peer that closes without close_notify ends a session no worse than one that sends
    // it: the protocols above frame their own ends and see a cut answer.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) co_return size_t{0};
    if (ec) co_return fail(describe("TLS read failed", ec));
    co_return n;
  }

  async::Task<> write_all(std::span<const uint8_t> data) override {
    // async_write repeats until the whole span is through, so a short write does not reach the
    // caller. After an error it is not known how much went out.
    auto [ec, n] = co_await asio::async_write(tls_, asio::buffer(data.data(), data.size()),
                                              asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return fail(describe("TLS write failed", ec));
    co_return ok();
  }

  // Ends the session as cleanly closed without waiting for the peer's close_notify (a peer
  // that never answers must not hold the caller): OpenSSL keeps only the sessions of
  // connections so ended resumable. The protocols above frame their own ends.
  async::Awaitable<void> close() override {
    // With quiet shutdown set, SSL_shutdown marks both directions as closed without sending or
    // awaiting anything, so the inner stream can be closed straight after it.
    SSL_set_quiet_shutdown(tls_.native_handle(), 1);
    SSL_shutdown(tls_.native_handle());
    co_await tls_.next_layer().stream().close();
  }

  ssl::stream<AsioAdapter>& tls() { return tls_; }
  // Must be set before the handshake, and can run inside a later read.
  std::function<void(TlsSession)> on_session;
  std::vector<std::string> accepted_alpn;  // the server's list

  // An error that the adapter recorded from the stream below takes precedence over the SSL layer's
  // code, which becomes StreamErrc::Tls only when there is none.
  Error describe(std::string what, const error_code& ec) {
    std::string text = what + ": " + ec.message();
    if (const auto& e = tls_.next_layer().last_error()) {
      // A timeout or failure below keeps its own code, so callers can tell them apart.
      Error out = *e;
      out.context(what);
      return out;
    }
    return Error::coded(StreamErrc::Tls, text);
  }

 private:
  ssl::stream<AsioAdapter> tls_;
};

// OpenSSL calls this with a reference to the session. Returning 1 keeps it, and the shared_ptr
// frees it later; returning 0 leaves it to OpenSSL, as for a connection of the same context that
// set no on_session.
int new_session(SSL* ssl, SSL_SESSION* session) {
  auto* s = static_cast<TlsStream*>(SSL_get_ex_data(ssl, stream_index()));
  if (!s || !s->on_session) return 0;
  s->on_session(TlsSession(session, SSL_SESSION_free));
  return 1;  // the session is ours now
}

// The server's choice: the first protocol of its own list that the client offers.
int select_alpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
  auto* s = static_cast<TlsStream*>(SSL_get_ex_data(ssl, stream_index()));
  if (!s || s->accepted_alpn.empty()) return SSL_TLSEXT_ERR_NOACK;
  for (const auto& want : s->accepted_alpn) {
    // The client's list is a row of names, each after its length byte: "h2" and "http/1.1" start
    // at 0 and 3, and i ends at 12. A length that runs past the end stops the scan.
    for (unsigned i = 0; i < inlen;) {
      const unsigned len = in[i];
      if (i + 1 + len > inlen) break;
      if (std::string_view(reinterpret_cast<const char*>(in + i + 1), len) == want) {
        *out = in + i + 1;
        *outlen = static_cast<unsigned char>(len);
        return SSL_TLSEXT_ERR_OK;
      }
      i += 1 + len;
    }
  }
  // A client that offered only other protocols ends here. One that sends no ALPN does not cause
  // this call and is caught after the handshake in tls_server.
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

async::Task<StreamPtr> tls_server(StreamPtr inner, ssl::context& context,
                                        TlsServerOptions options) {
  if (!inner) co_return fail(StreamErrc::Tls, "no stream to encrypt");
  auto stream = std::make_unique<TlsStream>(std::move(inner), context);
  auto& tls = stream->tls();
  // Has to be in place before the handshake, during which select_alpn reads it.
  stream->accepted_alpn = std::move(options.alpn);
  {
    // The callback is the context's, set once (handshakes on other threads read it); it
    // reads each connection's own list.
    static std::mutex mu;
    static const int set_index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard lk(mu);
    SSL_CTX* ctx = context.native_handle();
    // The slot is only a mark that the callback is set; ctx is stored because the value must not
    // be null.
    if (!SSL_CTX_get_ex_data(ctx, set_index)) {
      SSL_CTX_set_alpn_select_cb(ctx, select_alpn, nullptr);
      SSL_CTX_set_ex_data(ctx, set_index, ctx);
    }
  }
  if (options.require_client_cert) {
    // verify_peer asks for the certificate, and the second flag fails the handshake when none
    // comes, whatever the callback would say.
    tls.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    tls.set_verify_callback([](bool, ssl::verify_context&) { return true; });
  } else {
    tls.set_verify_mode(ssl::verify_none);
  }
  auto [hec] =
      co_await tls.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return fail(stream->describe("TLS handshake failed", hec));
  if (!stream->accepted_alpn.empty() && tls_alpn(*stream).empty())
    co_return fail(StreamErrc::Tls, "TLS handshake failed: no protocol agreed");
  co_return StreamPtr(std::move(stream));
}

std::string tls_alpn(Stream& s) {
  SSL* h = tls_handle(s);
  if (!h) return {};
  const unsigned char* p = nullptr;
  unsigned len = 0;
  // The bytes stay in the handle's memory, hence the copy into a string.
  SSL_get0_alpn_selected(h, &p, &len);
  return p ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

async::Task<StreamPtr> tls_client(StreamPtr inner, ssl::context& context, std::string host,
                                        TlsOptions options) {
  if (!inner) co_return fail(StreamErrc::Tls, "no stream to encrypt");
  auto stream = std::make_unique<TlsStream>(std::move(inner), context);
  auto& tls = stream->tls();
  SSL* handle = tls.native_handle();
  error_code ec;
  // Parsing serves as the test: an error means that the host is a name and not an address.
  asio::ip::make_address(host, ec);
  const bool is_ip = !ec;
  if (!is_ip && options.send_sni && !SSL_set_tlsext_host_name(handle, host.c_str()))
    co_return fail(StreamErrc::Tls, "cannot set the TLS server name");
  if (!options.alpn.empty()) {
    std::string wire;
    for (const auto& p : options.alpn) {
      // The length goes into one byte, so a name has 1 to 255 bytes; "h2" becomes the byte 2
      // followed by the two letters.
      if (p.empty() || p.size() > 255) co_return fail(StreamErrc::Tls, "bad ALPN protocol name");
      wire += static_cast<char>(p.size());
      wire += p;
    }
    // Unlike most OpenSSL setters this one returns 0 for success.
    if (SSL_set_alpn_protos(handle, reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size())) != 0)
      co_return fail(StreamErrc::Tls, "cannot set ALPN");
  }
  if (options.verify) {
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(host));
  } else {
    tls.set_verify_mode(ssl::verify_none);
  }
  if (options.on_session) {
    SSL_CTX* ctx = context.native_handle();
    // These two settings are the context's and touch its other connections too. Sessions go to
    // new_session and are not stored in OpenSSL's own cache.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, new_session);
    stream->on_session = std::move(options.on_session);
  }
  // The handle takes its own reference, so the session may be dropped by the options afterwards.
  if (options.resume && SSL_set_session(handle, options.resume.get()) != 1)
    co_return fail(StreamErrc::Tls, "cannot offer the earlier TLS session");
  auto [hec] =
      co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    Error e = stream->describe("TLS handshake failed", hec);
    // A failed certificate check names its reason here, which replaces the general handshake
    // error.
    long v = SSL_get_verify_result(handle);
    if (options.verify && v != X509_V_OK)
      e = Error::coded(StreamErrc::Tls, "TLS handshake failed: certificate: " +
                                            std::string(X509_verify_cert_error_string(v)));
    co_return fail(std::move(e));
  }
  co_return StreamPtr(std::move(stream));
}

// Looks at the given object itself and not at its inner streams: a TLS stream beneath another
// layer gives null.
ssl_st* tls_handle(Stream& s) {
  auto* t = dynamic_cast<TlsStream*>(&s);
  return t ? t->tls().native_handle() : nullptr;
}

bool tls_resumed(Stream& s) {
  SSL* h = tls_handle(s);
  return h && SSL_session_reused(h) == 1;
}

}  // namespace avelin::stream
