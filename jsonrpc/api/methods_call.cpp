// The methods of the API about calls: placing, accepting and ending one, its state, and the
// ICE servers for its media connection.
#include <boost/asio/awaitable.hpp>

#include "api/helpers.hpp"
#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/calls.hpp"
#include "calls/actions/call_actions.hpp"
#include "calls/call.hpp"
#include "context/context.hpp"
#include "message/message.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

async::Task<json::value> m_place_outgoing_call(RpcApi&, Account ctx, ChatId chat,
                                               std::string offer) {
  auto placing = place_outgoing_call(*ctx, chat, std::move(offer));
  AV_CO_TRY(MsgId call, co_await std::move(placing));
  // Goes out as the plain number that the msg_id() schema of the table entry announces.
  co_return id_value(call);
}

async::Task<json::value> m_accept_incoming_call(RpcApi&, Account ctx, MsgId msg,
                                                std::string answer) {
  auto accepting = accept_incoming_call(*ctx, msg, std::move(answer));
  // A failure ends the body here and invoke turns it into the method's error; success has nothing
  // to report, so the result is null.
  AV_CO_CHECK(co_await std::move(accepting));
  co_return nullptr;
}

async::Task<json::value> m_end_call(RpcApi&, Account ctx, MsgId msg) {
  auto ending = end_call(*ctx, msg);
  AV_CO_CHECK(co_await std::move(ending));
  co_return nullptr;
}

async::Task<json::value> m_call_info(RpcApi&, Account ctx, MsgId msg) {
  // A load error is passed on as it is; a message that loads but is not a call comes back empty
  // and gets the error below, which names its id.
  AV_CO_TRY(auto call, load_call_info(*ctx, msg));
  if (!call)
    co_return fail("Attempting to get call state of non-call message " + msg_id_str(msg));
  co_return build_call_info_record(*call, call->state());
}

async::Task<json::value> m_ice_servers(RpcApi&, Account ctx) {
  auto reading = ice_servers(*ctx);
  AV_CO_TRY(std::string list, co_await std::move(reading));
  co_return list;  // JSON text, handed on as a string
}

}  // namespace

// Parameter types come from each body's signature, but names and result schemas are written by
// hand and must follow it. place_outgoing_call takes (Account, ChatId, std::string), so it has
// three names in that order, and it returns an id, so msg_id(). The compiler does not notice a
// result schema that differs from what the body returns.
void append_call_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_place_outgoing_call>("place_outgoing_call", {"accountId", "chatId", "placeCallInfo"}, msg_id()));
  t.push_back(method<&m_accept_incoming_call>("accept_incoming_call", {"accountId", "msgId", "acceptCallInfo"}, null_t()));
  t.push_back(method<&m_end_call>("end_call", {"accountId", "msgId"}, null_t()));
  t.push_back(method<&m_call_info>("call_info", {"accountId", "msgId"}, ref("CallInfo")));
  t.push_back(method<&m_ice_servers>("ice_servers", {"accountId"}, string()));
}

}  // namespace avelin::api
