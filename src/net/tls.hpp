// TLS for the core's connections: the strict path (chain and host name checked against the
// system's roots, TLS 1.3 and 1.2, TLS 1.3 resumption through the account's ticket cache)
// and the lenient path, used only where the user chose to accept invalid certificates.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/task_fwd.hpp"
#include "net/connect.hpp"
#include "stream/tls.hpp"

namespace avelin {
class Context;
}

namespace avelin::net {

// Sessions an account's servers handed out, by port and ALPN and then by server name, so
// that the IMAP service of a host never gets a ticket of its SMTP service.
class TlsTicketCache {
 public:
  static constexpr size_t kServersPerEntry = 32;

  struct Entry {
    std::mutex lock;
    std::map<std::string, stream::TlsSession> by_host;
    std::vector<std::string> order;  // oldest first, for the bound
    stream::TlsSession find(const std::string& host);
    void store(const std::string& host, stream::TlsSession s);
  };

  // The entry for (port, alpn), made empty when new.
  std::shared_ptr<Entry> get(uint16_t port, std::string_view alpn);

  // The cache of an account; it lives as long as the account's context.
  static std::shared_ptr<TlsTicketCache> of(const Context& context);

 private:
  std::mutex lock_;
  std::map<std::pair<uint16_t, std::string>, std::shared_ptr<Entry>> entries_;
};

// Wraps `stream` in TLS for `host`. `use_sni` false leaves the name out of the handshake
// (after STARTTLS); an IP address host never sends it. `alpn` empty offers none.
async::Task<StreamPtr> tls_wrap(const Context& context, bool strict_tls, std::string host,
                                uint16_t port, bool use_sni, std::string alpn, StreamPtr stream);
// The strict path alone, as HTTPS requests and HTTPS proxies use it.
async::Task<StreamPtr> tls_wrap(const Context& context, std::string host, uint16_t port,
                                std::string alpn, StreamPtr stream, bool use_sni);

// Tests add their CA to the roots of the strict path (PEM).
void add_trusted_root_for_tests(std::string_view pem);

}  // namespace avelin::net
