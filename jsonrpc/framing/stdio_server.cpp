#include "framing/stdio_server.hpp"

#include <boost/asio/awaitable.hpp>
#include <string>

#include "async/task.hpp"
#include "framing/endpoint.hpp"

namespace avelin::rpc {

namespace {
constexpr size_t kBurst = size_t(64) << 10;

async::Awaitable<void> write_replies(std::shared_ptr<JsonRpcEndpoint> ep, std::FILE* out) {
  for (;;) {
    auto next = ep->next_output();
    std::optional<std::string> msg = co_await std::move(next);
    if (!msg) break;
    msg->push_back('\n');
    // Replies that are already queued go out in the same write: one system call for a burst
    // instead of one per reply.
    while (msg->size() < kBurst) {
      std::optional<std::string> more = ep->try_next_output();
      if (!more) break;
      *msg += *more;
      msg->push_back('\n');
    }
    std::fwrite(msg->data(), 1, msg->size(), out);
    std::fflush(out);
  }
}
}  // namespace

void run_stdio_server(std::shared_ptr<api::RpcApi> api, async::Runtime& rt, std::istream& in, std::FILE* out) {
  auto ep = JsonRpcEndpoint::create(std::move(api), rt.executor());
  auto writer = async::spawn(rt, write_replies(ep, out));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    ep->handle_message(std::move(line));
    line.clear();
  }
  ep->close();
  (void)writer.wait();
}

}  // namespace avelin::rpc
