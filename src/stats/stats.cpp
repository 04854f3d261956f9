// The statistics gate, its entries, the schedule, the bot's card and chat, the switch and
// the secure-join recorders.
#include "stats/stats.hpp"

#include <boost/asio/awaitable.hpp>
#include <limits>
#include <mutex>

#include "base/text.hpp"
#include "blob/blob.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "contact-tools/address.hpp"
#include "contact-tools/vcard.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "message/send_msg.hpp"
#include "sql/sql.hpp"
#include "stats/stats_bodies.hpp"
#include "stock_str/stock_context.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {
// The configured card and the address read from it once.
struct BotSetting {
  // Kept in full because import_stats_bot_vcard imports it again on every call.
  std::string vcard;
  // Empty when there is no card, when the card yields no contact, or when its first contact has no
  // address.
  std::optional<std::string> addr;
};
// Guards the setting returned by bot_setting, which is shared by all contexts of the process. Hold
// it for as long as the returned reference is used.
std::mutex bot_mu;
BotSetting& bot_setting() {
  static BotSetting setting;
  return setting;
}

// A switch value: on for a decimal integer other than 0; off for "0", none or anything else.
bool switch_is_on(std::optional<std::string_view> v) {
  if (!v) return false;
  // So "1", "2" and "-1" are on, while "0" and "true" are off.
  auto n = text::parse_int<int64_t>(*v);
  return n && *n != 0;
}

// The event tables as constant statements: the table is never a text of the caller's.
std::string_view insert_event_sql(StatsEventTable table) {
  switch (table) {
    case StatsEventTable::SendingEnabled:
      return "INSERT INTO stats_sending_enabled_events VALUES(?)";
    case StatsEventTable::SendingDisabled:
      return "INSERT INTO stats_sending_disabled_events VALUES(?)";
  }
  return {};
}
std::string_view select_events_sql(StatsEventTable table) {
  switch (table) {
    case StatsEventTable::SendingEnabled:
      // The limit bounds how many timestamps one report can carry.
      return "SELECT timestamp FROM stats_sending_enabled_events LIMIT 1000";
    case StatsEventTable::SendingDisabled:
      return "SELECT timestamp FROM stats_sending_disabled_events LIMIT 1000";
  }
  return {};
}

// The word is stored in stats_securejoin_invites and later copied unchanged into the report, so a
// new spelling would stand beside the old one in existing data.
std::string_view invite_kind_text(JoinedInviteKind kind) {
  switch (kind) {
    case JoinedInviteKind::Contact:
      return "contact";
    case JoinedInviteKind::Group:
      return "group";
    case JoinedInviteKind::Broadcast:
      return "broadcast";
  }
  return "contact";
}
}  // namespace

// Gives false for every context. The maybe_ functions below ask here first and then return without
// reading or writing anything; the functions they wrap do not ask.
bool should_send_stats(const Context&) {
  return false;
}

// --- the bot's card ------------------------------------------------------------------------

void set_stats_bot_vcard(std::string vcard) {
  // Parsed before the lock is taken, so readers do not wait for it. Card and address are then
  // replaced together in one assignment.
  std::optional<std::string> addr;
  if (!vcard.empty()) {
    auto contacts = contact_tools::parse_vcard(vcard);
    if (!contacts.empty() && !contacts.front().addr.empty())
      addr = contact_tools::normalize_address(contacts.front().addr);
  }
  std::lock_guard l(bot_mu);
  bot_setting() = BotSetting{std::move(vcard), std::move(addr)};
}

// Returns a copy, since a reference would outlive the lock.
std::string stats_bot_vcard() {
  std::lock_guard l(bot_mu);
  return bot_setting().vcard;
}

std::optional<std::string> stats_bot_addr() {
  std::lock_guard l(bot_mu);
  return bot_setting().addr;
}

// Without a bot address nothing matches, whatever is passed in.
bool is_stats_bot_addr(std::string_view addr) {
  const auto bot = stats_bot_addr();
  return bot && contact_tools::address_equals(*bot, addr);
}

// No card is not an error and gives an empty result; a card from which no contact can be imported
// is one. Only the first contact is used.
Result<std::optional<ChatId>> import_stats_bot_vcard(Context& ctx) {
  const std::string card = stats_bot_vcard();
  if (card.empty()) return std::optional<ChatId>();
  std::vector<ContactId> ids = import_vcard(ctx, card);
  if (ids.empty()) return fail("Statistics bot vCard does not contain a contact");
  const ContactId bot = ids.front();
  AV_TRY(auto existing, chat_id_lookup_by_contact(ctx, bot));
  // Returns before the mute below, so a chat that already exists keeps the mute setting the user
  // gave it.
  if (existing) return existing;
  AV_TRY(ChatId chat, chat_id_for_contact(ctx, bot));
  AV_CHECK(chat_set_mute_duration(ctx, chat, MuteDuration::forever(), false));
  return std::optional<ChatId>(chat);
}

