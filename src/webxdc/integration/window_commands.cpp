/*
 * Answers an app window's commands. The window name is first resolved to an account and a message
 * through the shell, and that pair alone decides which app is read or written; message ids in the
 * arguments are never looked at. The two commands turn failures into a reply with ok false and the
 * shell's error text, while the file call passes the error up.
 */
#include "webxdc/integration/window_commands.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "async/task.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/integration/send_update.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin {

namespace json = boost::json;

namespace {

struct Caller {
  // Shared ownership keeps the context alive while a command is suspended, even if the account is
  // removed meanwhile.
  std::shared_ptr<Context> ctx;
  MsgId msg_id{};
};

Result<Caller> caller_of(const WebxdcWindows& windows, const WebxdcAccountLookup& accounts,
                         std::string_view window) {
  AV_TRY(auto instance, windows.get_webxdc_instance_for_window(window));
  // Both an unset lookup and an unknown account end as null, and so in the same error.
  auto ctx = accounts ? accounts(instance.account_id) : nullptr;
  if (!ctx) return fail("account " + std::to_string(instance.account_id) + " not found");
  return Caller{std::move(ctx), instance.msg_id};
}

// Fetches one field by name and ignores the others. The value is returned as its own copy, since
// the parsed document ends with this call.
Result<json::value> args_of(std::string_view text, std::string_view key) {
  json::error_code ec;
  auto v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec || !v.is_object()) return fail("the command's arguments are no JSON object");
  auto it = v.as_object().find(json::string_view(key.data(), key.size()));
  if (it == v.as_object().end()) return fail("missing field `" + std::string(key) + "`");
  return it->value();
}

WebxdcCommandReply error_reply(const WebxdcWindows& windows, const Error& e) {
  return {false, windows.serialize_webxdc_error(e)};
}

}  // namespace

async::Task<WebxdcCommandReply> webxdc_command_send_update(const WebxdcWindows& windows,
                                                           const WebxdcAccountLookup& accounts,
                                                           std::string window,
                                                           std::string args_json) {
  auto caller = caller_of(windows, accounts, window);
  if (!caller) co_return error_reply(windows, caller.error());
  auto arg = args_of(args_json, "statusUpdate");
  if (!arg) co_return error_reply(windows, arg.error());
  auto item = StatusUpdateItem::from_value(*arg);
  if (!item) co_return error_reply(windows, item.error());
  auto sent = co_await send_webxdc_status_update(*caller->ctx, caller->msg_id, std::move(*item));
  if (!sent) co_return error_reply(windows, sent.error());
  // The text is JSON, so a command without a result answers null.
  co_return WebxdcCommandReply{true, "null"};
}

async::Task<WebxdcCommandReply> webxdc_command_get_updates(const WebxdcWindows& windows,
                                                           const WebxdcAccountLookup& accounts,
                                                           std::string window,
                                                           std::string args_json) {
  auto caller = caller_of(windows, accounts, window);
  if (!caller) co_return error_reply(windows, caller.error());
  auto arg = args_of(args_json, "lastKnownSerial");
  if (!arg) co_return error_reply(windows, arg.error());
  uint32_t last = 0;
  // Boost.JSON parses whole numbers as int64 and those too large for it as uint64, so both kinds
  // are range-checked: 4294967295 passes, while 4294967296, -1 and 1.5 are refused.
  if (arg->is_uint64() && arg->as_uint64() <= UINT32_MAX)
    last = static_cast<uint32_t>(arg->as_uint64());
  else if (arg->is_int64() && arg->as_int64() >= 0 && arg->as_int64() <= int64_t(UINT32_MAX))
    last = static_cast<uint32_t>(arg->as_int64());
  else
    co_return error_reply(windows, Error("invalid type for field `lastKnownSerial`, expected u32"));
  auto answer = co_await get_webxdc_status_updates(*caller->ctx, caller->msg_id,
                                                   StatusUpdateSerial{last});
  if (!answer) co_return error_reply(windows, answer.error());
  // The array goes out as a JSON string, not as an array: its text is quoted and escaped once
  // more.
  co_return WebxdcCommandReply{true, json::serialize(json::string(*answer))};
}

async::Task<std::vector<uint8_t>> webxdc_window_file(const WebxdcWindows& windows,
                                                     const WebxdcAccountLookup& accounts,
                                                     std::string window, std::string path) {
  // The same lookup as for the commands, so the path is read from the calling window's own app.
  AV_CO_TRY(auto caller, caller_of(windows, accounts, window));
  AV_CO_TRY(auto msg, Message::load_from_db(*caller.ctx, caller.msg_id));
  co_return get_webxdc_blob(*caller.ctx, msg, path);
}

}  // namespace avelin
