// The commands a webxdc app window calls about itself. The account and the app message come
// from the caller's registry entry, never from the page.
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <mutex>

#include "accounts/accounts.hpp"
#include "api/helpers.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "context/context.hpp"
#include "peer_channels/advertise/advertise.hpp"
#include "peer_channels/channels.hpp"
#include "peer_channels/endpoint.hpp"
#include "state/avelin.hpp"
#include "state/main_window_channels.hpp"
#include "state/shell_state.hpp"
#include "state/webxdc_instances.hpp"
#include "webxdc/errors.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/integration/send_update.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/realtime_limits.hpp"

namespace avelin::shell {

namespace json = boost::json;

namespace {

constexpr const char* kWebxdcCommandsTarget = "avelin_korvel_lib::webxdc::commands";

// The window label is the only key, so arguments sent by a page have no influence on which
// instance is found. The result is a copy: callers go on using its account and message ids across
// their awaits without holding on to the registry.
std::expected<WebxdcInstance, WebxdcError> get_webxdc_instance_for_window(const CommandEnv& env) {
  auto instance = webxdc_instances().get(env.view_label);
  if (!instance) return std::unexpected(WebxdcError::instance_not_found_by_label(env.view_label));
  return *instance;
}

// A byte array argument: numbers 0 to 255 only.
Decoded<std::vector<uint8_t>> bytes_arg(const CommandArgs& args, std::string_view key) {
  auto v = args.present(key);
  if (!v) return std::unexpected(v.error());
  const auto* arr = (*v)->if_array();
  if (!arr) return std::unexpected(args.invalid(key, "invalid type: expected a sequence"));
  std::vector<uint8_t> out;
  out.reserve(arr->size());
  for (const auto& e : *arr) {
    // Integers arrive as int64 or uint64. A number held as a double is refused, even one with a
    // whole value such as 1.0.
    if (!e.is_int64() && !e.is_uint64())
      return std::unexpected(args.invalid(key, "invalid type: expected u8"));
    // A uint64 above 255 becomes 256 before the cast, because a value beyond the int64 range would
    // turn negative. So 18446744073709551615 is refused as `256`, not as `-1`, while an int64 of
    // 300 is reported as `300`.
    auto n = e.is_int64() ? e.get_int64() : int64_t(e.get_uint64() > 255 ? 256 : e.get_uint64());
    if (n < 0 || n > 255)
      return std::unexpected(args.invalid(key, "invalid value: integer `" + std::to_string(n) + "`, expected u8"));
    out.push_back(uint8_t(n));
  }
  return out;
}

// Runs `body` with the instance's account context under the read side of the accounts lock.
template <class F>
async::Awaitable<CommandResult> with_account(CommandEnv& env, const WebxdcInstance& instance, F body) {
  // `env` and `instance` are references, so the caller has to await this coroutine while both are
  // alive, as the commands below do in their last statement. A missing account and a failure
  // inside `body` are answered with different errors.
  auto api = env.state.avelin->api();
  // The guard lives in this coroutine's frame, so the read lock is held through all of `body`,
  // including its awaits. Long waits inside a body therefore keep writers of the accounts out.
  auto guard = co_await api->accounts_lock().read();
  ContextRef ctx = api->accounts().get_account(instance.account_id);
  if (!ctx) co_return refuse(WebxdcError::account_not_found(instance.account_id));
  // A coroutine lambda reads its captures from the closure object, not from its own frame. `body`
  // is a parameter here and so outlives this await.
  auto r = co_await body(*ctx);
  if (!r) co_return refuse(WebxdcError::general(r.error()));
  co_return std::move(*r);
}

// Arguments are decoded before the instance is looked up, so a malformed update is reported as an
// invalid argument even when the window has no registry entry.
const TaskCommand send_update_cmd{"send_webxdc_update", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto update = env.args.json("statusUpdate");
  if (!update) co_return std::unexpected(update.error());
  auto item = StatusUpdateItem::from_value(*update);
  if (!item) co_return std::unexpected(env.args.invalid("statusUpdate", item.error().to_string()));
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  const MsgId msg = instance->message.id;
  // Mutable because the update is moved out of the closure, which makes this job good for one run.
  auto job = [msg, update = std::move(*item)](Context& ctx) mutable -> async::Awaitable<Result<json::value>> {
    AV_CO_CHECK(co_await send_webxdc_status_update(ctx, msg, std::move(update)));
    co_return json::value(nullptr);
  };
  co_return co_await with_account(env, *instance, std::move(job));
}};

const TaskCommand get_updates_cmd{"get_webxdc_updates", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto serial = env.args.u32("lastKnownSerial");
  if (!serial) co_return std::unexpected(serial.error());
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  const MsgId msg = instance->message.id;
  const uint32_t last = *serial;
  auto job = [msg, last](Context& ctx) -> async::Awaitable<Result<json::value>> {
    AV_CO_TRY(std::string text, co_await get_webxdc_status_updates(ctx, msg, StatusUpdateSerial{last}));
    // The text is passed on as one JSON string; it is not parsed into a JSON value here.
    co_return json::value(json::string(text));
  };
  co_return co_await with_account(env, *instance, std::move(job));
}};

