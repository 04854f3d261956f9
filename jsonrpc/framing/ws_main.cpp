// avelin-rpc-ws ACCOUNTS_DIR [PORT]: the JSON-RPC API over a WebSocket on 127.0.0.1, for the
// web interface's browser test host. Prints "ws://127.0.0.1:PORT/" once it listens (PORT 0
// or none: the system picks one) and serves until SIGINT or SIGTERM.
// AVELIN_P2P_ALLOW_LOOPBACK=1 lets the device-to-device transfer offer and dial loopback
// addresses, so that two of these on one machine can move an account between them.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>

#include "accounts/accounts.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "framing/ws_server.hpp"
#include "p2p/direct_addrs.hpp"

int main(int argc, char** argv) {
  using namespace avelin;
  uint16_t port = 0;
  if (argc == 3) {
    std::string_view p = argv[2];
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
    if (ec != std::errc() || end != p.data() + p.size()) argc = 0;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s ACCOUNTS_DIR [PORT]\n", argv[0]);
    return 2;
  }
  if (const char* loopback = std::getenv("AVELIN_P2P_ALLOW_LOOPBACK"); loopback && std::string_view(loopback) == "1")
    p2p::set_allow_loopback(true);
  auto accounts = Accounts::create_or_open(argv[1], true);
  if (!accounts) {
    std::fprintf(stderr, "cannot open accounts: %s\n", accounts.error().to_string().c_str());
    return 1;
  }
  async::Runtime rt;
  rt.start();
  auto api = std::make_shared<api::RpcApi>(std::move(*accounts));
  auto server = rpc::WsServer::start(api, rt.executor(), port);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().to_string().c_str());
    return 1;
  }
  std::promise<void> done;
  boost::asio::signal_set signals(rt.io_context(), SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) done.set_value();
  });
  std::printf("ws://127.0.0.1:%u/\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  done.get_future().wait();
  (*server)->stop();
  // The accounts' loops run on the runtime until their I/O is stopped: the accounts must not
  // go before (an IMAP loop waiting in IDLE was woken through freed memory).
  (void)async::block_on(rt, api->accounts().stop_io());
  std::fflush(stdout);
  // The core's remaining tasks end with the process; the runtime is not joined.
  std::_Exit(0);
}
