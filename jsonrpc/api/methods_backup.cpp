// The methods of the API about backups: archives written and read, and the transfer of an
// account to a second device (the offer, its QR code, and the reception).
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "async/error.hpp"
#include "async/task.hpp"
#include "context/context.hpp"
#include "imex/imex.hpp"
#include "imex/transfer/provider.hpp"
#include "imex/transfer/receiver.hpp"
#include "qr/qr.hpp"
#include "qr/svg.hpp"

namespace avelin::api {

namespace json = boost::json;

namespace {

async::Task<json::value> m_export_backup(RpcApi& api, AccountId account, std::string dest, std::optional<std::string> passphrase) {
  const uint32_t id = id_value(account);
  auto run = rpc_imex_body(api, id, ImexMode::ExportBackup, std::move(dest), std::move(passphrase));
  AV_CO_CHECK(co_await std::move(run));
  co_return nullptr;
}

async::Task<json::value> m_import_backup(RpcApi& api, AccountId account, std::string path, std::optional<std::string> passphrase) {
  const uint32_t id = id_value(account);
  auto run = rpc_imex_body(api, id, ImexMode::ImportBackup, std::move(path), std::move(passphrase));
  AV_CO_CHECK(co_await std::move(run));
  co_return nullptr;
}

async::Task<json::value> m_provide_backup(RpcApi& api, Account ctx) {
  auto prepare = TransferProvider::prepare(*ctx);
  AV_CO_TRY(TransferProvider offer, co_await std::move(prepare));
  std::shared_ptr<RpcAccountState> state = api.account_state(ctx.id);
  state->backup_provider_qr.set(offer.qr());
  auto waiting = offer.wait();
  Result<void> done = co_await std::move(waiting);
  state->backup_provider_qr.set(std::nullopt);
  AV_CO_CHECK(std::move(done));
  co_return nullptr;
}

// The QR of the account's running offer, waiting for one to start within the API's limit.
async::Task<Qr> backup_qr_in_time(RpcApi& api, uint32_t id) {
  auto wait = wait_for_backup_qr(api, id);
  Result<Qr> qr = co_await async::with_timeout(api.backup_qr_wait_limit, std::move(wait));
  if (!qr && qr.error().is(async::AsyncError::Timeout)) qr = fail("Backup provider did not start in time");
  if (!qr) co_return std::unexpected(std::move(qr).error().context("Failed to get backup QR code"));
  co_return std::move(*qr);
}

async::Task<json::value> m_get_backup_qr(RpcApi& api, AccountId account) {
  const uint32_t id = id_value(account);
  // No account lookup: an offer may be about to start for an account not opened yet.
  auto wait = backup_qr_in_time(api, id);
  AV_CO_TRY(Qr qr, co_await std::move(wait));
  AV_CO_TRY(std::string text, format_backup_qr(qr));
  co_return text;
}

async::Task<json::value> m_get_backup_qr_svg(RpcApi& api, Account ctx) {
  auto wait = backup_qr_in_time(api, ctx.id);
  AV_CO_TRY(Qr qr, co_await std::move(wait));
  auto render = backup_qr_svg(*ctx, qr);
  AV_CO_TRY(std::string svg, co_await std::move(render));
  co_return svg;
}

async::Task<json::value> m_get_backup(RpcApi&, Account ctx, std::string text) {
  auto check = check_qr(*ctx, std::move(text));
  AV_CO_TRY(Qr qr, co_await std::move(check));
  // Refused before the ongoing-process slot is taken, so nothing is reported as an event.
  if (qr.kind != QrKind::Backup2) co_return fail("QR code for backup must be of type AVBACKUP2");
  auto receive = receive_backup(*ctx, std::move(qr));
  AV_CO_CHECK(co_await std::move(receive));
  co_return nullptr;
}

}  // namespace

void append_backup_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_export_backup>("export_backup", {"accountId", "destination", "passphrase"}, null_t()));
  t.push_back(method<&m_import_backup>("import_backup", {"accountId", "path", "passphrase"}, null_t()));
  t.push_back(method<&m_provide_backup>("provide_backup", {"accountId"}, null_t()));
  t.push_back(method<&m_get_backup_qr>("get_backup_qr", {"accountId"}, string()));
  t.push_back(method<&m_get_backup_qr_svg>("get_backup_qr_svg", {"accountId"}, string()));
  t.push_back(method<&m_get_backup>("get_backup", {"accountId", "qrText"}, null_t()));
}

}  // namespace avelin::api
