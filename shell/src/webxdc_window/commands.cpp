// The commands a webxdc app window calls about itself. The account and the app message come
// from the caller's registry entry, never from the page.
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <mutex>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "state/avelin.hpp"
#include "state/main_window_channels.hpp"
#include "state/shell_state.hpp"
#include "state/webxdc_instances.hpp"
#include "webxdc_window/errors.hpp"
#include "webxdc_window/realtime_limits.hpp"

namespace avelin::shell {

namespace json = boost::json;
namespace facade = api::shell_facade;

namespace {

// Fails when the label has no registry entry. The instance is returned by value, so a command can
// use it after an await without regard to later changes in the registry.
std::expected<WebxdcInstance, WebxdcError> get_webxdc_instance_for_window(const CommandEnv& env) {
  auto instance = webxdc_instances().get(env.view_label);
  if (!instance) return std::unexpected(WebxdcError::instance_not_found_by_label(env.view_label));
  return *instance;
}

// A byte array argument: numbers 0 to 255 only.
Decoded<std::vector<uint8_t>> bytes_arg(const CommandArgs& args, std::string_view key) {
  // `v` refers into the arguments, which the calling command keeps in its own `env`. An empty
  // array is accepted and gives an empty vector.
  CMD_TRY(auto v, args.present(key));
  const auto* arr = v->if_array();
  if (!arr) return std::unexpected(args.invalid(key, "invalid type: expected a sequence"));
  std::vector<uint8_t> out;
  out.reserve(arr->size());
  for (const auto& e : *arr) {
    if (!e.is_int64() && !e.is_uint64())
      return std::unexpected(args.invalid(key, "invalid type: expected u8"));
    // Capping at 256 keeps the cast within int64 and still fails the range check below. For a
    // uint64 the message therefore says `256` whatever the excess, whereas a negative int64 such
    // as -5 is quoted as it is.
    auto n = e.is_int64() ? e.get_int64() : int64_t(e.get_uint64() > 255 ? 256 : e.get_uint64());
    if (n < 0 || n > 255)
      return std::unexpected(args.invalid(key, "invalid value: integer `" + std::to_string(n) + "`, expected u8"));
    out.push_back(uint8_t(n));
  }
  return out;
}

// The command's answer to a call on the instance's account: null, or the value made of what
// the call gave.
CommandResult account_answer(const WebxdcInstance& instance, facade::OnAccount<void> r) {
  // Two layers are unwrapped in order: the outer one is empty when the account was not found, the
  // inner one holds the error of the call itself. The page gets a different error for each.
  if (!r) return refuse(WebxdcError::account_not_found(instance.account_id));
  if (!*r) return refuse(WebxdcError::general(r->error()));
  return json::value(nullptr);
}
CommandResult account_answer(const WebxdcInstance& instance, facade::OnAccount<std::string> r) {
  if (!r) return refuse(WebxdcError::account_not_found(instance.account_id));
  if (!*r) return refuse(WebxdcError::general(r->error()));
  // The first star reaches the inner result, the second its string, which goes out as a JSON
  // string without being parsed.
  return json::value(json::string(**r));
}

// `env` is taken by value, so the arguments and the label live in the coroutine's frame across its
// awaits. The update is decoded first; a bad one is refused without a registry lookup.
const TaskCommand send_update_cmd{"send_webxdc_update", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto update, env.args.json("statusUpdate"));
  auto item = StatusUpdateItem::from_value(update);
  if (!item) co_return std::unexpected(env.args.invalid("statusUpdate", item.error().to_string()));
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  auto api = env.state.avelin->api();
  // The item is moved into the call and must not be used afterwards. `api` and `instance` are
  // locals of this frame and remain there until the await below has finished.
  auto send = facade::send_webxdc_update(*api, instance->account_id, id_value(instance->message.id), std::move(*item));
  co_return account_answer(*instance, co_await std::move(send));
}};

const TaskCommand get_updates_cmd{"get_webxdc_updates", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto serial, env.args.u32("lastKnownSerial"));
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  auto api = env.state.avelin->api();
  // The serial is passed on unchanged; the string overload of account_answer then picks up the
  // result.
  auto read = facade::webxdc_updates(*api, instance->account_id, id_value(instance->message.id), serial);
  co_return account_answer(*instance, co_await std::move(read));
}};

