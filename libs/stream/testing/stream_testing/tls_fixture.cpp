/*
 * Makes short-lived certificates with OpenSSL and runs a TLS server on loopback that echoes lines.
 * make_test_pki gives a CA and a server certificate signed by it, all as PEM; TlsEchoServer
 * presents that certificate and client_context trusts that CA, so both need the same TestPki for
 * the chain to verify. The server's coroutines run on a thread of its own, and its counters are
 * atomic because tests read them from another.
 */
#include "stream_testing/tls_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>

namespace avelin::stream::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key generation");
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "certificate extension");
  // The certificate stores a copy, so ext is still ours to free; -1 appends it at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the certificate names itself as issuer, as a root does. It comes back
// unsigned: callers add the extensions first and sign last, because the signature covers them.
Cert new_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
  Cert c(X509_new());
  // X.509 counts versions from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  // Valid from an hour ago until a day from now, so a clock slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  return c;
}

std::string pem(X509* c) {
  std::unique_ptr<BIO, Free> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(b.get(), c);
  char* data = nullptr;
  // data points into the BIO's own memory, so the string is copied out before b frees it.
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string pem(EVP_PKEY* k) {
  std::unique_ptr<BIO, Free> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

void limit(ssl::context& ctx, TlsVersion v) {
  int version = v == TlsVersion::Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION;
  // Equal minimum and maximum leave exactly one version to negotiate.
  SSL_CTX_set_min_proto_version(ctx.native_handle(), version);
  SSL_CTX_set_max_proto_version(ctx.native_handle(), version);
}

}  // namespace

TestPki make_test_pki(const std::vector<std::string>& names) {
  // Shared by all calls, and each call takes two numbers: the first CA gets 1 and its certificate
  // 2, a following call 3 and 4.
  static std::atomic<long> serial{1};
  Key ca_key = new_key();
  // A name of its own per CA: a trust store holding several finds each by its name.
  const long n = serial++;
  Cert ca = new_cert(ca_key.get(), "Avelin Test CA " + std::to_string(n), nullptr, n);
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

  Key key = new_key();
  Cert cert = new_cert(key.get(), names.empty() ? "localhost" : names.front(), ca.get(),
                       serial++);
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    bool ip = n.find_first_not_of("0123456789.") == std::string::npos || n.find(':') != n.npos;
    san += (ip ? "IP:" : "DNS:") + n;
  }
  add_ext(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  if (!san.empty()) add_ext(cert.get(), ca.get(), NID_subject_alt_name, san);
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "certificate signature");
  return {pem(ca.get()), pem(cert.get()), pem(key.get())};
}

// Holds what the server's coroutines touch. The thread keeps a shared_ptr of its own, so this
// lives at least as long as io.run().
struct TlsEchoServer::State {
  asio::io_context io;
  ssl::context ctx{ssl::context::tls_server};
  asio::ip::tcp::acceptor acceptor{io};
  std::atomic<int> handshakes{0};
  std::atomic<int> resumed{0};
  bool stall = false;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held;  // stalled connections

  asio::awaitable<void> serve(asio::ip::tcp::socket s) {
    ssl::stream<asio::ip::tcp::socket> tls(std::move(s), ctx);
    // The echo loop has no other way out than an exception: a failed handshake or a client that
    // leaves ends this connection only.
    try {
      co_await tls.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      ++handshakes;
      if (SSL_session_reused(tls.native_handle())) ++resumed;
      asio::streambuf buf;
      for (;;) {
        // The read may take in more than one line. n counts up to and including the first newline,
        // and the rest stays in buf for the next turn.
        size_t n = co_await asio::async_read_until(tls, buf, '\n', asio::use_awaitable);
        std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
        buf.consume(n);
        co_await asio::async_write(tls, asio::buffer(line), asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, s] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Keeping the socket open leaves the client connected but without a handshake answer;
      // dropping it would close the connection and end the client's wait.
      if (stall) {
        held.push_back(std::make_shared<asio::ip::tcp::socket>(std::move(s)));
        continue;
      }
      asio::co_spawn(io, serve(std::move(s)), asio::detached);
    }
  }
};

TlsEchoServer::TlsEchoServer(const TestPki& pki, TlsVersion version, bool stall_handshake)
    : state_(std::make_shared<State>()) {
  auto& st = *state_;
  st.stall = stall_handshake;
  st.ctx.use_certificate_chain(asio::buffer(pki.cert_pem));
  st.ctx.use_private_key(asio::buffer(pki.key_pem), ssl::context::pem);
  limit(st.ctx, version);
  static const unsigned char sid[] = "avelin-test";
  SSL_CTX_set_session_id_context(st.ctx.native_handle(), sid, sizeof sid - 1);
  // Port 0 lets the system pick a free port, which is known only after bind and so is read back
  // below.
  asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  st.acceptor.open(ep.protocol());
  st.acceptor.set_option(asio::socket_base::reuse_address(true));
  st.acceptor.bind(ep);
  st.acceptor.listen();
  port_ = st.acceptor.local_endpoint().port();
  // Queued before the thread starts, because io.run() returns at once when it has no work.
  asio::co_spawn(st.io, st.accept(), asio::detached);
  thread_ = std::thread([s = state_] { s->io.run(); });
}

TlsEchoServer::~TlsEchoServer() {
  // Stopping makes run() return although accept is still waiting. The join must come after it, and
  // before thread_ is destroyed, since destroying a joinable thread ends the program.
  state_->io.stop();
  thread_.join();
}

int TlsEchoServer::handshakes() const { return state_->handshakes; }
int TlsEchoServer::resumed() const { return state_->resumed; }

ssl::context client_context(const TestPki& pki, TlsVersion version) {
  ssl::context ctx(ssl::context::tls_client);
  ctx.add_certificate_authority(asio::buffer(pki.ca_pem));
  limit(ctx, version);
  return ctx;
}

}  // namespace avelin::stream::testing