// --- schedule -------------------------------------------------------------------------------

Result<bool> stats_interval_elapsed(Context& ctx, Config key, int64_t interval) {
  AV_TRY(int64_t last, ctx.get_config_i64(key));
  int64_t next = 0;
  // A sum that does not fit is held at the end of the range: a huge positive interval puts the
  // next run as far off as possible instead of wrapping round to a time in the past.
  if (__builtin_add_overflow(last, interval, &next))
    next = interval > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  // With a last run at 1000 and an interval of 600, the next is due from 1600 on, that second
  // included.
  if (next <= unix_time_now()) {
    // The time is stored before the caller does its work. If that work fails, the next attempt
    // waits for a full interval.
    AV_CHECK(ctx.set_config(key, text::int_text(unix_time_now())));
    return true;
  }
  // A stored time after now: the clock went back, so the interval starts again from now.
  if (unix_time_now() < last) AV_CHECK(ctx.set_config(key, text::int_text(unix_time_now())));
  return false;
}

// Once stored, the id stays the same, so later reports carry the same one.
Result<std::string> stats_id_get_or_create(Context& ctx) {
  AV_TRY(auto stored, ctx.get_config(Config::StatsId));
  if (stored) return *stored;
  std::string id = create_random_id();
  AV_CHECK(ctx.set_config(Config::StatsId, id));
  return id;
}

Result<void> maybe_update_message_stats(Context& ctx) {
  if (!should_send_stats(ctx)) return ok();
  AV_TRY(bool due, stats_interval_elapsed(ctx, Config::StatsLastUpdate, kStatsUpdateInterval));
  if (!due) return ok();
  // Stores StatsLastUpdate once more when it finishes, so the next interval runs from the end of
  // the counting.
  return update_message_stats(ctx);
}

async::Task<std::optional<ChatId>> maybe_send_stats(Context& ctx) {
  if (!should_send_stats(ctx)) co_return std::optional<ChatId>();
  auto sending = send_stats_if_due(ctx);
  co_return co_await std::move(sending);
}

// Does not ask should_send_stats; that is left to maybe_send_stats. An empty result means that the
// interval has not passed yet.
async::Task<std::optional<ChatId>> send_stats_if_due(Context& ctx) {
  AV_CO_TRY(bool due, stats_interval_elapsed(ctx, Config::StatsLastSent, kStatsSendInterval));
  if (!due) co_return std::optional<ChatId>();
  log_info(ctx, "Sending statistics.");
  // Has to come before get_stats, which only reads the totals, or the report would miss the latest
  // messages.
  AV_CO_CHECK(update_message_stats(ctx));
  AV_CO_TRY(auto chat, import_stats_bot_vcard(ctx));
  // The send time is already stored at this point, so a missing bot is reported once per interval
  // and not on every call.
  if (!chat) co_return fail("No statistics bot is configured");
  Message msg = Message::create(Viewtype::File);
  msg.text = stock_translated(ctx, StockMessage::StatsMsgBody);
  AV_CO_TRY(std::string report, get_stats(ctx));
  // The same memory seen as bytes, without a copy; report has to stay alive and unchanged until
  // the blob is made.
  const auto* bytes = reinterpret_cast<const uint8_t*>(report.data());
  AV_CO_TRY(auto blob, BlobObject::create_and_deduplicate_from_bytes(
                           ctx, std::span<const uint8_t>(bytes, report.size()), "statistics.txt"));
  msg.param.set(Param::Filename, "statistics.txt");
  msg.param.set(Param::File, blob.as_name());
  msg.param.set(Param::MimeType, "text/plain");
  const ChatId chat_id = *chat;
  auto sending = send_msg(ctx, chat_id, msg);
  auto sent = co_await std::move(sending);
  // A failed send is logged but not returned as an error: the caller gets the chat id either way
  // and cannot tell from it whether the message went out.
  if (!sent)
    (void)log_err(ctx, Result<void>(std::unexpected(
                           std::move(sent).error().context("Failed to send statistics message"))));
  co_return std::optional<ChatId>(chat_id);
}

// --- the switch -----------------------------------------------------------------------------

