#include "api/queries.hpp"

#include "chat/chat.hpp"
#include "context/context.hpp"
#include "tools/saturating.hpp"
#include "tools/time_tools.hpp"

namespace avelin::api {

namespace {

constexpr std::string_view kServerDeletionCount =
    "SELECT COUNT(*)\n"
    "             FROM msgs m\n"
    "             WHERE m.id > ?\n"
    "               AND timestamp < ?\n"
    "               AND chat_id != ?\n"
    "               AND EXISTS (SELECT * FROM imap WHERE rfc724_mid=m.rfc724_mid);";
constexpr std::string_view kDeviceDeletionCount =
    "SELECT COUNT(*)\n"
    "             FROM msgs m\n"
    "             WHERE m.id > ?\n"
    "               AND timestamp < ?\n"
    "               AND chat_id != ?\n"
    "               AND chat_id != ? AND hidden = 0;";
constexpr std::string_view kLargestTables =
    "SELECT name,\n"
    "                SUM(pgsize) AS size\n"
    "                FROM dbstat\n"
    "                WHERE name IN (SELECT name FROM sqlite_master WHERE type='table')\n"
    "                GROUP BY name ORDER BY size DESC LIMIT 10";
constexpr std::string_view kLargestUpdateLogs =
    "SELECT msg_id, SUM(length(update_item)) as size, COUNT(*) as update_count\n"
    "                 FROM msgs_status_updates\n"
    "                 GROUP BY msg_id ORDER BY size DESC LIMIT 10";
constexpr std::string_view kSetOwnReaction =
    "INSERT INTO reactions (msg_id, contact_id, reaction)\n"
    "                 VALUES (?1, ?2, ?3)\n"
    "                 ON CONFLICT(msg_id, contact_id)\n"
    "                 DO UPDATE SET reaction=excluded.reaction";
constexpr std::string_view kDeleteOwnReaction =
    "DELETE FROM reactions\n"
    "                 WHERE msg_id = ?1\n"
    "                 AND contact_id = ?2";

static_assert(kServerDeletionCount.size() == 211 && kDeviceDeletionCount.size() == 181 &&
              kLargestTables.size() == 216 && kLargestUpdateLogs.size() == 176 &&
              kSetOwnReaction.size() == 196);

}  // namespace

Result<int64_t> estimate_auto_deletion_count(const Context& ctx, bool from_server, int64_t seconds) {
  AV_TRY(auto self_chat, ChatIdBlocked::lookup_by_contact(ctx, kSelfContactId));
  int64_t self_chat_id = self_chat ? static_cast<int64_t>(id_value(self_chat->id)) : 0;
  int64_t threshold = saturating_sub(unix_time_now(), seconds);
  constexpr int64_t kLastSpecialMsg = 9;
  AV_TRY(auto n, from_server
                     ? ctx.sql.query_value<int64_t>(kServerDeletionCount, {kLastSpecialMsg, threshold, self_chat_id})
                     : ctx.sql.query_value<int64_t>(kDeviceDeletionCount,
                                                    {kLastSpecialMsg, threshold, self_chat_id,
                                                     static_cast<int64_t>(id_value(kTrashChatId))}));
  return n.value_or(0);
}

Result<std::vector<TableSize>> largest_tables(const Context& ctx) {
  return ctx.sql.query_list(kLargestTables, {}, [](const Row& r) -> Result<TableSize> {
    AV_TRY(auto name, r.get<std::string>(0));
    AV_TRY(auto size, r.get<int64_t>(1));
    return TableSize{std::move(name), size};
  });
}

Result<std::vector<StatusUpdateLog>> largest_status_update_logs(const Context& ctx) {
  return ctx.sql.query_list(kLargestUpdateLogs, {}, [](const Row& r) -> Result<StatusUpdateLog> {
    AV_TRY(auto id, r.get<uint32_t>(0));
    AV_TRY(auto size, r.get<int64_t>(1));
    AV_TRY(auto count, r.get<int64_t>(2));
    return StatusUpdateLog{MsgId{id}, size, count};
  });
}

Result<void> set_own_reaction_row(Context& ctx, MsgId msg_id, std::string_view reaction) {
  int64_t mid = id_value(msg_id), self = id_value(kSelfContactId);
  if (reaction.empty()) {
    AV_CHECK(ctx.sql.execute(kDeleteOwnReaction, {mid, self}));
  } else {
    AV_CHECK(ctx.sql.execute(kSetOwnReaction, {mid, self, std::string(reaction)}));
  }
  return ok();
}

}  // namespace avelin::api
