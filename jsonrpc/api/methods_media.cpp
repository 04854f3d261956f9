// The method of the API behind the media gallery: the messages of a chat, or of all chats,
// with up to three view types.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "chat/chat_lists.hpp"
#include "context/context.hpp"
#include "message/message.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

async::Task<json::value> m_get_chat_media(RpcApi&, Account ctx, std::optional<ChatId> chat, Viewtype first,
                                          std::optional<Viewtype> second, std::optional<Viewtype> third) {
  // Chat 0 stands for all chats, as leaving it out does.
  if (chat && id_value(*chat) == 0) chat.reset();
  AV_CO_TRY(auto list, get_chat_media(*ctx, chat, first, second.value_or(Viewtype::Unknown),
                                      third.value_or(Viewtype::Unknown)));
  json::array out;
  out.reserve(list.size());
  for (MsgId m : list) out.emplace_back(id_value(m));
  co_return out;
}

}  // namespace

MethodDecl chat_media_method() {
  using namespace schema;
  return method<&m_get_chat_media>("get_chat_media",
                                   {"accountId", "chatId", "messageType", "orMessageType2", "orMessageType3"},
                                   array(schema::msg_id()));
}

}  // namespace avelin::api
