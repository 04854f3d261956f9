/*
 * Turns deletion timers into text and changes the timer of a chat. A change runs through
 * set_chat_ephemeral_timer, which compares with the stored value, stores the new one together with
 * an event, and then sends a system message to a promoted chat. The text of that message comes
 * from ephemeral_timer_change_text, which picks the unit and words it for the user or for another
 * contact.
 */
#include <boost/asio/awaitable.hpp>
#include <charconv>
#include <cmath>

#include "chat/chat.hpp"
#include "chat/chat_info.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "log/log.hpp"
#include "message/send_msg.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin {

namespace {

// Shortest decimal form, "2" rather than "2.0".
std::string number_text(double v) {
  // 64 bytes hold the shortest form of any double, so to_chars cannot run out of room.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// d / unit rounded half away from zero, then in tenths: minutes, hours, days, weeks.
std::string tenths(uint32_t d, double tenth_of_unit) {
  // The divisor is a tenth of the unit in seconds, 6 for minutes: 90 / 6 = 15, then 15 / 10 = 1.5.
  return number_text(std::round(double(d) / tenth_of_unit) / 10.0);
}

}  // namespace

std::string ephemeral_timer_debug(const EphemeralTimer& t) {
  if (!t.duration) return "Disabled";
  return "Enabled { duration: " + std::to_string(*t.duration) + " }";
}

std::string ephemeral_timer_change_text(const Context& ctx, const EphemeralTimer& timer,
                                        ContactId by) {
  using S = StockMessage;
  const bool own = by == kSelfContactId;
  const std::string name = own ? std::string() : stock_contact_name(ctx, by);
  auto plain = [&](S mine, S theirs) {
    if (own) return stock_translated(ctx, mine);
    return stock_replace1(stock_translated(ctx, theirs), name);
  };
  // In the other contact's texts the number fills the first placeholder and the name the second.
  // In plain() there is no number, so the name comes first.
  auto numbered = [&](S mine, S theirs, const std::string& n) {
    if (own) return stock_replace1(stock_translated(ctx, mine), n);
    return stock_replace2(stock_replace1(stock_translated(ctx, theirs), n), name);
  };
  if (!timer.duration) return plain(S::YouDisabledDeletionTimer, S::DeletionTimerDisabledBy);
  const uint32_t d = *timer.duration;
  // Includes 60 itself, so a minute reads as 60 s; no singular minute text is needed.
  if (d <= 60) return numbered(S::YouSetDeletionTimerSeconds, S::DeletionTimerSecondsBy,
                               std::to_string(d));
  if (d < 3600)
    return numbered(S::YouSetDeletionTimerMinutes, S::DeletionTimerMinutesBy, tenths(d, 6));
  // The exact values have to be tested before the ranges below, otherwise 86400 would come out as
  // "1 days".
  if (d == 3600) return plain(S::YouSetDeletionTimerHour, S::DeletionTimerHourBy);
  if (d == 86400) return plain(S::YouSetDeletionTimerDay, S::DeletionTimerDayBy);
  if (d == 604800) return plain(S::YouSetDeletionTimerWeek, S::DeletionTimerWeekBy);
  if (d < 86400)
    return numbered(S::YouSetDeletionTimerHours, S::DeletionTimerHoursBy, tenths(d, 360));
  if (d < 604800)
    return numbered(S::YouSetDeletionTimerDays, S::DeletionTimerDaysBy, tenths(d, 8640));
  // 365 to 367 days count as one year. Other durations above a week are given in weeks, so
  // 31708801 s becomes 52.4 weeks.
  if (d >= 31536000 && d <= 31708800)
    return plain(S::YouSetDeletionTimerYear, S::DeletionTimerYearBy);
  return numbered(S::YouSetDeletionTimerWeeks, S::DeletionTimerWeeksBy, tenths(d, 60480));
}

// Stores and emits only; comparing with the old value and telling the members is up to the caller.
// A disabled timer is stored as 0.
Result<void> store_chat_ephemeral_timer(Context& ctx, ChatId chat_id, const EphemeralTimer& timer) {
  if (chat_id_is_special(chat_id)) return fail("Invalid chat ID");
  AV_CHECK(ctx.sql.execute("UPDATE chats\n             SET ephemeral_timer=?\n             WHERE id=?;",
                           {ephemeral_timer_to_u32(timer), chat_id}));
  ctx.emit_event(event::ChatEphemeralTimerModified{chat_id, timer});
  return ok();
}

async::Task<void> set_chat_ephemeral_timer(Context& ctx, ChatId chat_id,
                                           const EphemeralTimer& timer) {
  AV_CO_TRY(auto current, ephemeral_timer_load_for_chat(ctx, chat_id));
  // Returning here avoids a repeated announcement, and comes before the check for special chats.
  if (current == timer) co_return ok();
  AV_CO_CHECK(store_chat_ephemeral_timer(ctx, chat_id, timer));
  AV_CO_TRY(auto params, chat_get_param(ctx, chat_id));
  // A missing flag counts as promoted.
  if (params.get_bool(Param::Unpromoted).value_or(false)) co_return ok();
  Message msg = Message::new_text(ephemeral_timer_change_text(ctx, timer, kSelfContactId));
  msg.param.set_cmd(SystemMessage::EphemeralTimerChanged);
  // The members must learn of the change: a send that failed is the caller's failure, not a
  // silent success (the timer stays stored either way).
  auto sent = co_await send_msg(ctx, chat_id, msg);
  if (!sent) {
    log_error(ctx, "Failed to send a message about ephemeral message timer change: " +
                       sent.error().to_string());
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return ok();
}

}  // namespace avelin
