/*
 * Reads a chat's messages as display entries, lists media, counts and clears fresh messages, and
 * stores drafts. Both list readers fetch (timestamp, id) pairs and pass them in ascending order to
 * one helper that inserts the day markers, so the rows must be sorted before that step. The
 * queries share the msgs table and tell rows apart by state and hidden: a draft is a row with
 * state 19 and hidden=1, which keeps it out of the lists and counts. The writing functions change
 * the database first and emit events afterwards, so a listener that reads back finds the new
 * state.
 */
#include "chat/chat_lists.hpp"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/text.hpp"
#include "chat/chat_actions.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "message/imap_markseen.hpp"
#include "tools/file_helpers.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// The offset from UTC of one instant in the zone, daylight saving included.
class ZoneOffsets {
 public:
  // ICU does not fail on an id it does not know: it returns a zone that behaves like GMT, so a
  // misspelt `tz` gives UTC days and no error.
  explicit ZoneOffsets(std::string_view tz) {
    if (tz.empty())
      zone_.reset(icu::TimeZone::createDefault());
    else
      zone_.reset(icu::TimeZone::createTimeZone(
          icu::UnicodeString::fromUTF8(icu::StringPiece(tz.data(), static_cast<int32_t>(tz.size())))));
  }
  // ICU counts in milliseconds, hence the factor 1000 on the way in and out. The `false` says that
  // the instant is UTC and not local wall time. A failing lookup yields 0, so days are then cut at
  // UTC midnight.
  int64_t offset_at(int64_t unix_secs) const {
    int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    zone_->getOffset(static_cast<UDate>(unix_secs) * 1000.0, false, raw, dst, status);
    if (U_FAILURE(status)) return 0;
    return (static_cast<int64_t>(raw) + dst) / 1000;
  }

 private:
  std::unique_ptr<icu::TimeZone> zone_;
};

// Rounds towards minus infinity, where C++ division rounds towards zero. The day number needs this
// before 1970: -1 / 86400 is 0 in C++, but the second before the epoch belongs to day -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The list's entries for messages in display order (timestamp, then id), with a marker at the
// start of each local day when asked; `before` is the timestamp of the message just older than
// the first, when the messages are the end of a longer list.
std::vector<ChatEntry> with_markers(const std::vector<std::pair<int64_t, MsgId>>& rows,
                                    bool with_day_markers, std::string_view tz,
                                    std::optional<int64_t> before) {
  // `rows` must already be ascending: a marker is written whenever the day differs from that of
  // the row before, so unsorted rows would repeat days.
  std::vector<ChatEntry> out;
  // One marker for eight messages is only a guess at the capacity; more markers just make the
  // vector grow.
  out.reserve(rows.size() + (with_day_markers ? rows.size() / 8 + 1 : 0));
  if (!with_day_markers) {
    for (const auto& [ts, id] : rows) out.emplace_back(id);
    return out;
  }
  // Each message's own offset: one offset for all would shift the markers of the messages
  // on the other side of a daylight-saving change by an hour.
  ZoneOffsets zone(tz);
  // While this is empty it compares unequal to every day, so the first message gets a marker
  // unless `before` lies on the same local day.
  std::optional<int64_t> last_day;
  if (before) last_day = floor_div(*before + zone.offset_at(*before), 86400);
  for (const auto& [ts, id] : rows) {
    int64_t offset = zone.offset_at(ts);
    int64_t day = floor_div(ts + offset, 86400);
    if (day != last_day) {
      // Seconds on the local clock, not yet an instant. With offset 7200, ts 1700000000 is
      // 1700007200 local, day 19676, whose midnight is 1700006400; less the offset, the marker is
      // 1699999200, 800 seconds before the message. The message's own offset only serves to find
      // an instant close to midnight, at which the zone is asked again. If the clock changed
      // between midnight and the message, the two offsets differ and the second one counts.
      int64_t midnight_local = day * 86400;
      // Local midnight in UTC seconds, with the offset in force at midnight itself.
      out.emplace_back(DayMarker{midnight_local - zone.offset_at(midnight_local - offset)});
      last_day = day;
    }
    out.emplace_back(id);
  }
  return out;
}

}  // namespace

