// The method of the API behind the media gallery: the messages of a chat, or of all chats,
// with up to three view types.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "context/context.hpp"
#include "message/message.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

async::Task<json::value> m_get_chat_media(RpcApi&, Account ctx, std::optional<ChatId> chat, Viewtype first,
                                          std::optional<Viewtype> second, std::optional<Viewtype> third) {
  const uint32_t chat_id = chat ? id_value(*chat) : 0;
  const bool all_chats = chat_id == 0;
  const auto t1 = static_cast<int64_t>(first);
  const auto t2 = static_cast<int64_t>(second.value_or(Viewtype::Unknown));
  const auto t3 = static_cast<int64_t>(third.value_or(Viewtype::Unknown));
  const int64_t trash = 3;
  auto row = [](const Row& r) { return r.get<uint32_t>(0); };
  Result<std::vector<uint32_t>> ids;
  if (first == Viewtype::Webxdc && t2 == 0 && t3 == 0) {
    // An app moves up when it was received (updated) later than it was sent.
    ids = ctx->sql.query_list(
        "SELECT id\n"
        "               FROM msgs\n"
        "              WHERE (1=? OR chat_id=?)\n"
        "                AND chat_id != ?\n"
        "                AND type = ?\n"
        "                AND hidden=0\n"
        "              ORDER BY max(timestamp, timestamp_rcvd), id;",
        {all_chats, chat_id, trash, t1}, row);
  } else {
    ids = ctx->sql.query_list(
        "SELECT id\n"
        "               FROM msgs\n"
        "              WHERE (1=? OR chat_id=?)\n"
        "                AND chat_id != ?\n"
        "                AND type IN (?, ?, ?)\n"
        "                AND hidden=0\n"
        "              ORDER BY timestamp, id;",
        {all_chats, chat_id, trash, t1, t2 != 0 ? t2 : t1, t3 != 0 ? t3 : t1}, row);
  }
  AV_CO_TRY(auto list, std::move(ids));
  json::array out;
  out.reserve(list.size());
  for (uint32_t m : list) out.emplace_back(m);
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
