// The commands of the page's start-up handshake and the JSON-RPC bridge: the channels, the
// two readiness reports, one JSON-RPC message per call, and the log file's text.

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "commands/registry.hpp"
#include "deeplink.hpp"
#include "framing/endpoint.hpp"
#include "state/app.hpp"
#include "state/avelin.hpp"
#include "state/main_window_channels.hpp"
#include "state/notification.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell {
namespace json = boost::json;
namespace {

Decoded<MainWindowChannels::Pair> read_pair(const CommandEnv& env) {
  MainWindowChannels::Pair pair;
  for (auto [key, slot] : {std::pair{"events", &pair.events}, std::pair{"jsonrpc", &pair.jsonrpc}}) {
    CMD_CHECK(env.args.present(key));
    auto ch = env.channel(key);
    if (!ch) return std::unexpected(env.args.invalid(key, ch.error().to_string()));
    *slot = *ch;
  }
  return pair;
}

// The table runs this command as a task: it stores the channels at once when the lock is
// free and waits for it only when it is taken at that moment.
const TaskCommand set_main_window_channels{"set_main_window_channels", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto pair, read_pair(env));
  auto* channels = env.state.channels;
  if (!channels) co_return std::unexpected(std::string("main window channels are not set up yet"));
  if (env.window_label != "main") co_return std::unexpected(std::string("can only be called from main window"));
  bool replaced = false;
  if (!channels->try_set(pair, &replaced)) {
    CMD_CO_CHECK_TEXT(co_await channels->set(env.window_label, std::move(pair), &replaced));
  }
  if (replaced && env.state.avelin) env.state.avelin->restart_endpoint(env.state);
  co_return json::value(nullptr);
}};

const TaskCommand ui_ready{"ui_ready", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  AppState* app = env.state.app_state;
  if (!app) co_return json::value(nullptr);
  auto guard = co_await app->frontend_state->lock.lock();
  app->frontend_state->ui_ready_reported = true;
  app->log_duration_since_startup("ui_ready");
  co_return json::value(nullptr);
}};

const TaskCommand ui_frontend_ready{"ui_frontend_ready", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  AppState* app = env.state.app_state;
  if (!app) co_return json::value(nullptr);
  auto& fs = *app->frontend_state;
  auto guard = co_await fs.lock.lock();
  if (!fs.ui_frontend_ready_reported) {
    auto link = std::exchange(fs.pending_deep_link, std::nullopt);
    if (!link) link = env.state.run_config.deeplink;
    if (link) async::spawn(*env.state.runtime, run_pending_deep_link(env.state, *link));
  }
  if (!std::exchange(fs.ui_frontend_ready_reported, true)) fs.frontend_ready.add_permits(1);
  async::spawn(*env.state.runtime, ask_notification_permission(notification_manager()));
  app->log_duration_since_startup("ui_frontend_ready");
  if (env.state.channels) {
    auto r = co_await env.state.channels->emit_deferred_events();
    if (!r) plog::write(plog::Level::Error, "avelin_korvel_lib", "emit_deferred_events " + r.error().to_string());
  }
  co_return json::value(nullptr);
}};

// A JSON-RPC 2.0 request ("jsonrpc", "method", optional "params" and "id") or response
// ("jsonrpc", "id", "result" or "error").
bool is_rpc_message(const json::value& v) {
  const auto* o = v.if_object();
  if (!o) return false;
  const auto* version = o->if_contains("jsonrpc");
  if (!version || !version->is_string()) return false;
  const auto* id = o->if_contains("id");
  if (id && !(id->is_null() || id->is_string() || id->is_uint64() || (id->is_int64() && id->get_int64() >= 0)))
    return false;
  if (const auto* m = o->if_contains("method")) {
    if (!m->is_string()) return false;
    const auto* p = o->if_contains("params");
    return !p || p->is_array() || p->is_object() || p->is_null();
  }
  return id && (o->contains("result") || o->contains("error"));
}

const AtOnceCommand avelin_jsonrpc_request{"avelin_jsonrpc_request", [](CommandEnv& env) -> CommandResult {
  CMD_TRY(auto message, env.args.json("message"));
  if (!is_rpc_message(message))
    return std::unexpected(env.args.invalid("message", "data did not match any variant of untagged enum Message"));
  if (!env.state.avelin) return std::unexpected(std::string("the account manager is not ready"));
  // The endpoint starts the request's task and returns at once.
  env.state.avelin->rpc_endpoint()->handle_message(json::serialize(message));
  return json::value(nullptr);
}};

const TaskCommand get_current_logfile_content{
    "get_current_logfile_content", [](CommandEnv env) -> async::Awaitable<CommandResult> {
      if (!env.state.app_state) co_return std::unexpected(std::string("current logfile does not exist"));
      std::string path = env.state.app_state->current_log_file;
      // A named job, not a lambda temporary inside the co_await (GCC 12 frees its captures twice).
      auto read = [path]() -> Result<std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
        std::string s(std::istreambuf_iterator<char>(in), {});
        // (g_utf8_validate would refuse a NUL byte, which a logged page text may carry)
        if (!text::is_valid_utf8(s)) return fail("stream did not contain valid UTF-8");
        return s;
      };
      CMD_CO_TRY_TEXT(auto text, co_await async::spawn_blocking(std::move(read)));
      co_return json::value(std::move(text));
    }};

}  // namespace
}  // namespace avelin::shell