// Neither query has an ORDER BY; the order is made in memory below. A failure of the plain query
// stays in `rows` until the check after both branches, while the info branch returns its own at
// once.
Result<std::vector<ChatEntry>> get_chat_msgs(const Context& ctx, ChatId chat_id, bool only_info,
                                             bool with_day_markers, std::string_view tz) {
  using Pair = std::pair<int64_t, MsgId>;
  Result<std::vector<Pair>> rows;
  if (!only_info) {
    rows = ctx.sql.query_list(
        "SELECT m.id AS id, m.timestamp AS timestamp FROM msgs m "
        "WHERE m.chat_id=? AND m.hidden=0;",
        {chat_id}, [](const Row& r) -> Result<Pair> {
          AV_TRY(MsgId id, r.get<MsgId>(0));
          AV_TRY(int64_t ts, r.get<int64_t>(1));
          return Pair{ts, id};
        });
  } else {
    // The GLOB patterns are a coarse filter: they keep rows whose parameter text has a line
    // starting with `S=`, at the very start or after a newline. The callback then parses the
    // parameters and decides.
    AV_TRY(auto all, ctx.sql.query_list(
                         "SELECT m.id AS id, m.timestamp AS timestamp, m.param AS param, "
                         "m.from_id AS from_id, m.to_id AS to_id FROM msgs m WHERE m.chat_id=? "
                         "AND m.hidden=0 AND (m.param GLOB 'S=*' OR m.param GLOB '*\nS=*' OR "
                         "m.from_id == ? OR m.to_id == ?);",
                         {chat_id, kInfoContactId, kInfoContactId},
                         [](const Row& r) -> Result<std::optional<Pair>> {
                           AV_TRY(MsgId id, r.get<MsgId>(0));
                           AV_TRY(int64_t ts, r.get<int64_t>(1));
                           AV_TRY(auto param, r.get<std::optional<std::string>>(2));
                           AV_TRY(ContactId from, r.get<ContactId>(3));
                           AV_TRY(ContactId to, r.get<ContactId>(4));
                           // A row from or to the info contact counts whatever its parameters
                           // hold, so this comes before they are parsed.
                           if (from == kInfoContactId || to == kInfoContactId)
                             return std::optional<Pair>(Pair{ts, id});
                           // Parameters that do not parse drop this one row from the list instead
                           // of failing the whole call.
                           auto p = Params::from_str(param.value_or(""));
                           if (!p) return std::optional<Pair>();
                           auto cmd = p->get_cmd();
                           // A message can carry a command and still not be listed here: Autocrypt
                           // setup messages are left out, as are values that give Unknown.
                           if (cmd == SystemMessage::Unknown ||
                               cmd == SystemMessage::AutocryptSetupMessage)
                             return std::optional<Pair>();
                           return std::optional<Pair>(Pair{ts, id});
                         }));
    std::vector<Pair> kept;
    for (auto& p : all)
      if (p) kept.push_back(*p);
    rows = std::move(kept);
  }
  if (!rows) return std::unexpected(std::move(rows).error());
  // Pairs compare by timestamp first and then by id, so messages of the same second keep a fixed
  // order, the same one the SQL of `get_newest_chat_msgs` produces in reverse.
  std::stable_sort(rows->begin(), rows->end());
  return with_markers(*rows, with_day_markers, tz, std::nullopt);
}

Result<std::vector<ChatEntry>> get_newest_chat_msgs(const Context& ctx, ChatId chat_id,
                                                    bool only_info, bool with_day_markers,
                                                    size_t count, std::string_view tz) {
  if (count == 0) return std::vector<ChatEntry>{};
  if (only_info) {
    // Info messages are told apart by their parameters, which SQL does not read: the whole
    // list, then its end.
    AV_TRY(auto all, get_chat_msgs(ctx, chat_id, true, with_day_markers, tz));
    // Markers count as entries, so the cut can separate a marker from its message: with a count of
    // 1, a marker followed by one message leaves the message alone.
    if (all.size() > count) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(count));
    return all;
  }
  // Each message brings one entry or two (a marker before it): `count` messages are enough,
  // and one more tells whether the oldest of them begins a day.
  AV_TRY(auto rows, ctx.sql.query_list(
                        "SELECT m.id AS id, m.timestamp AS timestamp FROM msgs m "
                        "WHERE m.chat_id=? AND m.hidden=0 ORDER BY m.timestamp DESC, m.id DESC "
                        "LIMIT ?;",
                        {chat_id, static_cast<int64_t>(count) + 1},
                        [](const Row& r) -> Result<std::pair<int64_t, MsgId>> {
                          AV_TRY(MsgId id, r.get<MsgId>(0));
                          AV_TRY(int64_t ts, r.get<int64_t>(1));
                          return std::pair<int64_t, MsgId>{ts, id};
                        }));
  // The query had to run newest first for its LIMIT to keep the end of the chat; the markers need
  // oldest first.
  std::reverse(rows.begin(), rows.end());
  std::optional<int64_t> before;
  // More than `count` rows means that the extra, older one was found: it lends its timestamp and
  // is not listed itself. Otherwise the whole chat was read, `before` stays empty and the first
  // message begins a day.
  if (rows.size() > count) {
    before = rows.front().first;
    rows.erase(rows.begin());
  }
  std::vector<ChatEntry> out = with_markers(rows, with_day_markers, tz, before);
  // Markers inside the range push older entries out. With a count of 3 and messages a, b, c, where
  // c begins a new day, the entries a, b, marker, c are cut to b, marker, c.
  if (out.size() > count) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(count));
  return out;
}

