#include "framing/endpoint.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>
#include <vector>

#include "api/dispatch.hpp"
#include "api/types/json_reader.hpp"
#include "api/types/json_writer.hpp"
#include "log/log.hpp"

namespace avelin::rpc {

namespace json = boost::json;
using api::JsonIn;
using api::Tok;

std::shared_ptr<JsonRpcEndpoint> JsonRpcEndpoint::create(std::shared_ptr<api::RpcApi> api,
                                                         boost::asio::io_context::executor_type ex,
                                                         size_t output_capacity) {
  return std::make_shared<JsonRpcEndpoint>(std::move(api), ex, output_capacity);
}

JsonRpcEndpoint::JsonRpcEndpoint(std::shared_ptr<api::RpcApi> api,
                                 boost::asio::io_context::executor_type ex, size_t output_capacity)
    : api_(std::move(api)), ex_(ex), out_(output_capacity) {}

JsonRpcEndpoint::~JsonRpcEndpoint() { close(); }

std::string reply_text(std::string_view id_json, const api::Outcome& outcome) {
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
  out += id_json;
  if (outcome) {
    out += ",\"result\":";
    api::write_sorted(*outcome, out);
  } else {
    out += ",\"error\":{\"code\":" + std::to_string(outcome.error().code) + ",\"message\":";
    out += json::serialize(json::value(outcome.error().message));
    out += "}";
  }
  out += "}";
  return out;
}

namespace {
std::string error_reply(std::string_view id_json, int code, std::string message) {
  return reply_text(id_json, std::unexpected(api::RpcError{code, std::move(message)}));
}
}  // namespace

std::string too_large_reply(uint64_t bytes) {
  return error_reply("null", api::kParseError, "Parse error: " + api::request_too_large(bytes).to_string());
}

void JsonRpcEndpoint::handle_message(std::string_view text) { start(text, nullptr); }

std::optional<std::string> JsonRpcEndpoint::handle_message_here(std::string_view text) {
  std::optional<std::string> reply;
  start(text, &reply);
  return reply;
}

void JsonRpcEndpoint::start(std::string_view text, std::optional<std::string>* here) {
  auto tape = std::make_shared<api::JsonTape>();
  // Room for a usual request at once rather than growing step by step: decoded strings are
  // never longer than the text.
  tape->tokens.reserve(16);
  tape->text.reserve(text.size());
  Result<void> parsed = api::parse_json(text, *tape);
  auto self = shared_from_this();
  auto reply_now = [&](std::string reply) {
    if (here) {
      if (!closed()) *here = std::move(reply);
      return;
    }
    std::optional<uint64_t> seq = next_seq();
    if (!seq) return;
    track(*seq, async::spawn(ex_, [](std::shared_ptr<JsonRpcEndpoint> ep, std::string r,
                                     uint64_t s) -> async::Awaitable<void> {
            co_await ep->queue_reply(std::move(r));
            ep->finished(s);
          }(self, std::move(reply), *seq)));
  };
  if (!parsed) return reply_now(error_reply("null", api::kParseError, "Parse error: " + parsed.error().to_string()));
  JsonIn in(*tape);
  if (in.kind() == Tok::Array)
    return reply_now(error_reply("null", api::kInvalidRequest, "Invalid Request: batch requests are not supported"));
  if (in.kind() != Tok::Object) return reply_now(error_reply("null", api::kInvalidRequest, "Invalid Request"));

  std::optional<std::string> method;
  bool method_bad = false, is_response = false, id_bad = false;
  std::optional<std::string> id_json;
  std::optional<uint32_t> params_pos;
  uint32_t n = in.tok().len;
  in.enter();
  for (uint32_t k = 0; k < n; ++k) {
    std::string key(in.str());
    in.enter();
    if (key == "method") {
      if (in.kind() == Tok::String) method = std::string(in.str());
      else method_bad = true;
    } else if (key == "params") {
      params_pos = in.pos();
    } else if (key == "id") {
      // Texts and integers are ids; null makes a notification. An integer is written as its
      // digits, as the serializer would, without a value and a serializer built for it.
      if (in.kind() == Tok::Int) {
        id_json = std::to_string(in.tok().i);
      } else if (in.kind() == Tok::Uint) {
        id_json = std::to_string(in.tok().u);
      } else if (in.kind() == Tok::String) {
        auto v = api::read_value(in);
        if (v) id_json = json::serialize(*v);
        continue;
      } else if (in.kind() != Tok::Null) {
        id_bad = true;
      }
    } else if (key == "result" || key == "error") {
      is_response = true;
    }
    in.skip();
  }
  if (!method && is_response) return;  // nothing of ours waits for replies of the peer
  if (method_bad || !method || id_bad || (params_pos && tape->tokens[*params_pos].kind != Tok::Array &&
                                          tape->tokens[*params_pos].kind != Tok::Object &&
                                          tape->tokens[*params_pos].kind != Tok::Null)) {
    if (!id_json && !id_bad && method) return;  // a broken notification gets no reply either
    return reply_now(error_reply(id_json.value_or("null"), api::kInvalidRequest, "Invalid Request"));
  }
  if (!id_json) return;  // notifications run nothing
  api::RequestParams params;
  if (params_pos) params = api::RequestParams{std::move(tape), *params_pos};
  std::optional<uint64_t> seq = next_seq(here != nullptr);
  if (!seq) return;
  EventTurn turn;
  if (*method == "get_next_event") {
    // taken here, in the order the messages come, not when the task first runs
    turn.mine = std::make_shared<async::Notify>();
    std::lock_guard lk(mu_);
    turn.after = std::exchange(last_event_turn_, turn.mine);
  }
  // A carrier's reader hands the request on and reads the next message: run inside this call,
  // a request that computes long without waiting (a list of 100,000 messages) would hold back
  // every message behind it and the replies written on the same connection. get_next_event
  // only takes an event already there or waits for one, so it may run here. Off the runtime
  // (the shell's window thread) the task starts elsewhere anyway.
  const bool elsewhere = !here && *method != "get_next_event" && ex_.running_in_this_thread();
  track(*seq,
        async::spawn(ex_, run_request(self, std::move(*method), std::move(*id_json), std::move(params), *seq,
                                      std::move(turn), elsewhere)),
        here);
}

std::optional<uint64_t> JsonRpcEndpoint::next_seq(bool here) {
  std::lock_guard lk(mu_);
  if (closed_) return std::nullopt;
  if (here) here_.emplace_back(next_seq_, std::nullopt);
  return next_seq_++;
}

// Spawned outside the lock: on a runtime worker the task may start, and even end, inside
// spawn, and its end takes the lock.
void JsonRpcEndpoint::track(uint64_t seq, async::TaskHandle<void> task, std::optional<std::string>* here) {
  bool abort = false;
  {
    std::lock_guard lk(mu_);
    if (here) {
      // From now on its reply goes through the queue.
      auto it = std::find_if(here_.begin(), here_.end(), [&](const auto& e) { return e.first == seq; });
      if (it != here_.end()) {
        if (it->second) *here = std::move(*it->second);
        here_.erase(it);
      }
    }
    if (closed_) abort = true;
    else if (!task.is_finished()) tasks_.emplace(seq, task);
  }
  if (abort) task.abort();  // closed meanwhile
}

bool JsonRpcEndpoint::reply_here(uint64_t seq, std::string& reply) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(here_.begin(), here_.end(), [&](const auto& e) { return e.first == seq; });
  if (it == here_.end() || closed_) return false;
  it->second = std::move(reply);
  return true;
}

