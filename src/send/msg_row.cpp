/*
 * Turns an outgoing message into its row in the msgs table. prepare_msg_raw fills in recipient,
 * reply headers, location and timer, shortens an overlong text while a compressed MIME part keeps
 * the rest, then rewrites the chat's draft or inserts a row. On the way it changes both the
 * message and, for an unpromoted group, the chat. On success msg.id names the written row, which
 * the sending steps after it rely on.
 */
#include "send/msg_row.hpp"

#include "async/sync.hpp"
#include "base/text.hpp"
#include "chat/chat_info.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "log/log.hpp"
#include "message/html_view.hpp"
#include "message/mimeheaders.hpp"
#include "mime/builder.hpp"
#include "sql/pool/connection.hpp"
#include "sync/sync.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// The nineteen placeholders must keep the order of the values in with_row_values and of the INSERT
// below. Values are bound by position, so a swapped column would be filled with its neighbour's
// value.
constexpr std::string_view kRowColumns =
    "rfc724_mid=?, chat_id=?, from_id=?, to_id=?, timestamp=?, type=?, state=?, txt=?, "
    "txt_normalized=?, subject=?, param=?, hidden=?, mime_in_reply_to=?, mime_references=?, "
    "mime_modified=?, mime_headers=?, mime_compressed=1, location_id=?, ephemeral_timer=?, "
    "ephemeral_timestamp=?";

// Empty pieces are kept: two spaces in a row give an empty piece between them, and an empty string
// gives one empty piece. The pieces point into `s`, which must outlive them.
std::vector<std::string_view> split_spaces(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    auto sp = s.find(' ', start);
    out.push_back(s.substr(start, sp == std::string_view::npos ? sp : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  return out;
}

Result<ContactId> single_chat_recipient(const Context& ctx, ChatId chat_id) {
  AV_TRY(auto id, ctx.sql.query_value<ContactId>(
                      "SELECT contact_id FROM chats_contacts WHERE chat_id=?;", {chat_id}));
  if (!id) {
    log_error(ctx, "Cannot send message, contact for " + chat_id_str(chat_id) + " not found.");
    return fail("Cannot set message, contact for " + chat_id_str(chat_id) + " not found.");
  }
  return *id;
}

// The compressed part kept beside the row: the HTML to show, or the full text of a text
// that was cut; empty when neither applies.
Result<std::vector<uint8_t>> stored_mime_part(Context& ctx, const Message& msg,
                                              const std::string& full_text, bool truncated) {
  std::optional<std::string> html;
  if (msg.mime_modified) {
    if (msg.param.exists(Param::Forwarded)) {
      AV_TRY(html, get_html(ctx, msg.id));
    } else {
      html = msg.param.get(Param::SendHtml);
    }
  }
  std::string part;
  if (html) {
    part = mime::OutPart::text("text/html; charset=utf-8", std::move(*html)).write();
  } else if (truncated) {
    // Written as a small MIME entity of header, blank line and text, so that restore_full_text can
    // parse the whole text back when the message is forwarded.
    part = "Content-Type: text/plain; charset=utf-8\r\n\r\n" + full_text;
  } else {
    return std::vector<uint8_t>{};
  }
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(part.data()), part.size());
  return buf_compress(bytes);
}

}  // namespace

Result<std::optional<ParentHeaders>> get_parent_mime_headers(const Context& ctx, ChatId chat_id,
                                                             MessageState min_out_state) {
  // Picks the newest visible message that is not from the info contact: incoming states from
  // InFresh to InSeen, or any state from `min_out_state` up. Equal timestamps are settled by the
  // higher id, and a chat with no match gives an empty optional.
  return ctx.sql.query_optional_row(
      "SELECT rfc724_mid, mime_in_reply_to, IFNULL(mime_references, '') FROM msgs "
      "WHERE chat_id=? AND hidden=0 AND download_state=0 AND from_id!=? "
      "AND ((state BETWEEN ? AND ?) OR state>=?) ORDER BY timestamp DESC, id DESC LIMIT 1",
      {chat_id, kInfoContactId, static_cast<uint32_t>(MessageState::InFresh),
       static_cast<uint32_t>(MessageState::InSeen), static_cast<uint32_t>(min_out_state)},
      [](const Row& r) -> Result<ParentHeaders> {
        ParentHeaders p;
        AV_TRY(p.rfc724_mid, r.get<std::string>(0));
        AV_TRY(auto irt, r.get<std::optional<std::string>>(1));
        p.in_reply_to = irt.value_or("");
        AV_TRY(p.references, r.get<std::string>(2));
        return p;
      });
}