// Without a chat, `all` binds as 1 and makes the first condition true for every row, so the
// default `cid` has no effect. The trash chat is excluded even if it is the chat asked for.
Result<std::vector<MsgId>> get_chat_media(const Context& ctx, std::optional<ChatId> chat_id,
                                          Viewtype t1, Viewtype t2, Viewtype t3) {
  auto ids = [](const Row& r) { return r.get<MsgId>(0); };
  bool all = !chat_id;
  ChatId cid = chat_id.value_or(ChatId{});
  // Asked for alone, webxdc messages are ordered by the later of their sent and received times;
  // mixed with other types they follow the sent time like the rest.
  if (t1 == Viewtype::Webxdc && t2 == Viewtype::Unknown && t3 == Viewtype::Unknown)
    return ctx.sql.query_list(
        "SELECT id\n FROM msgs\n WHERE (1=? OR chat_id=?)\n AND chat_id != ?\n AND type = ?\n "
        "AND hidden=0\n ORDER BY max(timestamp, timestamp_rcvd), id;",
        {all, cid, kTrashChatId, static_cast<uint32_t>(Viewtype::Webxdc)}, ids);
  // The statement has three type slots. Unused ones repeat `t1`, so (File, Unknown, Unknown)
  // becomes IN (File, File, File) and does not match rows of type Unknown.
  auto v = [&](Viewtype t) { return static_cast<uint32_t>(t == Viewtype::Unknown ? t1 : t); };
  return ctx.sql.query_list(
      "SELECT id\n FROM msgs\n WHERE (1=? OR chat_id=?)\n AND chat_id != ?\n AND type IN (?, ?, "
      "?)\n AND hidden=0\n ORDER BY timestamp, id;",
      {all, cid, kTrashChatId, static_cast<uint32_t>(t1), v(t2), v(t3)}, ids);
}

// For the archive link the result counts chats, not messages: five fresh messages spread over two
// archived chats give 2. Blocked chats and chat ids up to 9 are left out there. Any other chat
// gets the number of its own visible fresh messages.
Result<size_t> chat_get_fresh_msg_cnt(const Context& ctx, ChatId chat_id) {
  if (chat_id == kArchivedLinkChatId)
    return ctx.sql.count(
        "SELECT COUNT(DISTINCT(m.chat_id))\nFROM msgs m\nLEFT JOIN chats c ON m.chat_id=c.id\n"
        "WHERE m.state=10\nand m.hidden=0\nAND m.chat_id>9\nAND c.blocked=0\nAND c.archived=1");
  return ctx.sql.count("SELECT COUNT(*)\nFROM msgs\nWHERE state=?\nAND hidden=0\nAND chat_id=?;",
                       {10, chat_id});
}

// Row values compare by timestamp and then by id. With (100, 1) seen, (150, 3) noticed, (200, 2)
// fresh and (90, 4) fresh, the newest seen row is (100, 1) and the result is id 3; id 4 is older
// than that row and is passed over.
Result<std::optional<MsgId>> chat_first_unread_msg(const Context& ctx, ChatId chat_id) {
  // The list's order is (timestamp, id) over the chat's messages that are not hidden; both
  // halves walk msgs_index9 from its end, not the whole chat. The constant row stands for
  // "no seen message" and lies before every message.
  return ctx.sql.query_value<MsgId>(
      "SELECT id FROM msgs WHERE chat_id=?1 AND hidden=0 AND state IN (?2, ?3)\n"
      " AND (timestamp, id) > (SELECT timestamp, id FROM msgs WHERE chat_id=?1 AND hidden=0 "
      "AND state=?4\n UNION ALL SELECT -9223372036854775808, 0 ORDER BY 1 DESC, 2 DESC LIMIT 1)\n"
      " ORDER BY timestamp, id LIMIT 1;",
      {chat_id, static_cast<int>(MessageState::InFresh), static_cast<int>(MessageState::InNoticed),
       static_cast<int>(MessageState::InSeen)});
}

