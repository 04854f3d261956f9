/*
 * Asks an HTTP proxy for a tunnel and hands back a stream that starts at the target's first byte.
 * http_connect sends one request, then adds each read to a buffer and lets read_connect_answer
 * judge the whole buffer anew until it gives a head length or an error. The parser keeps no state,
 * so a blank line split over two reads is still found.
 */
#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "proxy/proxy.hpp"
#include "stream/prefixed.hpp"

namespace avelin::proxy {

namespace {

// Decimal numbers keep an answer that is not text readable in an error: "HTTP" gives [72, 84, 84,
// 80]. The cast stops bytes from 0x80 up from printing as negative where char is signed.
std::string byte_list(std::string_view bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<uint8_t>(bytes[i]));
  }
  return out + "]";
}

}  // namespace

std::string http_connect_request(std::string_view host, uint16_t port,
                                 const std::optional<Credentials>& credentials) {
  std::string out = fmt::format("CONNECT {0}:{1} HTTP/1.1\r\nHost: {0}:{1}\r\n", host, port);
  if (credentials)
    out += "Proxy-Authorization: Basic " +
           base64::encode(credentials->user + ":" + credentials->password) + "\r\n";
  out += "\r\n";
  return out;
}

Result<std::optional<size_t>> read_connect_answer(std::string_view received) {
  size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    // Without a blank line the buffer may reach 16384 bytes; http_connect then stops less than one
    // 4096-byte read beyond that.
    if (received.size() >= kMaxConnectHead)
      return fail(ProxyErrc::TooLarge, "CONNECT response exceeded buffer size");
    return std::optional<size_t>{};
  }
  std::string_view head = received.substr(0, end + 4);
  // A single read can pass the limit and bring the blank line too, so the finished head is
  // measured as well.
  if (head.size() > kMaxConnectHead)
    return fail(ProxyErrc::TooLarge, "CONNECT response exceeded buffer size");
  if (!head.starts_with("HTTP/"))
    return fail(ProxyErrc::Protocol, "Unexpected HTTP CONNECT response: " + byte_list(head));
  // "HTTP/1.1 200 ..." or "HTTP/1.0 200": the code follows the first space.
  size_t sp = head.find(' ');
  // The '\r' test keeps the space inside the status line: in "HTTP/1.1\r\nServer: x" the first
  // space belongs to a header.
  if (sp == std::string_view::npos || sp + 4 > head.size() || head.find('\r') < sp)
    return fail(ProxyErrc::Protocol, "HTTP status line does not contain a status code");
  std::string_view code = head.substr(sp + 1, 3);
  for (char c : code)
    if (c < '0' || c > '9')
      return fail(ProxyErrc::Protocol, "HTTP status line does not contain a status code");
  if (code == "407") return fail(ProxyErrc::AuthRequired, "Proxy Authentication Required");
  if (code[0] != '2')
    return fail(ProxyErrc::Refused,
                "Failed to establish HTTP CONNECT tunnel: " + byte_list(head));
  return std::optional<size_t>{head.size()};
}

Task<StreamPtr> http_connect(StreamPtr proxy, std::string host, uint16_t port,
                             std::optional<Credentials> credentials) {
  const std::string request = http_connect_request(host, port, credentials);
  AV_CO_CHECK(co_await proxy->write_all(
      std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size())));
  AV_CO_CHECK(co_await proxy->flush());
  std::string received;
  std::vector<uint8_t> chunk(4096);
  for (;;) {
    AV_CO_TRY(size_t n, co_await proxy->read_some(chunk));
    if (n == 0) co_return fail(ProxyErrc::Protocol, "Unexpected end of CONNECT response");
    received.append(reinterpret_cast<const char*>(chunk.data()), n);
    AV_CO_TRY(auto head, read_connect_answer(received));
    if (!head) continue;
    // IMAP and SMTP servers speak first: their greeting may share a read with the answer.
    co_return stream::make_prefixed_stream(std::move(proxy),
                                           std::string_view(received).substr(*head));
  }
}

}  // namespace avelin::proxy
