#include "configure/config_setter.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/task.hpp"
#include "context/context.hpp"
#include "scheduler/scheduler.hpp"
#include "stats/stats.hpp"

namespace avelin {

async::Task<void> set_config_with_stats_side_effects(Context& ctx, Config key,
                                                    std::optional<std::string> value) {
  std::optional<std::string_view> v;
  if (value) v = *value;
  AV_CO_CHECK(check_bool_config_value(key, v));
  // Only three keys care how many transports there are; the others skip the count.
  if (key == Config::MvboxMove || key == Config::OnlyFetchMvbox || key == Config::ShowEmails) {
    AV_CO_TRY(size_t transports, ctx.sql.count("SELECT COUNT(*) FROM transports"));
    if (transports >= 2)
      co_return fail("Cannot reconfigure " + std::string(config_key_name(key)) +
                     " when multiple transports are configured");
  }
  // The loops must not work with folders or an address that are about to change.
  std::optional<IoPausedGuard> pause;
  if (key == Config::MvboxMove || key == Config::OnlyFetchMvbox || key == Config::ConfiguredAddr) {
    AV_CO_TRY(auto guard, co_await ctx.scheduler().pause(ctx));
    pause.emplace(std::move(guard));
  }
  // The switch's change is recorded first; when that fails the value is not stored.
  if (key == Config::StatsSending) AV_CO_CHECK(record_stats_sending_change(ctx, v));
  AV_CO_CHECK(ctx.set_config(key, v));
  if (key == Config::StatsSending) {
    auto sending = maybe_send_stats(ctx);
    AV_CO_CHECK(co_await std::move(sending));
  }
  co_return ok();
}

}  // namespace avelin

