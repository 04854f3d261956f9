// A test CA and a loopback TLS server for tests and benchmarks of TLS clients: certificates
// are made in memory for each run, so that no key material is kept in the repository.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace avelin::stream::testing {

struct TestPki {
  std::string ca_pem;    // the CA certificate
  std::string cert_pem;  // the server certificate, signed by the CA
  std::string key_pem;   // the server's private key
};

// A CA and a server certificate for the given DNS names (IP addresses go in as such).
TestPki make_test_pki(const std::vector<std::string>& names);

enum class TlsVersion { Tls12, Tls13 };

// A TLS echo server on 127.0.0.1 in a thread of its own: it answers each line with the same
// line. With `stall_handshake` it accepts TCP and never answers the ClientHello.
class TlsEchoServer {
 public:
  TlsEchoServer(const TestPki& pki, TlsVersion version, bool stall_handshake = false);
  ~TlsEchoServer();
  uint16_t port() const { return port_; }
  // How many handshakes the server completed, and how many of them resumed a session.
  int handshakes() const;
  int resumed() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A client context that trusts only the test CA, limited to one TLS version.
boost::asio::ssl::context client_context(const TestPki& pki, TlsVersion version);

}  // namespace avelin::stream::testing
