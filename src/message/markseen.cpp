// Marking incoming messages seen when the user has looked at them: states, \Seen flags on
// the server, read receipts, disappearing-message timers and the chat events.
#include "message/imap_markseen.hpp"

#include <algorithm>

#include "context/context.hpp"
#include "context/waker.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "sql/pool/connection.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// One message joined with its chat as it stood before any update; the loop in markseen_msgs
// decides by these old values.
struct MarkseenRow {
  MsgId id;
  ChatId chat_id{};
  MessageState state = MessageState::Undefined;
  DownloadState download_state = DownloadState::Done;
  EphemeralTimer ephemeral_timer;
  Params param;
  ContactId from_id{};
  std::string rfc724_mid;
  int64_t archived = 0;
  int64_t blocked = 0;
};

// The reader below takes the columns by position, so both must change together. The LEFT JOIN
// keeps a message whose chat row is missing, and chat ids up to 9 give no row at all.
constexpr std::string_view kMarkseenQuery =
    "SELECT\n                    m.chat_id AS chat_id,\n                    m.state AS state,\n"
    "                    m.download_state as download_state,\n"
    "                    m.ephemeral_timer AS ephemeral_timer,\n"
    "                    m.param AS param,\n                    m.from_id AS from_id,\n"
    "                    m.rfc724_mid AS rfc724_mid,\n"
    "                    c.archived AS archived,\n                    c.blocked AS blocked\n"
    "                 FROM msgs m LEFT JOIN chats c ON c.id=m.chat_id\n"
    "                 WHERE m.id=? AND m.chat_id>9";

Result<MarkseenRow> markseen_row_reader(MsgId id, const Row& row) {
  MarkseenRow r;
  r.id = id;
  AV_TRY(r.chat_id, row.get<ChatId>(0));
  AV_TRY(r.state, message_state_from_row(row, 1));
  AV_TRY(r.download_state, download_state_from_row(row, 2));
  AV_TRY(auto timer, row.get<uint32_t>(3));
  if (timer != 0) r.ephemeral_timer.duration = timer;
  AV_TRY(auto param, row.get<std::string>(4));
  // Parameters that do not parse count as empty, so no receipt is queued for them, while an
  // unknown state or download state fails the read.
  r.param = Params::from_str(param).value_or(Params{});
  AV_TRY(r.from_id, row.get<ContactId>(5));
  AV_TRY(r.rfc724_mid, row.get<std::string>(6));
  AV_TRY(auto archived, row.get<std::optional<int64_t>>(7));
  r.archived = archived.value_or(0);
  AV_TRY(auto blocked, row.get<std::optional<int64_t>>(8));
  r.blocked = blocked.value_or(0);
  return r;
}

}  // namespace