const TaskCommand register_channel_cmd{"register_webxdc_channel", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto channel = env.channel("channel");
  if (!channel) co_return std::unexpected(env.args.invalid("channel", channel.error().to_string()));
  // A false result means that the label has no entry, which is why no separate lookup is made. The
  // channel goes in as a shared pointer to a copy of the decoded one.
  if (!webxdc_instances().set_channel(env.view_label, std::make_shared<webview::Channel>(*channel)))
    co_return refuse(WebxdcError::instance_not_found_by_label(env.view_label));
  co_return json::value(nullptr);
}};

const TaskCommand join_cmd{"join_webxdc_realtime_channel", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  const uint32_t msg = id_value(instance->message.id);
  const uint32_t account = instance->account_id;
  // Handed over as a callback, so the limits are asked and the clock is read when the facade calls
  // it, not when the command starts. Both ids are captured by value.
  auto decide = [msg, account] {
    // Translates the limits' answer into the facade's own enum, so the facade needs no knowledge
    // of RealtimeLimits. Whatever is neither of the two named cases counts as a join with an
    // advertisement.
    switch (realtime_limits().on_join(account, msg, std::chrono::steady_clock::now())) {
      case RealtimeLimits::Join::AlreadyJoined: return facade::RealtimeJoin::AlreadyJoined;
      case RealtimeLimits::Join::JoinQuietly: return facade::RealtimeJoin::Quietly;
      default: return facade::RealtimeJoin::Advertise;
    }
  };
  // The counterpart of `decide`: reports a leave for the same account and message, when the facade
  // calls for it.
  auto undo = [msg, account] { realtime_limits().on_leave(account, msg); };
  auto api = env.state.avelin->api();
  auto join = facade::join_webxdc_realtime(*api, account, msg, decide, undo);
  co_return account_answer(*instance, co_await std::move(join));
}};

const TaskCommand send_realtime_cmd{"send_webxdc_realtime_data", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  // The bytes are checked before the instance is looked up, so an array with an element of 256 is
  // refused as an invalid argument from whichever window it comes.
  CMD_CO_TRY(auto data, bytes_arg(env.args, "data"));
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  auto api = env.state.avelin->api();
  auto send = facade::send_webxdc_realtime_data(*api, instance->account_id, id_value(instance->message.id),
                                                std::move(data));
  co_return account_answer(*instance, co_await std::move(send));
}};

const TaskCommand leave_cmd{"leave_webxdc_realtime_channel", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  // Both ids are read once, so that the limits and the facade are given the same pair.
  const uint32_t msg = id_value(instance->message.id);
  const uint32_t account = instance->account_id;
  // An account that is gone has no limits to forget either.
  realtime_limits().on_leave(account, msg);
  auto api = env.state.avelin->api();
  // The limits have been told by now, so an error from this call goes to the page without changing
  // what they recorded.
  auto leave = facade::leave_webxdc_realtime(*api, account, msg);
  co_return account_answer(*instance, co_await std::move(leave));
}};

const TaskCommand send_to_chat_cmd{"webxdc_send_to_chat", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto raw, env.args.json("options"));
  auto options = send_to_chat_options_from_json(raw);
  if (!options) co_return std::unexpected(env.args.invalid("options", options.error().to_string()));
  // The main window turns the content into a mail: a page cannot hand it an unbounded one.
  size_t size = (options->text ? options->text->size() : 0) + (options->file ? options->file->file_content.size() : 0);
  // The limit applies to the sum, not to each part: 700 KiB of text and a 400 KiB file are refused
  // together, though either would pass alone. The check comes before the instance lookup and
  // before the main window is involved.
  if (size > kSendToChatMaxBytes)
    co_return refuse(WebxdcError::general_detailed(Error("the content to send is larger than 1 MiB")));
  auto instance = get_webxdc_instance_for_window(env);
  if (!instance) co_return refuse(instance.error());
  const uint32_t account = instance->account_id;
  // The options are moved away here, so their size had to be taken earlier. The account id comes
  // from the registry entry; a failure is answered with the detailed form of the general error.
  auto sent = co_await env.state.channels->send_to_chat(*env.state.app, std::move(*options), account);
  if (!sent) co_return refuse(WebxdcError::general_detailed(sent.error()));
  co_return json::value(nullptr);
}};

}  // namespace
}  // namespace avelin::shell
