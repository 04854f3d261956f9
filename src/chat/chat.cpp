#include "chat/chat.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/unicode.hpp"
#include "context/context.hpp"
#include "tools/text_tools.hpp"

namespace avelin {

Result<Chat> Chat::load_from_db(const Context& ctx, ChatId id) {
  AV_TRY(auto chat,
         ctx.sql.query_optional_row("SELECT type, name, blocked, param FROM chats WHERE id=?", {id},
                                    [&](const Row& row) -> Result<Chat> {
                                      Chat c;
                                      c.id = id;
                                      AV_TRY(auto typ, row.get<uint32_t>(0));
                                      c.typ = static_cast<Chattype>(typ);
                                      AV_TRY(c.name, row.get<std::string>(1));
                                      AV_TRY(auto blocked, row.get<std::optional<uint32_t>>(2));
                                      c.blocked = static_cast<Blocked>(blocked.value_or(0));
                                      AV_TRY(auto param, row.get<std::string>(3));
                                      c.param = Params::from_str(param).value_or(Params{});
                                      return c;
                                    }));
  if (!chat) return fail("chat " + std::to_string(id) + " not found");
  return std::move(*chat);
}

Result<bool> chat_is_self_talk(const Context& ctx, ChatId id) {
  AV_TRY(auto param, ctx.sql.query_value<std::string>("SELECT param FROM chats WHERE id=?", {id}));
  if (!param) return false;
  if (param->empty()) return false;
  AV_TRY(auto p, Params::from_str(*param));
  return p.exists('K');
}

std::string create_outgoing_rfc724_mid() {
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen()) + "@localhost";
}

std::optional<std::string> normalize_text(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  if (ascii) return std::nullopt;
  std::string lower = unicode::to_lower(text);
  if (lower == text) return std::nullopt;
  return lower;
}

std::string truncate_quote(std::string_view text) {
  if (unicode::char_count(text) < 506) return std::string(text);
  std::string cut = cut_at_word_boundary(unicode::truncate_chars(text, 500));
  return cut + "[...]";
}

Result<MsgId> send_msg(const Context& ctx, ChatId chat_id, Message& msg) {
  msg.chat_id = chat_id;
  msg.from_id = kSelfContactId;
  msg.state = MessageState::OutPending;
  msg.timestamp_sort = ctx.create_smeared_timestamp();
  AV_TRY(auto id,
         ctx.sql.insert("INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, "
                        "state, txt, param, hidden) VALUES (?,?,?,?,?,?,?,?,?,?)",
                        {msg.rfc724_mid, chat_id, kSelfContactId, 0, msg.timestamp_sort,
                         static_cast<uint32_t>(msg.viewtype), static_cast<uint32_t>(msg.state),
                         msg.text, msg.param.to_string(), msg.hidden}));
  if (!id) return fail("message not inserted");
  msg.id = static_cast<MsgId>(*id);
  return msg.id;
}

}  // namespace avelin
