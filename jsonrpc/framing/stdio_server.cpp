#include "framing/stdio_server.hpp"

#include <boost/asio/awaitable.hpp>
#include <string>

#include "async/task.hpp"
#include "framing/endpoint.hpp"

namespace avelin::rpc {

namespace {
async::Awaitable<void> write_replies(std::shared_ptr<JsonRpcEndpoint> ep, std::FILE* out) {
  for (;;) {
    auto next = ep->next_output();
    std::optional<std::string> msg = co_await std::move(next);
    if (!msg) break;
    msg->push_back('\n');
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