const TaskCommand register_channel_cmd{"register_webxdc_channel", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto channel = env.channel("channel");
  if (!channel) co_return std::unexpected(env.args.invalid("channel", channel.error().to_string()));
  // No lookup comes first: a false result from set_channel is itself answered as a missing
  // instance. Neither the account nor its lock is needed.
  if (!webxdc_instances().set_channel(env.view_label, std::make_shared<webview::Channel>(*channel)))
    co_return refuse(WebxdcError::instance_not_found_by_label(env.view_label));
  co_return json::value(nullptr);
}};

const TaskCommand join_cmd{"join_webxdc_realtime_channel", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  const MsgId msg = instance->message.id;
  const uint32_t account = instance->account_id;
  auto job = [msg, account](Context& ctx) -> async::Awaitable<Result<json::value>> {
    auto& limits = realtime_limits();
    // The decision is made per account and message, and only once with_account has found the
    // account and holds the read lock. The steady clock keeps the interval independent of changes
    // to the system time.
    auto decision = limits.on_join(account, id_value(msg), std::chrono::steady_clock::now());
    // Answered as a success without any further work on the channel.
    if (decision == RealtimeLimits::Join::AlreadyJoined) co_return json::value(nullptr);
    if (decision == RealtimeLimits::Join::JoinQuietly) {
      // Joined again within the minute: no further advertisement mail.
      AV_CO_TRY(bool enabled, ctx.get_config_bool(Config::WebxdcRealtimeEnabled));
      // With the realtime setting off, the quiet join ends as a success before the peer channels
      // are set up.
      if (!enabled) co_return json::value(nullptr);
      AV_CO_TRY(auto pc, co_await get_or_init_peer_channels(ctx));
      AV_CO_CHECK(co_await join_realtime_channel(pc.channels(), ctx, msg));
      co_return json::value(nullptr);
    }
    auto joined = co_await send_realtime_advertisement(ctx, msg);
    if (!joined) {
      // The failed attempt is reported to the limits as a leave for the same pair that on_join was
      // given, before the error goes back to the page.
      limits.on_leave(account, id_value(msg));
      co_return std::unexpected(std::move(joined.error()));
    }
    // A success may carry no notification, and then there is nothing to wait for.
    if (*joined) {
      // The notification is a parameter, not a capture, so it moves into the spawned coroutine's
      // frame and remains valid after this lambda object is gone.
      auto wait = [](JoinNotification n) -> async::Awaitable<void> {
        (void)co_await n.receive();
        plog::write(plog::Level::Info, kWebxdcCommandsTarget, "send_webxdc_realtime_advertisement done");
      };
      // Spawned rather than awaited: the command can answer and give up the accounts lock without
      // waiting for the notification.
      async::spawn(wait(std::move(**joined)));
    }
    co_return json::value(nullptr);
  };
  co_return co_await with_account(env, *instance, std::move(job));
}};

const TaskCommand send_realtime_cmd{"send_webxdc_realtime_data", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto data = bytes_arg(env.args, "data");
  if (!data) co_return std::unexpected(data.error());
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  const MsgId msg = instance->message.id;
  // The bytes stay in the closure for the whole send and are passed from there, as the lambda is
  // not mutable.
  auto job = [msg, data = std::move(*data)](Context& ctx) -> async::Awaitable<Result<json::value>> {
    AV_CO_CHECK(co_await send_realtime_data(ctx, msg, data));
    co_return json::value(nullptr);
  };
  co_return co_await with_account(env, *instance, std::move(job));
}};

const TaskCommand leave_cmd{"leave_webxdc_realtime_channel", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  const MsgId msg = instance->message.id;
  const uint32_t account = instance->account_id;
  auto job = [msg, account](Context& ctx) -> async::Awaitable<Result<json::value>> {
    // The limits hear of the leave before the channel is left, so a failure in the next step does
    // not keep the pair marked there. An account that cannot be found never gets this far.
    realtime_limits().on_leave(account, id_value(msg));
    AV_CO_CHECK(co_await leave_realtime_channel(ctx, msg));
    co_return json::value(nullptr);
  };
  co_return co_await with_account(env, *instance, std::move(job));
}};

const TaskCommand send_to_chat_cmd{"webxdc_send_to_chat", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto raw = env.args.json("options");
  if (!raw) co_return std::unexpected(raw.error());
  auto options = send_to_chat_options_from_json(*raw);
  if (!options) co_return std::unexpected(env.args.invalid("options", options.error().to_string()));
  // The main window turns the content into a mail: a page cannot hand it an unbounded one.
  size_t size = (options->text ? options->text->size() : 0) + (options->file ? options->file->file_content.size() : 0);
  // Text and file content count together, an absent one as 0: 600 KiB of text with a 500 KiB file
  // makes 1100 KiB and is refused. A sum equal to the limit passes.
  if (size > kSendToChatMaxBytes)
    co_return refuse(WebxdcError::general_detailed(Error("the content to send is larger than 1 MiB")));
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  const uint32_t account = instance->account_id;
  // Does not go through with_account, so no accounts lock is held during this await; the main
  // window's side gets just the account id.
  auto sent = co_await env.state.channels->send_to_chat(*env.state.app, std::move(*options), account);
  if (!sent) co_return refuse(WebxdcError::general_detailed(sent.error()));
  co_return json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