std::string new_references(const std::optional<ParentHeaders>& parent,
                           std::string_view own_rfc724_mid) {
  // Without a parent the message refers to its own id.
  if (!parent) return std::string(own_rfc724_mid);
  std::string_view base = parent->references.empty() ? std::string_view(parent->in_reply_to)
                                                      : std::string_view(parent->references);
  auto pieces = split_spaces(base);
  // The last two ids are kept and the parent is added, at most three in all: "a b c d" with parent
  // "p" becomes "c d p", and "a p" stays "a p".
  if (pieces.size() > 2) pieces.erase(pieces.begin(), pieces.end() - 2);
  std::erase(pieces, std::string_view());
  const std::string& p = parent->rfc724_mid;
  if (!p.empty() && std::find(pieces.begin(), pieces.end(), p) == pieces.end())
    pieces.push_back(p);
  if (pieces.empty()) return std::string(own_rfc724_mid);
  std::string out;
  for (auto piece : pieces) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

std::string stored_params(const Message& msg) {
  if (msg.param.get_cmd() != SystemMessage::MultiDeviceSync) return msg.param.to_string();
  // Only the row loses Arg; msg.param still holds it for the steps that follow.
  return msg.param.to_string_without(Param::Arg);
}

Result<std::pair<std::string, bool>> stored_msg_text(const Context& ctx, std::string text) {
  AV_TRY(bool is_bot, ctx.get_config_bool(Config::Bot));
  return truncate_msg_text(is_bot, std::move(text));
}

// Returns true for a new row and false when the draft `update_msg_id` was rewritten.
Result<bool> prepare_msg_raw(Context& ctx, Chat& chat, Message& msg,
                             std::optional<MsgId> update_msg_id) {
  if (msg.rfc724_mid.empty()) msg.rfc724_mid = create_outgoing_rfc724_mid();

  ContactId to_id{};
  if (chat.typ == Chattype::Single) {
    AV_TRY(to_id, single_chat_recipient(ctx, chat.id));
  } else if ((chat.typ == Chattype::Group || chat.typ == Chattype::OutBroadcast) &&
             chat.param.get_int(Param::Unpromoted) == 1) {
    // A message to an unpromoted group or broadcast asks for the group image and clears the mark,
    // so the next one skips this block. The saved chat carries the message's time as its name
    // timestamp. A sync item that cannot be queued is only logged and does not stop the message.
    msg.param.set_int(Param::AttachGroupImage, 1);
    chat.param.remove(Param::Unpromoted);
    chat.param.set_i64(Param::GroupNameTimestamp, msg.timestamp_sort);
    AV_CHECK(ctx.sql.execute("UPDATE chats SET param=? WHERE id=?",
                             {chat.param.to_string(), chat.id}));
    (void)log_err(ctx, queue_sync_item(ctx, chat.grpid));
  }

  AV_TRY(bool is_bot, ctx.get_config_bool(Config::Bot));
  // Both branches write, so a value already in msg.param, whatever its source, gives way to the
  // current setting.
  if (is_bot)
    msg.param.set(Param::Bot, "1");
  else
    msg.param.remove(Param::Bot);

  std::string references;
  if (!chat.is_self_talk()) {
    // Has to run before the insert, or the message could be found as its own parent. A reply id
    // set by the caller stays, while the references follow the parent either way.
    AV_TRY(auto parent, get_parent_mime_headers(ctx, chat.id, MessageState::OutPending));
    if (parent && !msg.in_reply_to && !parent->rfc724_mid.empty())
      msg.in_reply_to = parent->rfc724_mid;
    references = new_references(parent, msg.rfc724_mid);
  }

  int64_t location_id = 0;
  if (msg.param.exists(Param::Latitude)) {
    auto row = ctx.sql.insert(
        "INSERT INTO locations (timestamp,from_id,chat_id, latitude,longitude,independent)"
        "VALUES (?,?,?, ?,?,1);",
        {msg.timestamp_sort, kSelfContactId, chat.id,
         msg.param.get_float(Param::Latitude).value_or(0.0),
         msg.param.get_float(Param::Longitude).value_or(0.0)});
    // A failed insert leaves 0 here, and the message is still written.
    if (row && *row) location_id = **row;
  }

  EphemeralTimer timer;
  // A message that announces a timer change gets no timer itself.
  if (msg.param.get_cmd() != SystemMessage::EphemeralTimerChanged) {
    AV_TRY(timer, ephemeral_timer_load_for_chat(ctx, chat.id));
  }
  const uint32_t timer_secs = timer.duration.value_or(0);
  // With a timer of 60 seconds at time 1000 the row expires at 1060; 0 stands for no expiry.
  const int64_t ephemeral_timestamp = timer.enabled() ? unix_time_now() + timer_secs : 0;

  AV_TRY(auto stored, stored_msg_text(ctx, msg.text));
  auto& [stored_text, truncated] = stored;
  // Reads msg.mime_modified as the caller set it, so it must run before the next line overwrites
  // that. msg.text stays whole; only the row gets the shortened text.
  AV_TRY(auto mime_part, stored_mime_part(ctx, msg, msg.text, truncated));
  msg.mime_modified = !mime_part.empty();

  msg.chat_id = chat.id;
  msg.from_id = kSelfContactId;

  const std::string param_text = stored_params(msg);
  const std::string in_reply_to = msg.in_reply_to.value_or("");
  const auto txt_normalized = normalize_text(stored_text);
  // The row's values in the column order of both statements, then the caller's extras.
  auto with_row_values = [&](auto&& run, auto... extra) {
    return run({msg.rfc724_mid, chat.id, kSelfContactId, to_id, msg.timestamp_sort,
                static_cast<uint32_t>(msg.viewtype), static_cast<uint32_t>(msg.state),
                stored_text, txt_normalized, msg.subject, param_text, msg.hidden, in_reply_to,
                references, msg.mime_modified, mime_part, location_id, timer_secs,
                ephemeral_timestamp, extra...});
  };

  bool rewritten = false;
  if (update_msg_id) {
    // Only the chat's own draft is rewritten: a row sent or moved meanwhile stays as it is
    // and the message gets a row of its own.
    AV_TRY(size_t changed,
           with_row_values(
               [&](SqlValues v) {
                 return ctx.sql.execute("UPDATE msgs SET " + std::string(kRowColumns) +
                                            " WHERE id=? AND chat_id=? AND state=?",
                                        v);
               },
               *update_msg_id, chat.id, static_cast<uint32_t>(MessageState::OutDraft)));
    if (changed > 0) {
      msg.id = *update_msg_id;
      rewritten = true;
    }
  }
  if (!rewritten) {
    AV_TRY(auto row, with_row_values([&](SqlValues v) {
             return ctx.sql.insert(
                 "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, "
                 "state, txt, txt_normalized, subject, param, hidden, mime_in_reply_to, "
                 "mime_references, mime_modified, mime_headers, mime_compressed, location_id, "
                 "ephemeral_timer, ephemeral_timestamp) "
                 "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,?,?,?)",
                 v);
           }));
    // Row ids are 64-bit in the database, and one above the 32-bit limit would be cut to the id of
    // another message.
    if (!row || *row < 0 || *row > int64_t(UINT32_MAX))
      return fail("message row id out of range");
    ctx.new_msgs_notify().notify_one();
    msg.id = static_cast<MsgId>(*row);
  }
  // Runs on both paths, since a rewritten draft can carry an expiry time just as a new row can.
  ctx.waker().interrupt_ephemeral_task();
  return !rewritten;
}

}  // namespace avelin