Result<void> markseen_msgs(Context& ctx, const std::vector<MsgId>& ids) {
  // Returns before LastMsgId is touched, so an unset value stays unset.
  if (ids.empty()) return ok();

  // The last reported message moves up to the newest one seen, but never past the newest
  // message there is: an id given ahead of the table would hide the messages still to come
  // from get_next_msgs.
  AV_TRY(uint32_t last, ctx.get_config_u32(Config::LastMsgId));
  uint32_t given = 0;
  for (MsgId id : ids)
    given = std::max(given, uint32_t(id_value(id)));
  AV_TRY(auto newest, ctx.sql.query_value<int64_t>("SELECT MAX(id) FROM msgs"));
  // An empty table gives no maximum, which counts as 0 and leaves the mark alone. With newest 8, a
  // given id of 58 counts as 8.
  given = std::min<uint32_t>(given, uint32_t(std::max<int64_t>(newest.value_or(0), 0)));
  last = std::max(last, given);
  AV_CHECK(ctx.set_config(Config::LastMsgId, std::to_string(last)));

  std::vector<MarkseenRow> rows;
  for (MsgId id : ids) {
    // A special id ends the call with an error here, before any timer or message state is written.
    AV_TRY(auto sid, msg_id_sql(id));
    AV_TRY(auto row, ctx.sql.query_optional_row(kMarkseenQuery, {sid}, [&](const Row& r) {
      return markseen_row_reader(id, r);
    }));
    if (row) rows.push_back(std::move(*row));
  }

  bool any_timer = std::any_of(rows.begin(), rows.end(),
                               [](const MarkseenRow& r) { return r.ephemeral_timer.enabled(); });
  if (any_timer) {
    // All ids are passed on because the update itself leaves out messages without a timer. A
    // failure here returns before any message changes state.
    AV_TRY_CTX(bool changed, start_msgs_ephemeral_timers(ctx, ids, unix_time_now()),
               "failed to start ephemeral timers");
    if (changed) ctx.waker().interrupt_ephemeral_task();
  }

  // The set gives each chat one pair of events, however many of its messages changed.
  std::set<ChatId> updated_chats;
  bool archived_noticed = false;
  bool flags_queued = false;
  for (const auto& r : rows) {
    // A message that is not fully downloaded goes no further than noticed, so it queues neither a
    // flag nor a receipt and can still become seen later.
    if (r.download_state != DownloadState::Done) {
      if (r.state == MessageState::InFresh) {
        AV_CHECK(update_msg_state(ctx, r.id, MessageState::InNoticed));
        updated_chats.insert(r.chat_id);
      }
    } else if (r.state == MessageState::InFresh || r.state == MessageState::InNoticed) {
      // Only fresh and noticed messages get here, so a second call neither queues the flag again
      // nor sends another receipt.
      AV_CHECK(update_msg_state(ctx, r.id, MessageState::InSeen));
      log_info(ctx, "Seen message " + msg_id_str(r.id) + ".");
      AV_CHECK(markseen_on_imap_table(ctx, r.rfc724_mid));
      flags_queued = true;
      // A receipt needs a sender who asked for one, an unblocked chat and an ordinary message; a
      // chat with blocked 2, for example, sends none.
      if (r.blocked == 0 && r.param.get_int(Param::WantsMdn).value_or(0) != 0 &&
          r.param.get_cmd() == SystemMessage::Unknown) {
        AV_TRY(bool mdns, ctx.get_config_bool(Config::MdnsEnabled));
        if (mdns) {
          AV_CHECK_CTX(
              ctx.sql.execute("INSERT INTO smtp_mdns (msg_id, from_id, rfc724_mid) VALUES(?, ?, ?)",
                              {r.id, r.from_id, r.rfc724_mid}),
              "failed to insert into smtp_mdns");
          ctx.waker().interrupt_smtp();
        }
      }
      updated_chats.insert(r.chat_id);
    }
    // r still holds the state from before the update, so this catches messages that were fresh
    // when the call began, partly downloaded ones included.
    if (r.state == MessageState::InFresh && r.archived == 1) archived_noticed = true;
  }

  // The inbox loops upload the queued flags; an idle one would otherwise keep them until
  // something else woke it, and the user's other devices show the messages unread meanwhile.
  if (flags_queued) ctx.waker().interrupt_inbox();
  for (ChatId chat : updated_chats) {
    // Sent after the loop, so a listener that reads the database finds the messages in their new
    // states.
    ctx.emit_event(event::MsgsNoticed{chat});
    emit_chatlist_item_changed(ctx, chat);
  }
  if (archived_noticed) emit_msgs_changed_without_msg_id(ctx, kArchivedLinkChatId);
  return ok();
}

Result<std::vector<std::pair<ContactId, int64_t>>> get_msg_read_receipts(const Context& ctx,
                                                                     MsgId id) {
  return ctx.sql.query_list("SELECT contact_id, timestamp_sent FROM msgs_mdns WHERE msg_id=?",
                            {id_value(id)}, [](const Row& r) -> Result<std::pair<ContactId, int64_t>> {
                              AV_TRY(auto c, r.get<uint32_t>(0));
                              AV_TRY(auto t, r.get<int64_t>(1));
                              return std::pair{ContactId{c}, t};
                            });
}

// Sets each deadline to now plus the timer, unless an earlier or equal one stands. With now 1000
// and timer 60, 0 and 2000 both become 1060, but 1060 stays when called again at 1030. Returns
// whether a row changed, which tells markseen_msgs to wake the ephemeral task.
Result<bool> start_msgs_ephemeral_timers(Context& ctx, const std::vector<MsgId>& ids,
                                         int64_t now) {
  return ctx.sql.transaction([&](Connection& c) -> Result<bool> {
    bool changed = false;
    for (MsgId id : ids) {
      AV_TRY(auto sid, msg_id_sql(id));
      AV_TRY(size_t n,
             c.execute("UPDATE msgs SET ephemeral_timestamp = ?1 + ephemeral_timer\n"
                       "                     WHERE (ephemeral_timestamp == 0 OR "
                       "ephemeral_timestamp > ?1 + ephemeral_timer) AND ephemeral_timer > 0\n"
                       "                     AND id=?2",
                       {now, sid}));
      if (n > 0) changed = true;
    }
    return changed;
  });
}

}  // namespace avelin
