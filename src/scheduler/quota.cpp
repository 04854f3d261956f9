// The storage quota of each transport's server and the device-chat warnings when the
// account's usage crosses the warning levels.
#include <boost/asio/awaitable.hpp>
#include <limits>

#include "async/task_fwd.hpp"
#include "chat/chat_info.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "scheduler/server_state.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

// Whole percent, rounded down: 799 of 1000 gives 79. A limit of 0 gives 0 instead of a division by
// zero, and usage above the limit gives more than 100.
uint64_t quota_percent(uint64_t usage, uint64_t limit) {
  if (limit == 0) return 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Where usage * 100 would wrap around to a small number, the product is held at the maximum, so
  // a huge usage still gives a high percentage.
  const uint64_t scaled = usage > kMax / 100 ? kMax : usage * 100;
  return scaled / limit;
}

Result<HighestUsage> get_highest_usage(const QuotaRoots& roots) {
  std::optional<HighestUsage> best;
  for (const auto& [root, resources] : roots) {
    for (const auto& r : resources) {
      const uint64_t p = quota_percent(r.usage, r.limit);
      // With >= the later of two equal percentages wins; the optional lets a resource at 0 % count
      // as found, so only roots without resources fail below.
      if (!best || p >= best->percent) best = HighestUsage{p, root, r.name};
    }
  }
  if (!best) return fail("no quota_resource found, this is unexpected");
  return *best;
}

// `stored` is the percentage of the last warning. With levels 80 and 95, usage of 96 after 85
// warns because 85 is below the second level, while 97 after 96 does not. Usage of 76 to 79
// neither warns nor re-arms, so moving around the first level does not repeat the warning.
QuotaWarning quota_warning_due(uint64_t highest, int64_t stored) {
  // Compared as signed numbers: in an unsigned comparison a negative stored value would look huge
  // and hold back the warning.
  const auto lower = [&](uint64_t level) { return stored < static_cast<int64_t>(level); };
  if ((highest >= kQuotaWarnFirst && lower(kQuotaWarnFirst)) ||
      (highest >= kQuotaWarnSecond && lower(kQuotaWarnSecond)))
    return QuotaWarning::Warn;
  if (highest <= kQuotaRearmAt) return QuotaWarning::Rearm;
  return QuotaWarning::None;
}

// --- the quota steps ---

bool quota_needs_update(const Context& ctx, uint32_t transport_id, uint64_t seconds) {
  auto info = ctx.server_records().quota(transport_id);
  if (!info) return true;
  const auto elapsed = time_elapsed_or_zero(info->modified);
  return elapsed >= std::chrono::seconds(seconds);
}

namespace {

// GETQUOTAROOT for every folder; a later folder's root replaces an earlier one.
async::Task<QuotaRoots> collect_quota_roots(Session& session, std::vector<std::string> folders) {
  QuotaRoots roots;
  for (const auto& folder : folders) {
    AV_CO_TRY(auto answer, co_await session.inner().get_quota_root(folder));
    for (const auto& root : answer.roots) {
      const imap_proto::QuotaData* match = nullptr;
      // A root without quota data in the same answer fails the whole collection, so no partial
      // result is returned.
      for (const auto& q : answer.quotas)
        if (q.root == root) match = &q;
      if (!match) co_return fail("quota_root should have a quota");
      roots.insert_or_assign(root, match->resources);
    }
  }
  co_return roots;
}

// The highest usage of the account: this transport's new record and the latest of every
// other transport, so that one server's low usage does not re-arm another's warning.
std::optional<uint64_t> account_highest_usage(const Context& ctx, uint32_t transport_id,
                                              const QuotaRoots& fresh) {
  auto own = get_highest_usage(fresh);
  if (!own) {
    log_warn(ctx, "cannot get highest quota usage: " + own.error().to_string());
    return std::nullopt;
  }
  uint64_t highest = own->percent;
  for (const auto& [id, info] : ctx.server_records().all_quotas()) {
    // This transport's stored record is still the old one here, since the new one is saved only
    // after the warning step; records that hold an error are passed over.
    if (id == transport_id || !info.recent) continue;
    if (auto other = get_highest_usage(*info.recent); other && other->percent > highest)
      highest = other->percent;
  }
  return highest;
}

Result<void> apply_quota_warning(Context& ctx, uint64_t highest) {
  AV_TRY(int32_t stored, ctx.get_config_int(Config::QuotaExceeding));
  switch (quota_warning_due(highest, stored)) {
    case QuotaWarning::Warn: {
      const std::string percent = std::to_string(highest);
      // Stored before the message is added: if storing fails, no message goes out, so a level that
      // cannot be recorded does not warn at every check.
      AV_CHECK(ctx.set_config(Config::QuotaExceeding, percent));
      std::string text = stock_replace1(
          stock_translated(ctx.stock_strings(), StockMessage::QuotaExceeding), percent);
      // The search goes on one past the replaced sign, so "%%%%" becomes "%%" and not a single
      // "%".
      for (size_t at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
        text.replace(at, 2, "%");
      Message msg = Message::new_text(std::move(text));
      AV_CHECK(add_device_msg_with_importance(ctx, std::nullopt, &msg, true));
      return ok();
    }
    case QuotaWarning::Rearm:
      return ctx.set_config(Config::QuotaExceeding, std::nullopt);
    case QuotaWarning::None:
      break;
  }
  return ok();
}

}  // namespace

// A failed quota command does not end the update: its error becomes the record. A failure to get
// the folders or to apply the warning returns early and leaves the previous record in place.
async::Task<void> update_recent_quota(Context& ctx, Session& session) {
  const uint32_t transport_id = session.transport_id();
  Result<QuotaRoots> recent =
      fail(stock_translated(ctx.stock_strings(), StockMessage::NotSupportedByProvider));
  if (session.capabilities().can_check_quota) {
    AV_CO_TRY(auto folders, get_watched_folders(ctx, transport_id));
    auto collecting = collect_quota_roots(session, std::move(folders));
    recent = co_await std::move(collecting);
  }
  if (recent) {
    if (auto highest = account_highest_usage(ctx, transport_id, *recent))
      AV_CO_CHECK(apply_quota_warning(ctx, *highest));
  }
  // The time is set for an error as well, so a server without quota support also counts as freshly
  // checked. The event follows the record, so whoever reacts to it can read the new state.
  ctx.server_records().set_quota(transport_id, QuotaInfo{std::move(recent), system_time_now()});
  ctx.emit_event(event::ConnectivityChanged{});
  co_return ok();
}

}  // namespace avelin
