// Any text a page sends goes through the endpoint and the dispatcher: each must end in one
// reply (or none, for notifications and responses) that is itself a JSON-RPC reply, and
// leave nothing running once the endpoint closes. The API works on an empty accounts folder;
// texts that would add accounts are skipped, so each run stays as small as the last.
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "accounts/accounts.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "framing/endpoint.hpp"
#include "fuzz_check.hpp"

using namespace avelin;
using avelin::fuzz::check;

namespace {

struct World {
  World() {
    auto accounts = Accounts::create_or_open(dir.path / "accounts", true);
    check(accounts.has_value());
    api = std::make_shared<api::RpcApi>(std::move(*accounts));
    rt.start();
  }
  // The world is never destroyed (the engine calls the target until exit); its folder is.
  static inline fuzz::RunFolder dir{"avelin-fuzz-dispatch"};
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<api::RpcApi> api;
};

// Every queued reply must be a JSON-RPC reply; the number of them.
async::Task<int> drain(std::shared_ptr<rpc::JsonRpcEndpoint> e) {
  int n = 0;
  for (;;) {
    auto next = e->next_output();
    std::optional<std::string> m = co_await std::move(next);
    if (!m) break;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(*m, ec);
    check(!ec && v.is_object() && v.as_object().contains("jsonrpc") && v.as_object().contains("id"));
    ++n;
  }
  co_return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find("add_account") != std::string::npos || text.find("migrate_account") != std::string::npos)
    return 0;
  auto ep = rpc::JsonRpcEndpoint::create(world->api, world->rt.executor());
  ep->handle_message(text);
  // Requests that wait (sleep, events, new messages) are cut short by closing.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (ep->running() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ep->close();
  auto replies = async::block_on(world->rt, drain(ep));
  check(replies.has_value() && *replies <= 1);
  return 0;
}
