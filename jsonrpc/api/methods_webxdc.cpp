// The methods of the API about webxdc apps: status updates, the realtime channel, the app's
// information, link and files, and the integrated map.
#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "peer_channels/advertise/advertise.hpp"
#include "peer_channels/channels.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/integration/send_update.hpp"
#include "webxdc/integration/set_integration.hpp"
#include "webxdc/maps_register.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

// For optional texts that the core keeps as empty strings: "" becomes null and other text stays a
// string, so the interface can test for presence.
json::value empty_to_null(const std::string& s) {
  if (s.empty()) return nullptr;
  return json::value(s);
}

// The fourth parameter is accepted and ignored. It has to stay in the signature as long as
// "description" is among the argument names below, since the two lists go by position.
async::Task<json::value> m_send_webxdc_status_update(RpcApi&, Account ctx, MsgId msg, std::string update,
                                                     std::optional<std::string> /*description, unused*/) {
  auto send = send_webxdc_status_update_json(*ctx, msg, update);
  AV_CO_CHECK(co_await std::move(send));
  co_return nullptr;
}

async::Task<json::value> m_send_webxdc_realtime_data(RpcApi&, Account ctx, MsgId msg, Bytes data) {
  // Bytes is the argument type of the API; the channel gets the plain data inside it.
  auto send = send_realtime_data(*ctx, msg, data.data);
  AV_CO_CHECK(co_await std::move(send));
  co_return nullptr;
}

// Waits for the channel's first join so that the notification is not lost; its outcome does
// not matter to anyone.
async::Task<void> await_join(JoinNotification joined) {
  (void)co_await joined.receive();
  // Reports success whatever receive gave, because nobody looks at the result of this task.
  co_return ok();
}

async::Task<json::value> m_send_webxdc_realtime_advertisement(RpcApi&, Account ctx, MsgId msg) {
  auto advertise = send_realtime_advertisement(*ctx, msg);
  AV_CO_TRY(std::optional<JoinNotification> joined, co_await std::move(advertise));
  // Runs on its own, so the caller gets its answer without waiting for a peer to join. The
  // notification is moved into the task, which then owns it after this method has returned.
  // Without a notification there is nothing to wait for and no task is started.
  if (joined) (void)async::spawn(await_join(std::move(*joined)));
  co_return nullptr;
}

async::Task<json::value> m_leave_webxdc_realtime(RpcApi&, Account ctx, MsgId msg) {
  auto leave = leave_realtime_channel(*ctx, msg);
  AV_CO_CHECK(co_await std::move(leave));
  co_return nullptr;
}

// The serial is the last one the caller already has. The updates come back as one text that is not
// parsed here, so the result is declared as a string and the caller has to decode it.
async::Task<json::value> m_get_webxdc_status_updates(RpcApi&, Account ctx, MsgId msg, uint32_t last_known) {
  auto read = get_webxdc_status_updates(*ctx, msg, StatusUpdateSerial{last_known});
  AV_CO_TRY(std::string text, co_await std::move(read));
  co_return text;
}

async::Task<json::value> m_get_webxdc_info(RpcApi&, Account ctx, MsgId msg_id) {
  // The message is loaded first because the information is read from the message, not from its id;
  // an id that cannot be loaded ends the call here.
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  auto read = get_webxdc_info(*ctx, msg);
  AV_CO_TRY(WebxdcAppInfo info, co_await std::move(read));
  json::object o;
  // The document name, the source code link and the summary may be missing and go out as null when
  // empty. The icon and the name are passed on as they are. The keys are part of the
  // "WebxdcMessageInfo" schema, so renaming one here changes the interface.
  o["document"] = empty_to_null(info.document);
  o["icon"] = info.icon;
  o["internetAccess"] = info.internet_access;
  o["name"] = info.name;
  o["selfAddr"] = info.self_addr;
  o["sendUpdateInterval"] = info.send_update_interval;
  o["sendUpdateMaxSize"] = info.send_update_max_size;
  o["sourceCodeUrl"] = empty_to_null(info.source_code_url);
  o["summary"] = empty_to_null(info.summary);
  co_return o;
}

async::Task<json::value> m_get_webxdc_href(RpcApi&, Account ctx, MsgId msg_id) {
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  // The link is stored in the message's Arg parameter; a message without one gives null and not an
  // error.
  auto href = msg.param.get(Param::Arg);
  if (!href) co_return nullptr;
  co_return *href;
}

async::Task<json::value> m_get_webxdc_blob(RpcApi&, Account ctx, MsgId msg_id, std::string path) {
  AV_CO_TRY(Message msg, Message::load_from_db(*ctx, msg_id));
  AV_CO_TRY(std::vector<uint8_t> bytes, get_webxdc_blob(*ctx, msg, path));
  // base64 takes characters, so the bytes are viewed as such without a copy. One byte "M" encodes
  // to "TQ==" and leaves as "TQ"; three bytes need no padding and stay as they are. An empty file
  // gives an empty string, which is why the loop tests for that before it calls back().
  std::string text = base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The interface reads file contents without padding.
  while (!text.empty() && text.back() == '=') text.pop_back();
  co_return text;
}

async::Task<json::value> m_set_webxdc_integration(RpcApi&, Account ctx, std::string file) {
  // Named: the core's step holds on to the path until it ends.
  const std::filesystem::path path(file);
  auto set = set_webxdc_integration(*ctx, path);
  AV_CO_CHECK(co_await std::move(set));
  co_return nullptr;
}

// The chat is optional and is handed on as it came. No app to show is an ordinary answer, null,
// while a failure in the core is an error.
async::Task<json::value> m_init_webxdc_integration(RpcApi&, Account ctx, std::optional<ChatId> chat) {
  AV_CO_TRY(std::optional<MsgId> app, init_webxdc_integration(*ctx, chat));
  if (!app) co_return nullptr;
  co_return id_value(*app);
}

}  // namespace

// The names go by position with the handlers' parameters, and nullable marks the results for which
// a handler can return null.
void append_webxdc_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_send_webxdc_status_update>("send_webxdc_status_update", {"accountId", "instanceMsgId", "updateStr", "description"}, null_t()));
  t.push_back(method<&m_send_webxdc_realtime_data>("send_webxdc_realtime_data", {"accountId", "instanceMsgId", "data"}, null_t()));
  t.push_back(method<&m_send_webxdc_realtime_advertisement>("send_webxdc_realtime_advertisement", {"accountId", "instanceMsgId"}, null_t()));
  // This entry says "instanceMessageId" where the others say "instanceMsgId"; callers that pass
  // arguments by name depend on the difference.
  t.push_back(method<&m_leave_webxdc_realtime>("leave_webxdc_realtime", {"accountId", "instanceMessageId"}, null_t()));
  t.push_back(method<&m_get_webxdc_status_updates>("get_webxdc_status_updates", {"accountId", "instanceMsgId", "lastKnownSerial"}, string()));
  t.push_back(method<&m_get_webxdc_info>("get_webxdc_info", {"accountId", "instanceMsgId"}, ref("WebxdcMessageInfo")));
  t.push_back(method<&m_get_webxdc_href>("get_webxdc_href", {"accountId", "instanceMsgId"}, nullable(string())));
  t.push_back(method<&m_get_webxdc_blob>("get_webxdc_blob", {"accountId", "instanceMsgId", "path"}, string()));
  t.push_back(method<&m_set_webxdc_integration>("set_webxdc_integration", {"accountId", "filePath"}, null_t()));
  t.push_back(method<&m_init_webxdc_integration>("init_webxdc_integration", {"accountId", "chatId"}, nullable(msg_id())));
}

}  // namespace avelin::api