Result<void> record_stats_sending_change(Context& ctx, std::optional<std::string_view> value) {
  // Compares the new value with the one in the configuration, so it must be called before the new
  // value is stored. Afterwards both would be equal and no change would be seen.
  AV_TRY(auto stored, ctx.get_config(Config::StatsSending));
  const bool old_on = switch_is_on(stored ? std::optional<std::string_view>(*stored) : std::nullopt);
  const bool new_on = switch_is_on(value);

  const std::string marker_key(config_key_name(Config::StatsLastOldContactId));
  AV_TRY(auto marker, ctx.sql.get_raw_config(marker_key));
  // Written once and then left alone, even if the switch is used again. Contacts with a higher id
  // are the ones reported as new; with no contacts at all the marker is 0.
  if (!marker) {
    AV_TRY(auto max_id, ctx.sql.query_value<int64_t>("SELECT MAX(id) FROM contacts"));
    AV_CHECK(ctx.sql.set_raw_config(marker_key, text::int_text(max_id.value_or(0))));
  }
  AV_CHECK(stats_id_get_or_create(ctx));
  // From "1" to "2" is no change, since both are on, and leaves no event.
  if (new_on == old_on) return ok();

  // Moves the markers of the existing rows to the newest message, so that what was sent while the
  // switch was off is not added later.
  if (new_on) {
    AV_CHECK(ctx.sql.execute(
        "UPDATE stats_msgs\n            SET last_counted_msg_id=(SELECT MAX(id) FROM msgs)"));
  } else {
    // The opposite case: messages sent while the switch was still on are counted now, before the
    // change takes effect.
    AV_CHECK(update_message_stats(ctx));
  }
  const auto table = new_on ? StatsEventTable::SendingEnabled : StatsEventTable::SendingDisabled;
  AV_CHECK(ctx.sql.execute(insert_event_sql(table), {unix_time_now()}));
  return ok();
}

Result<std::vector<int64_t>> stats_event_timestamps(const Context& ctx, StatsEventTable table) {
  return ctx.sql.query_list(select_events_sql(table), {},
                            [](const Row& r) { return r.get<int64_t>(0); });
}

// --- secure join ------------------------------------------------------------------------------

Result<void> record_securejoin_source(Connection& tx, SecurejoinSource source,
                                      SecurejoinUiPath uipath) {
  // The first use of a value inserts a count of 1 and later ones add 1, so three joins from one
  // source leave a single row with 3. The stored number is later used by the report as an index
  // into its names.
  AV_CHECK(tx.execute(
      "INSERT INTO stats_securejoin_sources VALUES (?, 1)\n"
      "                ON CONFLICT (source) DO UPDATE SET count=count+1;",
      {static_cast<int64_t>(source)}));
  AV_CHECK(tx.execute(
      "INSERT INTO stats_securejoin_uipaths VALUES (?, 1)\n"
      "                ON CONFLICT (uipath) DO UPDATE SET count=count+1;",
      {static_cast<int64_t>(uipath)}));
  return ok();
}

void maybe_record_securejoin_source(Context& ctx, std::optional<SecurejoinSource> source,
                                    std::optional<SecurejoinUiPath> uipath) {
  if (!should_send_stats(ctx)) return;
  record_securejoin_ux_info(ctx, source, uipath);
}

// A missing source is logged and a missing path is not, but both are counted as Unknown. The two
// counters change in one transaction. An error ends in the log, so it cannot stop the join.
void record_securejoin_ux_info(Context& ctx, std::optional<SecurejoinSource> source,
                               std::optional<SecurejoinUiPath> uipath) {
  if (!source) log_warn(ctx, "Missing securejoin source");
  const SecurejoinSource s = source.value_or(SecurejoinSource::Unknown);
  const SecurejoinUiPath p = uipath.value_or(SecurejoinUiPath::Unknown);
  (void)log_err(ctx, ctx.sql.transaction(
                         [&](Connection& tx) { return record_securejoin_source(tx, s, p); }));
}

// Describes the inviter as stored at the moment of the call, so it belongs before any step of the
// join that changes the contact's origin or verification.
Result<void> record_joined_invite(Context& ctx, ContactId inviter, JoinedInviteKind kind) {
  AV_TRY(auto contact, Contact::get_by_id(ctx, inviter));
  // The limit is inclusive: origin 130 counts as already existing, 129 does not.
  const bool already_existed = static_cast<uint32_t>(contact.origin) >= 130;
  AV_TRY(bool already_verified, contact.is_verified(ctx));
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO stats_securejoin_invites (already_existed, already_verified, type)\n"
      "            VALUES (?, ?, ?)",
      {already_existed, already_verified, invite_kind_text(kind)}));
  return ok();
}

// Returns nothing to the caller: an error, such as an inviter that cannot be loaded, is only
// logged.
void maybe_record_joined_invite(Context& ctx, ContactId inviter, JoinedInviteKind kind) {
  if (!should_send_stats(ctx)) return;
  (void)log_err(ctx, record_joined_invite(ctx, inviter, kind));
}

}  // namespace avelin
