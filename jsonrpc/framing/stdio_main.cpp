// avelin-rpc-stdio ACCOUNTS_DIR: the JSON-RPC API over standard input and output, one
// message per line, on the accounts folder given (created when missing).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "accounts/accounts.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "framing/stdio_server.hpp"

int main(int argc, char** argv) {
  using namespace avelin;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ACCOUNTS_DIR\n", argv[0]);
    return 2;
  }
  auto accounts = Accounts::create_or_open(argv[1], true);
  if (!accounts) {
    std::fprintf(stderr, "cannot open accounts: %s\n", accounts.error().to_string().c_str());
    return 1;
  }
  async::Runtime rt;
  rt.start();
  auto api = std::make_shared<api::RpcApi>(std::move(*accounts));
  rpc::run_stdio_server(api, rt, STDIN_FILENO, STDOUT_FILENO);
  // The accounts' loops run on the runtime until their I/O is stopped: the accounts must not
  // go before.
  (void)async::block_on(rt, api->accounts().stop_io());
  std::fflush(stdout);
  // The core's remaining tasks end with the process; the runtime is not joined.
  std::_Exit(0);
}
