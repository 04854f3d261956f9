// Applying a scanned configuration code: an account or login, a proxy, or withdrawing and
// reviving one of the user's own invitations.
#include "qr/apply.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "configure/configure.hpp"
#include "context/context.hpp"
#include "net/proxy_config.hpp"
#include "qr/qr.hpp"
#include "scheduler/scheduler.hpp"
#include "token/token.hpp"
#include "sync/sync.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

Result<void> apply_proxy(Context& ctx, std::string_view url) {
  AV_TRY(auto config, net::ProxyConfig::from_url(url));
  std::string entry = config.to_url();
  AV_TRY(auto old, ctx.get_config(Config::ProxyUrl));
  std::string value = entry;
  const std::string old_list = old.value_or("");
  std::string_view rest = old_list;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line != entry) {
      value += "\n";
      value += line;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  AV_CHECK(ctx.set_config(Config::ProxyUrl, value));
  return ctx.set_config_bool(Config::ProxyEnabled, true);
}

Result<void> revive(Context& ctx, const Qr& qr, std::optional<std::string_view> foreign_key) {
  int64_t now = unix_time_now();
  AV_CHECK(insert_token(ctx, TokenNamespace::InviteNumber, foreign_key, qr.invitenumber, now));
  AV_CHECK(insert_token(ctx, TokenNamespace::Auth, foreign_key, qr.authcode, now));
  AV_CHECK(queue_sync_item(ctx, foreign_key));
  ctx.scheduler().interrupt_inbox();
  return ok();
}

}  // namespace

// I/O is left as it is: while it runs, a login is refused rather than configured under it.
async::Task<void> set_config_from_qr(Context& ctx, std::string text) {
  AV_CO_TRY(Qr qr, co_await check_qr(ctx, text));
  switch (qr.kind) {
    case QrKind::Account: {
      AV_CO_TRY(EnteredLoginParam param, co_await create_account_from_qr(ctx, text));
      co_return co_await add_or_update_transport(ctx, param);
    }
    case QrKind::Login: {
      AV_CO_TRY(EnteredLoginParam param, login_param_from_login_qr(qr.address, qr.login));
      co_return co_await add_or_update_transport(ctx, param);
    }
    case QrKind::Proxy:
      co_return apply_proxy(ctx, qr.url);
    case QrKind::WithdrawVerifyContact:
      AV_CO_CHECK(delete_tokens_for(ctx, ""));
      co_return queue_qr_token_deletion(ctx, qr.invitenumber, qr.authcode);
    case QrKind::WithdrawVerifyGroup:
    case QrKind::WithdrawJoinBroadcast:
      AV_CO_CHECK(delete_tokens_for(ctx, qr.grpid));
      co_return queue_qr_token_deletion(ctx, qr.invitenumber, qr.authcode);
    case QrKind::ReviveVerifyContact:
      co_return revive(ctx, qr, std::nullopt);
    case QrKind::ReviveVerifyGroup:
    case QrKind::ReviveJoinBroadcast:
      co_return revive(ctx, qr, qr.grpid);
    default:
      co_return fail("QR code does not contain config");
  }
}

}  // namespace avelin
