/*
 * Opens a loopback TCP listener that is never accepted from and hands out its address as a SOCKS5
 * URL. dummy_blackhole_proxy_url calls start_dummy_blackhole_proxy once and keeps the result for
 * the process.
 */
#include "network_isolation_dummy_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/log.hpp"

namespace avelin::shell {

namespace {
constexpr const char* kNetworkIsolationDummyProxyTarget = "avelin_korvel_lib::network_isolation_dummy_proxy";
}

// On success the caller owns the descriptor, and the address leads nowhere only while it stays
// open: closing it would make connections be refused instead of stalling.
Result<std::pair<int, std::string>> start_dummy_blackhole_proxy() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    // The error text is taken before close, which may overwrite errno.
    Error e(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return fail(std::move(e).context("failed to bind TCP listener"));
  }
  // Port 0 let the system choose, so the real port has to be read back from the socket.
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Error e(std::strerror(errno));
    ::close(fd);
    return fail(std::move(e).context("failed to get local_addr"));
  }
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  std::string addr = std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
  plog::write(plog::Level::Info, kNetworkIsolationDummyProxyTarget, "Dummy blackhole proxy listening on " + addr);
  return std::pair{fd, "socks5://" + addr};
}

std::optional<std::string> dummy_blackhole_proxy_url() {
  static std::once_flag once;
  static std::optional<std::string> url;
  // Callers racing on the first call wait here until the URL is settled. A failed start returns
  // normally, which also uses up the flag and leaves url empty.
  std::call_once(once, [] {
    auto r = start_dummy_blackhole_proxy();
    if (!r) {
      plog::write(plog::Level::Error, kNetworkIsolationDummyProxyTarget,
                  std::move(r.error()).context("failed to make dummy blackhole proxy listener").to_string());
      return;
    }
    url = r->second;  // the socket stays open, unread, until the process ends
  });
  return url;
}

}  // namespace avelin::shell
