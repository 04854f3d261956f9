/*
 * Finds accounts and their API state for the JSON-RPC bodies and hands the work on to the core.
 * The rpc_ functions first get the account's context under the read side of the accounts lock,
 * then work on that context with the lock released. Separately, a map under its own mutex keeps
 * one state per account id, whose cell passes a backup QR from the provider to waiting callers.
 * Errors travel back as failed results.
 */
#include "api/helpers.hpp"

#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "chat/groups.hpp"
#include "configure/config_setter.hpp"
#include "configure/configure.hpp"
#include "context/context.hpp"
#include "tools/text_tools.hpp"

namespace avelin::api {

// Waiters are moved out under the lock and woken after it is released, so code run by send() can
// take mu_ again. Emptying the cell leaves the waiters registered for the next value.
void BackupQrCell::set(std::optional<Qr> qr) {
  std::vector<async::Oneshot<Qr>::Sender> wake;
  {
    std::lock_guard lock(mu_);
    value_ = qr;
    if (qr) wake.swap(waiting_);
  }
  for (auto& w : wake) w.send(*qr);
}

std::optional<Qr> BackupQrCell::get() const {
  std::lock_guard lock(mu_);
  return value_;
}

// Checking the value and registering the sender happen under one lock; otherwise a set() in
// between would be missed and the caller would wait for the one after it.
std::variant<Qr, async::Oneshot<Qr>::Receiver> BackupQrCell::watch() {
  std::lock_guard lock(mu_);
  if (value_) return *value_;
  auto [tx, rx] = async::Oneshot<Qr>::make();
  waiting_.push_back(std::move(tx));
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(rx);
}

size_t BackupQrCell::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

std::shared_ptr<RpcAccountState> RpcApi::account_state(uint32_t account_id) {
  std::lock_guard lock(states_mu_);
  // operator[] inserts a null pointer for a new id, which is then filled. After a drop the same id
  // gets a new state, while holders of the old pointer keep the old one.
  auto& entry = states_[account_id];
  if (!entry) entry = std::make_shared<RpcAccountState>();
  return entry;
}

void RpcApi::drop_account_state(uint32_t account_id) {
  // Declared outside the locked block so that the state, if this was its last owner, is destroyed
  // after states_mu_ is released; that drops the senders, which wakes their waiters.
  std::shared_ptr<RpcAccountState> gone;
  {
    std::lock_guard lock(states_mu_);
    auto it = states_.find(account_id);
    if (it == states_.end()) return;
    gone = std::move(it->second);
    states_.erase(it);
  }
}

async::Awaitable<std::optional<ContextRef>> lookup_account_context(RpcApi& api, uint32_t account_id) {
  ContextRef ctx;
  {
    auto guard = co_await api.accounts_lock().read();
    ctx = api.accounts().get_account(account_id);
  }
  if (!ctx) co_return std::nullopt;
  co_return ctx;
}

async::Task<ContextRef> get_context_by_account_id(RpcApi& api, uint32_t account_id) {
  // Nearly every method starts here: while nobody holds or waits for the write side, the
  // lookup takes the read side at once, without the coroutines of a wait.
  std::optional<ContextRef> ctx;
  if (auto guard = api.accounts_lock().try_read()) {
    ContextRef found = api.accounts().get_account(account_id);
    if (found) ctx = std::move(found);
  } else {
    ctx = co_await lookup_account_context(api, account_id);
  }
  // Both paths leave ctx empty for an unknown id, so this one check covers them.
  if (!ctx) co_return fail("account with id " + std::to_string(account_id) + " not found");
  co_return std::move(*ctx);
}

namespace {
constexpr std::string_view kUiPrefix = "ui.";

Result<Config> config_key(std::string_view key) {
  auto k = config_key_from_str(key);
  if (!k) return fail("unknown key " + std::string(key));
  return *k;
}
}  // namespace

Result<std::optional<std::string>> get_config_by_key(const Context& ctx, std::string_view key) {
  if (key.starts_with(kUiPrefix)) return ctx.get_ui_config(key);
  AV_TRY(Config k, config_key(key));
  return ctx.get_config(k);
}

async::Task<void> set_config_by_key(Context& ctx, std::string key, std::optional<std::string> value) {
  if (key.starts_with(kUiPrefix)) {
    // The view points into `value`, which lives in this coroutine's frame; a missing value stays
    // distinct from an empty text.
    std::optional<std::string_view> v;
    if (value) v = *value;
    co_return ctx.set_ui_config(key, v);
  }
  AV_CO_TRY(Config k, config_key(key));
  co_return co_await set_config_with_stats_side_effects(ctx, k, std::move(value));
}

async::Task<void> rpc_configure_body(RpcApi& api, uint32_t account_id, EnteredLoginParam param) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, account_id));
  avelin::EnteredLoginParam core = param.to_core();
  co_return co_await add_or_update_transport_with_io_restart(*ctx, core);
}

async::Task<ChatId> rpc_create_broadcast_body(RpcApi& api, uint32_t account_id, std::string name) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, account_id));
  std::string grpid = create_random_id();
  std::string secret = create_broadcast_secret();
  co_return create_out_broadcast_ex(*ctx, grpid, name, secret, true);
}

async::Task<void> rpc_imex_body(RpcApi& api, uint32_t account_id, ImexMode mode, std::string path,
                                std::optional<std::string> passphrase) {
  AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, account_id));
  auto run = imex(*ctx, mode, std::filesystem::path(std::move(path)), std::move(passphrase));
  co_return co_await std::move(run);
}

async::Task<Qr> wait_for_backup_qr(RpcApi& api, uint32_t account_id) {
  // account_state() creates the state if needed, so a caller can wait before a provider has
  // started.
  std::variant<Qr, async::Oneshot<Qr>::Receiver> seen = api.account_state(account_id)->backup_provider_qr.watch();
  // The state is not held while waiting: dropping it wakes this waiter with an error.
  if (auto* qr = std::get_if<Qr>(&seen)) co_return std::move(*qr);
  auto& rx = std::get<async::Oneshot<Qr>::Receiver>(seen);
  auto got = co_await rx.receive();
  if (!got) co_return fail("No backup being provided (account state dropped)");
  co_return std::move(*got);
}

RpcError handle_notification(std::string_view, const boost::json::value&) {
  return RpcError{-32601, "Method not found"};
}

}  // namespace avelin::api
