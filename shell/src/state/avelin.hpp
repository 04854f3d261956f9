// The shell's handle on the messaging core: the account manager (inside the JSON-RPC API
// object, behind its lock), the endpoint through which the main window's page reaches it, and
// the task that forwards the endpoint's output to the page.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "async/task.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin::api {
class RpcApi;
}
namespace avelin::rpc {
class JsonRpcEndpoint;
}

namespace avelin::shell {

struct ShellState;
class MainWindowChannels;

class AvelinAppState {
 public:
  // `secret_service`: whether the desktop's Secret Service answered (else the accounts open
  // plain).
  static async::Awaitable<Result<std::unique_ptr<AvelinAppState>>> create(ShellState& state, bool secret_service);

  const std::string& accounts_dir() const { return accounts_dir_; }
  const std::shared_ptr<api::RpcApi>& api() const { return api_; }
  std::shared_ptr<rpc::JsonRpcEndpoint> rpc_endpoint() const;
  // A new page took the channels: the old page's requests (its pending get_next_event among
  // them) are cancelled, so the next event goes to the new page.
  void restart_endpoint(ShellState& state);
  // Stops the I/O of every account (under the read side of the accounts lock).
  async::Awaitable<void> stop_io();

 private:
  std::string accounts_dir_;
  std::shared_ptr<api::RpcApi> api_;
  mutable std::mutex mu_;
  std::shared_ptr<rpc::JsonRpcEndpoint> endpoint_;
  std::optional<async::TaskHandle<void>> forwarder_;
};

// The text of the debug line a forwarded message earns, if any: core events with a text
// "msg" other than Info, Warning and Error.
std::optional<std::string> core_event_log_text(std::string_view message);

// Where forwarded messages come from (none: the source closed) and where they go: `send`
// hands one over and returns, `done` later tells whether the page took it.
using MessageSource = std::function<async::Awaitable<std::optional<std::string>>()>;
using MessageSink =
    std::function<async::Awaitable<Result<void>>(std::string message, std::function<void(Result<void>)> done)>;

// Hands each message of `next` to `send` in order, without waiting for the page to take one
// before the next (the channel keeps the order): a reply queued behind an event goes out
// with it instead of a round trip later. A failed delivery is logged.
async::Awaitable<void> forward_messages(MessageSource next, MessageSink send);

// Takes the endpoint's output until it closes and sends each message to the page.
async::Awaitable<void> forward_rpc_output(std::shared_ptr<rpc::JsonRpcEndpoint> endpoint,
                                          MainWindowChannels& channels);

}  // namespace avelin::shell
