/*
 * Creates the database rows for groups and broadcast channels, then adds the notices, events and
 * sync items that belong to them. Locally made chats go through create_group_ex or
 * create_out_broadcast_ex, while create_chat_record takes a given type, blocked state and time and
 * stays silent towards the UI. A group id ties a chat to the user's other devices, and an empty
 * one marks a group as unencrypted. The row is written first because notices, members and secrets
 * refer to its id.
 */
#include "chat/groups.hpp"

#include "chat/chat_info.hpp"
#include "chat/chat_sync.hpp"
#include "chat/members.hpp"
#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/text_tools.hpp"

namespace avelin {

using contact_tools::normalize_single_line;

std::string create_broadcast_secret() {
  // Every character carries six random bits, so two ids give the 43 characters of 33 bytes.
  return (create_random_id() + create_random_id()).substr(0, 43);
}

namespace {
Result<ChatId> row_to_chat_id(std::optional<int64_t> row) {
  // Without the range check a rowid of 4294967297 would wrap to chat id 1; a missing, negative or
  // too large value fails instead.
  if (!row || !std::in_range<uint32_t>(*row))
    return fail("out of range integral type conversion attempted");
  return static_cast<ChatId>(*row);
}

void emit_created(const Context& ctx, ChatId id) {
  ctx.emit_event(event::MsgsChanged{});
  emit_chatlist_changed(ctx);
  emit_chatlist_item_changed(ctx, id);
}
}  // namespace

Result<ChatId> create_chat_record(Context& ctx, Chattype typ, std::string_view name_in,
                                  std::string_view grpid, Blocked blocked,
                                  std::optional<std::string> params, int64_t timestamp) {
  std::string name = normalize_single_line(name_in);
  // Caps the creation time at the current smeared clock, so a timestamp from the future cannot
  // date the chat ahead: 2000 given at clock 1500 stores 1500.
  int64_t created = std::min(timestamp, ctx.smeared_timestamp().current());
  AV_TRY(auto row, ctx.sql.insert(
                       "INSERT INTO chats (type, name, name_normalized, grpid, blocked, "
                       "created_timestamp, protected, param) VALUES(?, ?, ?, ?, ?, ?, 0, ?)",
                       {static_cast<uint32_t>(typ), name, normalize_text(name), grpid,
                        static_cast<uint32_t>(blocked), created, params.value_or("")}));
  AV_TRY(ChatId id, row_to_chat_id(row));
  // The chat is read back from its new row because is_encrypted works on a loaded Chat; the notice
  // then gets the same capped time as the row.
  AV_TRY(auto chat, Chat::load_from_db(ctx, id));
  AV_TRY(bool encrypted, chat.is_encrypted(ctx));
  if (encrypted) AV_CHECK(add_e2ee_notice(ctx, id, created));
  log_info(ctx, "Created group/broadcast '" + name + "' grpid=" + std::string(grpid) + " as " +
                    chat_id_str(id) + ", blocked=" + std::string(blocked_name(blocked)) + ".");
  return id;
}

Result<ChatId> create_group_ex(Context& ctx, std::string_view grpid, std::string_view name_in,
                               bool sync) {
  std::string name = normalize_single_line(name_in);
  if (name.empty()) {
    log_error(ctx, "Invalid chat name: " + std::string(name_in) + ".");
    // An empty name does not stop a group from being created: it is logged and replaced by an
    // ellipsis. Broadcast channels reject it instead.
    name = "\u2026";
  }
  // One timestamp serves the row, the user's membership and the encryption notice, so the three
  // agree.
  int64_t created = ctx.create_smeared_timestamp();
  AV_TRY(auto row, ctx.sql.insert("INSERT INTO chats\n"
                                  "(type, name, name_normalized, grpid, param, created_timestamp)\n"
                                  "VALUES(?, ?, ?, ?, 'U=1', ?)",
                                  {120, name, normalize_text(name), grpid, created}));
  AV_TRY(ChatId id, row_to_chat_id(row));
  AV_CHECK(add_to_chat_contacts_table(ctx, created, id, {kSelfContactId}));
  emit_created(ctx, id);
  if (!grpid.empty()) AV_CHECK(add_e2ee_notice(ctx, id, created));
  AV_TRY(bool bot, ctx.get_config_bool(Config::Bot));
  AV_TRY(bool skip, ctx.get_config_bool(Config::SkipStartMessages));
  if (!bot && !skip) {
    auto text = stock_translated(ctx.stock_strings(), grpid.empty()
                                                          ? StockMessage::UnencryptedChatHint
                                                          : StockMessage::NewGroupHint);
    AV_CHECK(add_info_msg(ctx, id, text));
  }
  // Only a group with an id can be named to other devices. The group exists by now, so a failure
  // to queue the item is logged and the caller still gets the id.
  if (!grpid.empty() && sync)
    (void)log_err(ctx, queue_chat_sync_item(ctx, SyncId::grpid(std::string(grpid)),
                                            SyncAction::create_group_encrypted(name)));
  return id;
}

Result<ChatId> create_group(Context& ctx, std::string_view name) {
  // The fresh random id is what makes this group an encrypted one.
  return create_group_ex(ctx, create_random_id(), name, true);
}

Result<ChatId> create_broadcast(Context& ctx, std::string_view name) {
  return create_out_broadcast_ex(ctx, create_random_id(), name, create_broadcast_secret(), true);
}

Result<ChatId> create_out_broadcast_ex(Context& ctx, std::string_view grpid,
                                       std::string_view name_in, std::string_view secret,
                                       bool sync) {
  std::string name = normalize_single_line(name_in);
  if (name.empty())
    return fail("Invalid broadcast channel name: " + std::string(name_in) + ".");
  int64_t created = ctx.create_smeared_timestamp();
  // The duplicate check, the chat row and the secret are one transaction, so a channel is not left
  // without its secret and two callers cannot both pass the check for one id.
  AV_TRY(ChatId id, ctx.sql.transaction([&](Connection& c) -> Result<ChatId> {
    AV_TRY(auto n, c.query_value<int64_t>("SELECT COUNT(*) FROM chats WHERE grpid=?", {grpid}));
    if (n.value_or(0) != 0)
      return fail(std::to_string(*n) + " chats exist with grpid " + std::string(grpid));
    AV_CHECK(c.execute("INSERT INTO chats\n(type, name, name_normalized, grpid, created_timestamp)\n"
                       "VALUES(?, ?, ?, ?, ?)",
                       {160, name, normalize_text(name), grpid, created}));
    AV_TRY(ChatId cid, row_to_chat_id(c.last_insert_rowid()));
    // A secret row already stored under this chat id is overwritten rather than causing a
    // conflict.
    AV_CHECK(c.execute("INSERT INTO broadcast_secrets (chat_id, secret) VALUES (?, ?)\n"
                       "ON CONFLICT(chat_id) DO UPDATE SET secret=excluded.secret",
                       {cid, secret}));
    return cid;
  }));
  AV_CHECK(add_e2ee_notice(ctx, id, created));
  // Events go out after the transaction and the notice, so a listener that reloads the chat finds
  // both.
  emit_created(ctx, id);
  // The item carries the secret too, so the other device can set up the channel with the same one
  // instead of making its own.
  if (sync)
    (void)log_err(ctx, queue_chat_sync_item(
                           ctx, SyncId::grpid(std::string(grpid)),
                           SyncAction::create_out_broadcast(name, std::string(secret))));
  return id;
}

Result<std::optional<ChatIdBlocked>> get_chat_id_by_grpid(const Context& ctx,
                                                          std::string_view grpid) {
  // Unencrypted groups store an empty id, so the lookup singles out a chat only for a non-empty
  // one.
  return ctx.sql.query_optional_row("SELECT id, blocked FROM chats WHERE grpid=?;", {grpid},
                                    [](const Row& r) -> Result<ChatIdBlocked> {
                                      ChatIdBlocked out;
                                      AV_TRY(out.id, r.get<ChatId>(0));
                                      AV_TRY(out.blocked, blocked_from_row(r, 1));
                                      return out;
                                    });
}

Result<std::optional<std::string>> get_broadcast_secret(const Context& ctx, ChatId chat_id) {
  // None means no secret is stored, which is also the state after the user leaves an incoming
  // channel, as remove_contact_from_chat deletes the row.
  return ctx.sql.query_value<std::string>("SELECT secret FROM broadcast_secrets WHERE chat_id=?",
                                          {chat_id});
}

}  // namespace avelin
