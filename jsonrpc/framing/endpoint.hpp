// The JSON-RPC 2.0 endpoint shared by every carrier (stdio, the loopback WebSocket and the
// shell's in-process bridge): messages in as texts, each request run as a task of its own,
// replies out in the order the requests finish through a bounded queue. A full queue holds
// back the tasks that have a reply, not the reading side. Closing the endpoint cancels the
// requests still running (each releases what it holds) and closes the queue. Pending
// get_next_event requests take their events in the order they came in, so a peer that keeps
// several outstanding has the events in order by matching the replies to its requests.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/dispatch.hpp"
#include "api/helpers.hpp"
#include "async/channel.hpp"
#include "async/sync.hpp"
#include "async/task.hpp"

namespace avelin::rpc {

inline constexpr int kRemoteDisconnected = -32002;

class JsonRpcEndpoint : public std::enable_shared_from_this<JsonRpcEndpoint> {
 public:
  static constexpr size_t kOutputCapacity = 10;

  static std::shared_ptr<JsonRpcEndpoint> create(std::shared_ptr<api::RpcApi> api,
                                                 boost::asio::io_context::executor_type ex,
                                                 size_t output_capacity = kOutputCapacity);
  ~JsonRpcEndpoint();

  // Takes one message; never waits. Requests start a task, notifications and responses are
  // dropped, and a text that is no request gets its error reply. A request other than
  // get_next_event never runs inside this call, also on a runtime worker.
  void handle_message(std::string_view text);
  // The same for a carrier that writes replies itself: the reply that is ready when this
  // returns (a request that finished without waiting, which on a runtime worker runs at once,
  // or the error of a text that is no request) comes back instead of being queued.
  std::optional<std::string> handle_message_here(std::string_view text);
  // The next outgoing message; none once the endpoint is closed and the queue drained.
  async::Awaitable<std::optional<std::string>> next_output();
  // An outgoing message already queued, without waiting; none when there is none now.
  std::optional<std::string> try_next_output();
  // Cancels every running request and closes the queue; replies not yet queued are lost.
  void close();
  bool closed() const;
  // Requests whose task has not ended yet.
  size_t running() const;
  // Waits until every request task has ended (after close(): until the cancelled ones have
  // released what they held).
  async::Awaitable<void> ended();

  JsonRpcEndpoint(std::shared_ptr<api::RpcApi> api, boost::asio::io_context::executor_type ex,
                  size_t output_capacity);

 private:
  // The place of a get_next_event request among this endpoint's: it takes its event once
  // the one before it has taken one (`after` notified), then lets the next one go (`mine`),
  // also when it ends without an event or is destroyed before it ran.
  struct EventTurn {
    std::shared_ptr<async::Notify> after, mine;
    EventTurn() = default;
    EventTurn(EventTurn&&) noexcept = default;
    EventTurn& operator=(EventTurn&&) = delete;
    ~EventTurn() { pass(); }
    void pass() {
      if (mine) std::exchange(mine, nullptr)->notify_one();
    }
  };

  void start(std::string_view text, std::optional<std::string>* here);
  // Static, so that the task's own frame holds the endpoint from the moment it is made: a
  // task spawned to run later would otherwise start on an endpoint whose owner has let it go.
  static async::Awaitable<void> run_request(std::shared_ptr<JsonRpcEndpoint> self, std::string method,
                                            std::string id_json, api::RequestParams params, uint64_t seq,
                                            EventTurn turn, bool elsewhere);
  async::Awaitable<void> queue_reply(std::string text);
  // Keeps the reply for the caller of handle_message_here while it has not returned yet.
  bool reply_here(uint64_t seq, std::string& reply);
  void finished(uint64_t seq);
  // The number of a new request; none once closed. `here`: its caller waits for the reply.
  std::optional<uint64_t> next_seq(bool here = false);
  // `here`: takes the reply that came while the task was started.
  void track(uint64_t seq, async::TaskHandle<void> task, std::optional<std::string>* here = nullptr);

  std::shared_ptr<api::RpcApi> api_;
  boost::asio::io_context::executor_type ex_;
  async::Channel<std::string> out_;
  mutable std::mutex mu_;  // never held across a wait
  bool closed_ = false;
  uint64_t next_seq_ = 0;
  std::map<uint64_t, async::TaskHandle<void>> tasks_;
  // The turn of the newest get_next_event request, which the next one waits for.
  std::shared_ptr<async::Notify> last_event_turn_;
  // Requests being started by handle_message_here, with their reply once it is there.
  std::vector<std::pair<uint64_t, std::optional<std::string>>> here_;
};

// The reply envelope: "jsonrpc", "id", then "result" or "error" ("code", "message").
std::string reply_text(std::string_view id_json, const api::Outcome& outcome);
// The reply to a text of `bytes` bytes, over the request limit, that a carrier refused as
// it came in rather than hold it: the one `handle_message` gives such a text.
std::string too_large_reply(uint64_t bytes);

}  // namespace avelin::rpc
