/*
 * Opens a tunnel through a SOCKS5 proxy on a stream already connected to it, and hands the same
 * stream back once the proxy has agreed. The exchange goes strictly in turn: greeting, optional
 * password login, connect request, reply, with a write and flush before each wait for an answer.
 * Replies are read by exact length, so nothing past the handshake is consumed and the caller's
 * first read starts at the target's own bytes. A failed step ends the coroutine with an error that
 * names it.
 */
#include <boost/asio/ip/address.hpp>

#include "base/text.hpp"
#include "proxy/proxy.hpp"

namespace avelin::proxy {

namespace {

using Bytes = std::vector<uint8_t>;

// Flushes after the write because the proxy answers a complete message; bytes held back in a
// buffer would leave both sides waiting.
Task<void> send(Stream& s, const Bytes& b, const char* what) {
  auto r = co_await s.write_all(b);
  if (r) r = co_await s.flush();
  if (!r) co_return fail(std::move(r.error()).context(what));
  co_return ok();
}

Task<Bytes> receive(Stream& s, size_t n, const char* what) {
  Bytes b(n);
  auto r = co_await stream::read_exact(s, b);
  if (!r) co_return fail(std::move(r.error()).context(what));
  co_return b;
}

// Null for codes outside 1 to 8, so the caller must test the result before building text from it.
const char* reply_text(uint8_t code) {
  switch (code) {
    case 1: return "General failure";
    case 2: return "Connection not allowed by ruleset";
    case 3: return "Network unreachable";
    case 4: return "Host unreachable";
    case 5: return "Connection refused";
    case 6: return "TTL expired";
    case 7: return "Command not supported";
    case 8: return "Address type not supported";
    default: return nullptr;
  }
}

}  // namespace

Task<StreamPtr> socks5_connect(StreamPtr proxy, std::string host, uint16_t port,
                               std::optional<Credentials> credentials) {
  Stream& s = *proxy;
  // Both lengths travel in one byte: 256 would be cast to 0 and the proxy would misread what
  // follows.
  if (credentials && (credentials->user.size() > 255 || credentials->password.size() > 255))
    co_return fail(ProxyErrc::InvalidInput,
                   "SOCKS5 user name and password are limited to 255 bytes each");
  if (host.size() > 255) co_return fail(ProxyErrc::InvalidInput, "Domain exceeded max sequence length");

  Bytes hello = credentials ? Bytes{5, 2, 0, 2} : Bytes{5, 1, 0};
  AV_CO_CHECK(co_await send(s, hello, "Couldn't write SOCKS version & methods len & supported auth methods"));
  AV_CO_TRY(auto chosen, co_await receive(s, 2, "Can't get chosen auth method"));
  if (chosen[0] != 5)
    co_return fail(ProxyErrc::Protocol,
                   "Unsupported SOCKS version `" + std::to_string(chosen[0]) + "`.");
  // A proxy may pick 2 although the greeting offered just 0, so missing credentials are caught
  // before they are dereferenced.
  if (chosen[1] == 2) {
    if (!credentials)
      co_return fail(ProxyErrc::AuthRequired, "Authentication rejected, missing user pass");
    Bytes auth{1, static_cast<uint8_t>(credentials->user.size())};
    auth.insert(auth.end(), credentials->user.begin(), credentials->user.end());
    auth.push_back(static_cast<uint8_t>(credentials->password.size()));
    auth.insert(auth.end(), credentials->password.begin(), credentials->password.end());
    AV_CO_CHECK(co_await send(s, auth, "Can't send password"));
    AV_CO_TRY(auto status, co_await receive(s, 2, "Can't read is_success"));
    if (status[1] != 0)
      co_return fail(ProxyErrc::AuthRequired,
                     "Authentication with username `" + credentials->user + "`, rejected.");
  } else if (chosen[1] != 0) {
    const Bytes refuse{5, 255};
    AV_CO_CHECK(co_await send(s, refuse, "Can't write that the methods are unsupported."));
    co_return fail(ProxyErrc::AuthRequired, "Auth method unacceptable");
  }

  Bytes request{5, 1, 0};
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host, ec);
  // IP literals go as 4 or 16 raw bytes; other text is sent as a name for the proxy to resolve.
  if (!ec && addr.is_v4()) {
    request.push_back(1);
    auto b = addr.to_v4().to_bytes();
    request.insert(request.end(), b.begin(), b.end());
  } else if (!ec && addr.is_v6()) {
    request.push_back(4);
    auto b = addr.to_v6().to_bytes();
    request.insert(request.end(), b.begin(), b.end());
  } else {
    request.push_back(3);
    request.push_back(static_cast<uint8_t>(host.size()));
    request.insert(request.end(), host.begin(), host.end());
  }
  // High byte first: port 993 goes out as 3, 225.
  request.push_back(static_cast<uint8_t>(port >> 8));
  request.push_back(static_cast<uint8_t>(port & 0xff));
  AV_CO_CHECK(co_await send(s, request, "Can't write request header's packet."));

  AV_CO_TRY(auto head, co_await receive(s, 4, "Received malformed reply"));
  if (head[0] != 5)
    co_return fail(ProxyErrc::Protocol,
                   "Unsupported SOCKS version `" + std::to_string(head[0]) + "`.");
  // Judged before the address is read, so a refusal is reported even if the proxy closes right
  // after these four bytes.
  if (head[1] != 0) {
    const char* t = reply_text(head[1]);
    co_return fail(ProxyErrc::Refused,
                   std::string("Error with reply: ") +
                       (t ? t : "unassigned reply code " + std::to_string(head[1])) + ".");
  }
  // The bound address isn't used, but it has to be taken off the stream, or the caller would read
  // it as tunnel data.
  switch (head[3]) {
    case 1: {
      AV_CO_CHECK(co_await receive(s, 4, "Can't read IPv4"));
      break;
    }
    case 4: {
      AV_CO_CHECK(co_await receive(s, 16, "Can't read IPv6"));
      break;
    }
    case 3: {
      AV_CO_TRY(auto len, co_await receive(s, 1, "Can't read domain len"));
      AV_CO_TRY(auto name, co_await receive(s, len[0], "Can't read Domain content"));
      if (!text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())))
        co_return fail(ProxyErrc::Protocol, "Malformed UTF-8");
      break;
    }
    default:
      co_return fail(ProxyErrc::Protocol, "Unknown address type");
  }
  AV_CO_CHECK(co_await receive(s, 2, "Can't read port number"));
  co_return std::move(proxy);
}

}  // namespace avelin::proxy