async::Awaitable<void> JsonRpcEndpoint::run_request(std::shared_ptr<JsonRpcEndpoint> self, std::string method,
                                                    std::string id_json, api::RequestParams params,
                                                    uint64_t seq, EventTurn turn, bool elsewhere) {
  std::string reply;
  // Kept until the reply is out: taking apart a large result (a list of 100,000 ids) took
  // as long as writing its text, and the reply waited for it.
  std::optional<api::Outcome> outcome;
  try {
    if (elsewhere) co_await boost::asio::post(boost::asio::use_awaitable);
    if (turn.after && !turn.after->try_take()) {
      auto before = turn.after->notified();
      co_await std::move(before);
    }
    auto call = api::dispatch_request(*self->api_, std::move(method), std::move(params));
    outcome.emplace(co_await std::move(call));
    turn.pass();
    reply = reply_text(id_json, *outcome);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) {
      self->finished(seq);
      throw;
    }
    reply = error_reply(id_json, api::kMethodFailed, std::string("internal error: ") + e.what());
  } catch (const std::exception& e) {
    reply = error_reply(id_json, api::kMethodFailed, std::string("internal error: ") + e.what());
  }
  if (!self->reply_here(seq, reply)) co_await self->queue_reply(std::move(reply));
  outcome.reset();
  self->finished(seq);
  // A task that never waited has its end posted by co_spawn, which wakes another worker for
  // nothing but that; resuming once in place, on the task's own strand, spares it.
  co_await boost::asio::dispatch(boost::asio::use_awaitable);
}

async::Awaitable<void> JsonRpcEndpoint::queue_reply(std::string text) {
  // Waits while the queue is full; once closed the reply is lost ("Remote disconnected").
  auto send = out_.send(std::move(text));
  Result<void> sent = co_await std::move(send);
  (void)sent;
}

void JsonRpcEndpoint::finished(uint64_t seq) {
  std::lock_guard lk(mu_);
  tasks_.erase(seq);
}

async::Awaitable<std::optional<std::string>> JsonRpcEndpoint::next_output() {
  auto recv = out_.receive();
  co_return co_await std::move(recv);
}

std::optional<std::string> JsonRpcEndpoint::try_next_output() {
  auto now = out_.try_receive();
  if (!now) return std::nullopt;
  return std::move(*now);
}

void JsonRpcEndpoint::close() {
  std::vector<async::TaskHandle<void>> tasks;
  {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    // The handles stay until their tasks end, so that running() tells when they have.
    for (auto& [seq, t] : tasks_) tasks.push_back(t);
  }
  for (auto& t : tasks) t.abort();
  out_.close();
}

bool JsonRpcEndpoint::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

size_t JsonRpcEndpoint::running() const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& [seq, t] : tasks_) n += t.is_finished() ? 0 : 1;
  return n;
}

async::Awaitable<void> JsonRpcEndpoint::ended() {
  std::vector<async::TaskHandle<void>> tasks;
  {
    std::lock_guard lk(mu_);
    for (auto& [seq, t] : tasks_) tasks.push_back(t);
  }
  for (auto& t : tasks) {
    auto join = t.join();
    Result<void> r = co_await std::move(join);
    (void)r;  // cancelled or not, it has ended
  }
}

}  // namespace avelin::rpc
