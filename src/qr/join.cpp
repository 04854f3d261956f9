#include "qr/join.hpp"

#include <boost/asio/awaitable.hpp>

#include "async/task.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "qr/qr.hpp"
#include "securejoin/securejoin.hpp"

namespace avelin {

async::Task<ChatId> join_securejoin(Context& ctx, std::string qr_text) {
  log_info(ctx, "Requesting secure-join ...");
  AV_CO_TRY(Qr qr, co_await check_qr(ctx, qr_text));
  AV_CO_TRY(QrInvite invite, qr_invite_from(qr));
  auto joining = join_securejoin_invite(ctx, std::move(invite));
  auto r = co_await std::move(joining);
  co_return r;
}

async::Task<ChatId> join_securejoin_with_ux_info(Context& ctx, std::string qr,
                                                 std::optional<SecurejoinSource> source,
                                                 std::optional<SecurejoinUiPath> uipath) {
  auto r = co_await join_securejoin(ctx, std::move(qr));
  if (!r) {
    log_warn(ctx, "Fatal joiner error: " + r.error().to_string());
    log_error(ctx, "QR process failed");
    co_return r;
  }
  maybe_record_securejoin_source(ctx, source, uipath);
  co_return r;
}

}  // namespace avelin