// The archive link stands for all archived chats that have visible fresh messages, and each of
// them is noticed in turn. For a single chat, hidden fresh rows are handled as well, but they go
// to seen and not to noticed.
Result<void> marknoticed_chat(Context& ctx, ChatId chat_id) {
  if (chat_id == kArchivedLinkChatId) {
    AV_TRY(auto chats,
           ctx.sql.query_list("SELECT DISTINCT(m.chat_id) FROM msgs m LEFT JOIN chats c ON "
                              "m.chat_id=c.id WHERE m.state=10 AND m.hidden=0 AND m.chat_id>9 AND "
                              "c.archived=1",
                              {}, [](const Row& r) { return r.get<ChatId>(0); }));
    if (chats.empty()) return ok();
    // One transaction for all chats: if one update fails, none of them is noticed and the events
    // below are not sent.
    AV_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
      for (ChatId id : chats)
        AV_CHECK(c.execute(
            "UPDATE msgs SET state=13 WHERE state=10 AND hidden=0 AND chat_id = ?", {id}));
      return ok();
    }));
    for (ChatId id : chats) {
      AV_CHECK(start_chat_ephemeral_timers(ctx, id));
      ctx.emit_event(event::MsgsNoticed{id});
      emit_chatlist_item_changed(ctx, id);
    }
  } else {
    AV_CHECK(start_chat_ephemeral_timers(ctx, chat_id));
    AV_TRY(size_t noticed,
           ctx.sql.execute("UPDATE msgs\nSET state=?\nWHERE state=?\nAND hidden=0\nAND chat_id=?;",
                           {13, 10, chat_id}));
    // The update above skips hidden rows, so they would stay fresh. Each call takes at most 100 of
    // them, lowest ids first; a longer backlog needs further calls.
    AV_TRY(auto hidden,
           ctx.sql.query_list("SELECT id, rfc724_mid FROM msgs WHERE state=? AND hidden=1 AND "
                              "chat_id=? ORDER BY id LIMIT 100",
                              {10, chat_id},
                              [](const Row& r) -> Result<std::pair<MsgId, std::string>> {
                                AV_TRY(MsgId id, r.get<MsgId>(0));
                                AV_TRY(auto mid, r.get<std::string>(1));
                                return std::pair{id, mid};
                              }));
    for (const auto& [id, mid] : hidden) {
      AV_CHECK(update_msg_state(ctx, id, MessageState::InSeen));
      AV_CHECK(markseen_on_imap_table(ctx, mid));
    }
    // Only visible messages decide about events: a call that changed nothing but hidden rows ends
    // here silently.
    if (noticed == 0) return ok();
  }
  // The archive branch arrives here too, with `chat_id` being the link itself, after the events
  // for its single chats. The link is refreshed for ordinary chats as well, as its count comes
  // from the fresh messages of other chats.
  ctx.emit_event(event::MsgsNoticed{chat_id});
  emit_chatlist_item_changed(ctx, chat_id);
  emit_msgs_changed_without_msg_id(ctx, kArchivedLinkChatId);
  return ok();
}

Result<std::optional<MsgId>> chat_draft_msg_id(const Context& ctx, ChatId chat_id) {
  return ctx.sql.query_value<MsgId>("SELECT id FROM msgs WHERE chat_id=? AND state=?;",
                                    {chat_id, 19});
}

// Special chats have no draft and are answered without a query.
Result<std::optional<Message>> chat_get_draft(const Context& ctx, ChatId chat_id) {
  if (chat_id_is_special(chat_id)) return std::optional<Message>();
  AV_TRY(auto id, chat_draft_msg_id(ctx, chat_id));
  if (!id) return std::optional<Message>();
  AV_TRY(auto m, Message::load_from_db(ctx, *id));
  return std::optional<Message>(std::move(m));
}

