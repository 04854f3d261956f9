/*
 * Connects the account manager with the page. create opens the accounts, starts their IO if the
 * settings allow it, and puts a JSON-RPC endpoint on top; a spawned task then moves the endpoint's
 * output to the main window's channels until the output ends. restart_endpoint swaps in a new
 * endpoint over the same accounts, which is why endpoint_ is reached under mu_. Failed sends are
 * logged and do not stop the forwarding.
 */
#include "state/avelin.hpp"

#include <boost/json.hpp>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/runtime.hpp"
#include "base/log.hpp"
#include "framing/endpoint.hpp"
#include "state/main_window_channels.hpp"
#include "state/secret_keys.hpp"
#include "state/shell_state.hpp"
#include "util/file_names.hpp"
#include "util/heap_release.hpp"
#include "webview/plugins/settings_store.hpp"

namespace avelin::shell {
namespace json = boost::json;

namespace {
constexpr std::string_view kAvelinTarget = "avelin_korvel_lib::state::avelin";
}

// Gives "kind: msg" for a message whose result.event holds both as strings, so
// {"result":{"event":{"kind":"K","msg":"m"}}} becomes "K: m". Anything else gives nothing, as do
// the kinds Info, Warning and Error.
std::optional<std::string> core_event_log_text(std::string_view message) {
  // Cheap test first: most messages are no event.
  if (message.find("\"event\"") == std::string_view::npos) return std::nullopt;
  boost::system::error_code ec;
  json::value v = json::parse(message, ec);
  if (ec) return std::nullopt;
  const auto* o = v.if_object();
  // Each step yields null when the one before is missing or no object, so the single test of eo
  // below covers the whole chain.
  const auto* result = o ? o->if_contains("result") : nullptr;
  const auto* ro = result ? result->if_object() : nullptr;
  const auto* event = ro ? ro->if_contains("event") : nullptr;
  const auto* eo = event ? event->if_object() : nullptr;
  if (!eo) return std::nullopt;
  const auto* kind = eo->if_contains("kind");
  const auto* msg = eo->if_contains("msg");
  if (!kind || !kind->is_string() || !msg || !msg->is_string()) return std::nullopt;
  std::string k(kind->get_string());
  if (k == "Info" || k == "Warning" || k == "Error") return std::nullopt;
  return k + ": " + std::string(msg->get_string());
}

// Unbounded on purpose: each message is the reply to one request of the page, and the page
// keeps a single get_next_event open, so what is handed over and not yet taken is never more
// than the page's open requests. A burst of the core's events waits in the core, one reply at
// a time.
async::Awaitable<void> forward_messages(MessageSource next, MessageSink send) {
  for (;;) {
    auto pending = next();
    std::optional<std::string> msg = co_await std::move(pending);
    // An empty optional is the end of the output and the only regular way out of the loop.
    if (!msg) break;
    if (plog::enabled(plog::Level::Debug))
      if (auto line = core_event_log_text(*msg)) plog::write(plog::Level::Debug, "CORE-EVENT", *line);
    // Read before the move below empties msg, and captured by value because the callback may run
    // after this iteration.
    const size_t bytes = msg->size();
    // There are two outcomes to report: the callback receives that of the send, the co_await below
    // that of the hand-over.
    auto handing = send(std::move(*msg), [bytes](Result<void> sent) {
      release_heap_after(bytes);
      if (!sent)
        plog::write(plog::Level::Error, kAvelinTarget, "send_jsonrpc_response failed: " + sent.error().to_string());
    });
    auto handed = co_await std::move(handing);
    if (!handed)
      plog::write(plog::Level::Error, kAvelinTarget, "send_jsonrpc_response failed: " + handed.error().to_string());
  }
}

async::Awaitable<void> forward_rpc_output(std::shared_ptr<rpc::JsonRpcEndpoint> endpoint,
                                          MainWindowChannels& channels) {
  // Named first: temporaries of the awaited call's arguments were destroyed twice.
  MessageSource next = [endpoint] { return endpoint->next_output(); };
  // Holds channels by reference, so they must outlive this task; the endpoint is kept alive by the
  // shared pointer in next.
  MessageSink send = [&channels](std::string message, std::function<void(Result<void>)> done) {
    return channels.post_jsonrpc_response(std::move(message), std::move(done));
  };
  auto forwarding = forward_messages(std::move(next), std::move(send));
  co_await std::move(forwarding);
}

async::Awaitable<Result<std::unique_ptr<AvelinAppState>>> AvelinAppState::create(ShellState& state,
                                                                                bool secret_service) {
  const auto& data_dir = state.paths.data_dir;
  plog::write(plog::Level::Info, kAvelinTarget, "Data directory is " + quoted_path(data_dir.string()));
  // Set-up blocks the main thread anyway; opening the folder here keeps the account
  // manager on the caller's stack until it moves into the API.
  auto keys = std::make_shared<SecretServiceKeys>(secret_service);
  const bool keys_missing = !secret_service;
  // Set before the accounts are opened, and in both cases, so the flag always matches the keys
  // object of this start.
  set_database_keys_missing(keys_missing);
  if (keys_missing)
    plog::write(plog::Level::Warn, kAvelinTarget,
                "No Secret Service answers: the account databases stay unencrypted until one does.");
  AV_CO_TRY(auto rpc_api, api::shell_facade::open_api(state.paths.accounts_dir, keys));
  if (!state.config) co_return fail(Error("config store not found").context("failed to load config.json"));
  // IO starts unless the setting is the boolean false; a missing key or a value of another type
  // counts as true.
  bool sync_all = true;
  if (auto v = state.config->get("syncAllAccounts"); v && v->is_bool()) sync_all = v->get_bool();
  if (sync_all) co_await api::shell_facade::start_io(*rpc_api);

  auto self = std::make_unique<AvelinAppState>();
  self->api_ = std::move(rpc_api);
  // Uses self->api_ because rpc_api was moved from on the line before.
  self->endpoint_ = rpc::JsonRpcEndpoint::create(self->api_, state.runtime->executor());
  plog::write(plog::Level::Info, kAvelinTarget, "account manager created");
  if (state.channels)
    self->forwarder_.emplace(async::spawn(*state.runtime, forward_rpc_output(self->endpoint_, *state.channels)));
  self->accounts_dir_ = state.paths.accounts_dir.string();
  co_return self;
}

std::shared_ptr<rpc::JsonRpcEndpoint> AvelinAppState::rpc_endpoint() const {
  // The lock covers copying the pointer. A caller that keeps its copy across restart_endpoint
  // still holds a live object, but a closed one.
  std::lock_guard lk(mu_);
  return endpoint_;
}

void AvelinAppState::restart_endpoint(ShellState& state) {
  // Built on the existing api_, so the accounts stay open and their IO is not touched.
  auto fresh = rpc::JsonRpcEndpoint::create(api_, state.runtime->executor());
  std::shared_ptr<rpc::JsonRpcEndpoint> old;
  {
    std::lock_guard lk(mu_);
    old = std::exchange(endpoint_, fresh);
    if (state.channels) forwarder_.emplace(async::spawn(*state.runtime, forward_rpc_output(fresh, *state.channels)));
  }
  // Closed after the swap and outside the lock: rpc_endpoint already hands out the new one, and
  // code run by close can call it without blocking on mu_.
  old->close();
}

// The coroutine uses this object's api_, so the object must live until the await is done.
async::Awaitable<void> AvelinAppState::stop_io() {
  co_await api::shell_facade::stop_io(*api_);
  plog::write(plog::Level::Info, kAvelinTarget, "core IO stopped");
}

}  // namespace avelin::shell
