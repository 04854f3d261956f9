#include "smtp-proto/tls.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "smtp-proto/errors.hpp"

namespace avelin::smtp_proto {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::awaitable;
using boost::system::error_code;

namespace {

// Lets Asio's TLS stream run over our Stream interface, so that TLS works over any
// stream: TCP, a proxy tunnel, or a test double.
class StreamAdapter {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = StreamAdapter;

  explicit StreamAdapter(StreamPtr s) : s_(std::move(s)) {}
  executor_type get_executor() { return s_->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  Stream& stream() { return *s_; }
  const std::optional<Error>& last_error() const { return last_error_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    asio::mutable_buffer b = first(buffers);
    return asio::async_initiate<Token, void(error_code, size_t)>(
        [this](auto handler, asio::mutable_buffer buf) {
          auto ex = asio::get_associated_executor(handler, get_executor());
          asio::co_spawn(get_executor(), read_op(buf),
                         asio::bind_executor(
                             ex, [h = std::move(handler)](std::exception_ptr e,
                                                          std::pair<error_code, size_t> r) mutable {
                               if (e) r = {asio::error::operation_aborted, 0};
                               std::move(h)(r.first, r.second);
                             }));
        },
        token, b);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    asio::const_buffer b = first_const(buffers);
    return asio::async_initiate<Token, void(error_code, size_t)>(
        [this](auto handler, asio::const_buffer buf) {
          auto ex = asio::get_associated_executor(handler, get_executor());
          asio::co_spawn(get_executor(), write_op(buf),
                         asio::bind_executor(
                             ex, [h = std::move(handler)](std::exception_ptr e,
                                                          std::pair<error_code, size_t> r) mutable {
                               if (e) r = {asio::error::operation_aborted, 0};
                               std::move(h)(r.first, r.second);
                             }));
        },
        token, b);
  }

 private:
  template <class Buffers>
  static asio::mutable_buffer first(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it)
      if (asio::mutable_buffer(*it).size() > 0) return *it;
    return {};
  }
  template <class Buffers>
  static asio::const_buffer first_const(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it)
      if (asio::const_buffer(*it).size() > 0) return *it;
    return {};
  }

  awaitable<std::pair<error_code, size_t>> read_op(asio::mutable_buffer buf) {
    if (buf.size() == 0) co_return std::pair<error_code, size_t>{};
    auto r = co_await s_->read_some(std::span(static_cast<uint8_t*>(buf.data()), buf.size()));
    if (!r) {
      last_error_ = r.error();
      co_return std::pair<error_code, size_t>{asio::error::connection_reset, 0};
    }
    if (*r == 0) co_return std::pair<error_code, size_t>{asio::error::eof, 0};
    co_return std::pair<error_code, size_t>{error_code{}, *r};
  }

  awaitable<std::pair<error_code, size_t>> write_op(asio::const_buffer buf) {
    auto r = co_await s_->write_all(std::span(static_cast<const uint8_t*>(buf.data()), buf.size()));
    if (!r) {
      last_error_ = r.error();
      co_return std::pair<error_code, size_t>{asio::error::connection_reset, 0};
    }
    co_return std::pair<error_code, size_t>{error_code{}, buf.size()};
  }

  StreamPtr s_;
  std::optional<Error> last_error_;
};

class TlsStream final : public Stream {
 public:
  TlsStream(StreamPtr inner, ssl::context& ctx) : tls_(StreamAdapter(std::move(inner)), ctx) {}

  asio::any_io_executor get_executor() override { return tls_.next_layer().get_executor(); }

  awaitable<Result<size_t>> read_some(std::span<uint8_t> buffer) override {
    auto [ec, n] = co_await tls_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                 asio::as_tuple(asio::use_awaitable));
    // A peer that closes without close_notify ends an SMTP session no worse than one that
    // sends it: both are an end of stream here, and the client sees a cut reply.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) co_return size_t{0};
    if (ec) co_return fail(describe("TLS read failed", ec));
    co_return n;
  }

  awaitable<Result<void>> write_all(std::span<const uint8_t> data) override {
    auto [ec, n] = co_await asio::async_write(tls_, asio::buffer(data.data(), data.size()),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail(describe("TLS write failed", ec));
    co_return ok();
  }

  awaitable<void> close() override { co_await tls_.next_layer().stream().close(); }

  ssl::stream<StreamAdapter>& tls() { return tls_; }

  std::string describe(std::string what, const error_code& ec) {
    std::string text = what + ": " + ec.message();
    if (const auto& e = tls_.next_layer().last_error()) text += ": " + e->to_string();
    return text;
  }

 private:
  ssl::stream<StreamAdapter> tls_;
};

}  // namespace

awaitable<Result<StreamPtr>> tls_client(StreamPtr inner, ssl::context& context, std::string host,
                                        TlsOptions options) {
  if (!inner) co_return fail(SmtpErrc::Tls, "no stream to encrypt");
  auto stream = std::make_unique<TlsStream>(std::move(inner), context);
  auto& tls = stream->tls();
  error_code ec;
  asio::ip::make_address(host, ec);
  const bool is_ip = !ec;
  if (!is_ip && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str()))
    co_return fail(SmtpErrc::Tls, "cannot set the TLS server name");
  if (!options.alpn.empty()) {
    std::string wire;
    for (const auto& p : options.alpn) {
      if (p.empty() || p.size() > 255) co_return fail(SmtpErrc::Tls, "bad ALPN protocol name");
      wire += static_cast<char>(p.size());
      wire += p;
    }
    if (SSL_set_alpn_protos(tls.native_handle(),
                            reinterpret_cast<const unsigned char*>(wire.data()),
                            static_cast<unsigned>(wire.size())) != 0)
      co_return fail(SmtpErrc::Tls, "cannot set ALPN");
  }
  if (options.verify) {
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(host));
  } else {
    tls.set_verify_mode(ssl::verify_none);
  }
  auto [hec] =
      co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    std::string text = stream->describe("TLS handshake failed", hec);
    long v = SSL_get_verify_result(tls.native_handle());
    if (options.verify && v != X509_V_OK)
      text += ": certificate: " + std::string(X509_verify_cert_error_string(v));
    co_return fail(SmtpErrc::Tls, text);
  }
  co_return StreamPtr(std::move(stream));
}

}  // namespace avelin::smtp_proto