// A call for a special chat does nothing and still succeeds, leaving `msg` untouched. Otherwise an
// existing draft is updated in place or replaced, and an event follows only if a row really
// changed.
Result<void> chat_set_draft(Context& ctx, ChatId chat_id, Message* msg) {
  if (chat_id_is_special(chat_id)) return ok();
  bool changed = false;
  if (!msg) {
    AV_TRY(size_t n, ctx.sql.execute("DELETE FROM msgs WHERE chat_id=? AND state=?",
                                     {chat_id, 19}));
    changed = n > 0;
  } else {
    // A quote is recognised by a non-empty In-Reply-To alone; it allows a text draft without text.
    bool has_quote = msg->in_reply_to && !msg->in_reply_to->empty();
    switch (msg->viewtype) {
      case Viewtype::Unknown:
        return fail("Can not set draft of unknown type.");
      case Viewtype::Text:
        if (msg->text.empty() && !has_quote) return fail("No text and no quote in draft");
        break;
      case Viewtype::File: {
        // The display name is preferred to the stored path for guessing the type. Only vCard and
        // webxdc suffixes change it; a file that looks like any other type stays a File.
        auto name = msg->param.get(Param::Filename);
        if (!name) name = msg->param.get(Param::File);
        if (name)
          if (auto g = guess_msgtype_from_suffix(*name);
              g && (g->first == Viewtype::Vcard || g->first == Viewtype::Webxdc))
            msg->viewtype = g->first;
        break;
      }
      default:
        break;
    }
    // This stands after the switch so that it also covers a file that was turned into a vCard just
    // above.
    if (msg->viewtype == Viewtype::Vcard) {
      AV_TRY(auto path, msg->get_file_path(ctx));
      if (!path) return fail("no file stored in params");
      AV_CHECK(msg->try_set_vcard(ctx, *path));
    }
    msg->state = MessageState::OutDraft;
    msg->chat_id = chat_id;
    std::string param = msg->param.to_string();
    std::string irt = msg->in_reply_to.value_or("");
    bool updated = false;
    // The message is updated in place only if it is the chat's present draft, compared by id. A
    // message with another id, such as that of a draft already replaced, takes the insert path and
    // gets a new id.
    if (!msg_id_is_special(msg->id)) {
      AV_TRY(auto current, chat_get_draft(ctx, chat_id));
      if (current && current->id == msg->id && current->chat_id == chat_id &&
          current->state == MessageState::OutDraft) {
        // The conditions after the id make saving an unchanged draft a no-op: no row is hit, the
        // old timestamp stays and no event is sent. IS NOT is used where NULL may occur, since
        // `<>` with NULL is never true.
        AV_TRY(size_t n, ctx.sql.execute(
                             "UPDATE msgs\nSET timestamp=?1,type=?2,txt=?3,txt_normalized=?4,"
                             "param=?5,mime_in_reply_to=?6\nWHERE id=?7\nAND (type <> ?2\n"
                             "OR txt <> ?3\nOR txt_normalized IS NOT ?4\nOR param <> ?5\n"
                             "OR mime_in_reply_to IS NOT ?6);",
                             {unix_time_now(), static_cast<uint32_t>(msg->viewtype), msg->text,
                              normalize_text(msg->text), param, irt, msg->id}));
        changed = n > 0;
        // Set even if no row changed: the draft is stored already, and going on to the insert
        // would delete and recreate it under a new id.
        updated = true;
      }
    }
    if (!updated) {
      // Deleting and inserting in one transaction keeps a chat at one draft and preserves the old
      // one if the insert fails. The row id is read on the same connection, before another insert
      // can change it.
      AV_TRY(int64_t row, ctx.sql.transaction([&](Connection& c) -> Result<int64_t> {
        AV_CHECK(c.execute("DELETE FROM msgs WHERE chat_id=? AND state=?", {chat_id, 19}));
        AV_CHECK(c.execute(
            "INSERT INTO msgs (\n chat_id,\n rfc724_mid,\n from_id,\n timestamp,\n type,\n "
            "state,\n txt,\n txt_normalized,\n param,\n hidden,\n mime_in_reply_to)\n "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?);",
            {chat_id, msg->rfc724_mid, kSelfContactId, unix_time_now(),
             static_cast<uint32_t>(msg->viewtype), 19, msg->text, normalize_text(msg->text),
             param, 1, irt}));
        return c.last_insert_rowid();
      }));
      if (!std::in_range<uint32_t>(row)) return fail("out of range integral type conversion attempted");
      msg->id = static_cast<MsgId>(row);
      changed = true;
    }
  }
  if (!changed) return ok();
  if (msg) {
    // The id is read back, so the event names the draft that is stored now. If it is gone by then,
    // the event without an id is sent, as after a removal.
    AV_TRY(auto id, chat_draft_msg_id(ctx, chat_id));
    if (id) {
      emit_msgs_changed(ctx, chat_id, *id);
      return ok();
    }
  }
  emit_msgs_changed_without_msg_id(ctx, chat_id);
  return ok();
}

}  // namespace avelin
