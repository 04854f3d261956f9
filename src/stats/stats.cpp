#include "stats/stats.hpp"

#include <mutex>

namespace avelin {

namespace {
std::mutex bot_mu;
std::string& bot_vcard_setting() {
  static std::string vcard;
  return vcard;
}
}  // namespace

bool should_send_stats(const Context&) {
  return false;
}

void set_stats_bot_vcard(std::string vcard) {
  std::lock_guard l(bot_mu);
  bot_vcard_setting() = std::move(vcard);
}

std::string stats_bot_vcard() {
  std::lock_guard l(bot_mu);
  return bot_vcard_setting();
}

void maybe_record_securejoin_source(Context& ctx, std::optional<SecurejoinSource>,
                                    std::optional<SecurejoinUiPath>) {
  if (!should_send_stats(ctx)) return;
}

void maybe_record_joined_invite(Context& ctx, ContactId, JoinedInviteKind) {
  if (!should_send_stats(ctx)) return;
}

}  // namespace avelin
