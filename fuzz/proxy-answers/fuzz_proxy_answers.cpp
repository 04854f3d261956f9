// The first byte picks the reader and the size of the pieces the peer's bytes come in; the
// rest is what the proxy sends.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>

#include "proxy/proxy.hpp"
#include "proxy/shadowsocks.hpp"
#include "stream/memory.hpp"

namespace {

using namespace avelin;

// Takes over the stream and reads until an error or the end, at most 64 times 512 bytes (32 KiB),
// so one input cannot keep a run going. A refused connection leaves nothing to read and is an
// ordinary outcome.
boost::asio::awaitable<void> drain(Result<proxy::StreamPtr> r) {
  if (!r) co_return;
  uint8_t buf[512];
  for (int i = 0; i < 64; ++i) {
    auto n = co_await (*r)->read_some(buf);
    if (!n || *n == 0) break;
  }
}

boost::asio::awaitable<void> session(int mode, std::string input, size_t chunk) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto mem = std::make_unique<stream::MemoryStream>(ex, std::move(input), chunk);
  std::optional<proxy::Credentials> creds;
  if (mode & 1) creds = proxy::Credentials{"user", "password"};
  switch (mode >> 1) {
    case 0: {
      auto op = proxy::http_connect(std::move(mem), "imap.example", 993, creds);
      co_await drain(co_await std::move(op));
      break;
    }
    case 1: {
      auto op = proxy::socks5_connect(std::move(mem), "imap.example", 993, creds);
      co_await drain(co_await std::move(op));
      break;
    }
    default: {
      static const char* kMethods[] = {"plain", "aes-128-gcm", "chacha20-ietf-poly1305",
                                       "2022-blake3-aes-128-gcm"};
      proxy::ShadowsocksConfig c;
      // The shifted mode is 2 to 7 here, so the remainder still reaches all four methods: 2 picks
      // chacha20-ietf-poly1305, 4 picks plain.
      c.method = kMethods[(mode >> 1) % 4];
      c.password = c.method.starts_with("2022") ? "AAAAAAAAAAAAAAAAAAAAAA==" : "password";
      co_await drain(proxy::shadowsocks_stream(std::move(mem), c, "imap.example", 993));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // For a first byte of 0x35 the mode is 5: credentials are set, the shifted mode 2 selects
  // Shadowsocks, and the pieces are 3 + 1 = 4 bytes. The added one keeps the piece size from being
  // zero.
  int mode = data[0] & 15;
  size_t chunk = (data[0] >> 4) + 1;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)avelin::proxy::read_connect_answer(input);
  boost::asio::io_context io;
  boost::asio::co_spawn(io, session(mode, std::move(input), chunk), boost::asio::detached);
  // The session starts only here, and the call returns once it has finished.
  io.run();
  return 0;
}
