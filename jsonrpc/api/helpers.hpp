// What the JSON-RPC method bodies share between the API and the core: the API object with
// the account manager behind its lock, the context of an account id, configuration keys by
// name (with the interface's own "ui." keys), the configure procedure, new broadcast
// channels, imports and exports of an account's data, the wait for a running backup
// provider's QR, and the answer to notifications.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accounts/accounts.hpp"
#include "api/types/account.hpp"
#include "async/channel.hpp"
#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "imex/imex.hpp"
#include "qr/qr.hpp"

namespace avelin::api {

// The QR of the backup provider running for an account (a Backup2 value): one writer, any
// number of waiting readers, all of whom get the value once it is there.
class BackupQrCell {
 public:
  BackupQrCell() = default;
  BackupQrCell(const BackupQrCell&) = delete;
  BackupQrCell& operator=(const BackupQrCell&) = delete;
  // Sets the value (or empties the cell) and wakes every waiter when there is one.
  void set(std::optional<Qr> qr);
  std::optional<Qr> get() const;
  // A copy of the value, or the receiving end of the next one; none of either when the
  // cell goes away first.
  std::variant<Qr, async::Oneshot<Qr>::Receiver> watch();
  // Callers waiting for a value now.
  size_t waiting() const;

 private:
  mutable std::mutex mu_;
  std::optional<Qr> value_;
  std::vector<async::Oneshot<Qr>::Sender> waiting_;
};

struct RpcAccountState {
  BackupQrCell backup_provider_qr;
};

class RpcApi {
 public:
  explicit RpcApi(Accounts accounts)
      : accounts_(std::move(accounts)), events_(accounts_.get_event_emitter()) {}

  // The account manager; take the lock around every use.
  async::RwLock& accounts_lock() { return accounts_lock_; }
  Accounts& accounts() { return accounts_; }
  // The API's one reader of the shared event channel; every event goes to one caller.
  const EventEmitter& event_emitter() const { return events_; }

  // The account's API state, created on first use.
  std::shared_ptr<RpcAccountState> account_state(uint32_t account_id);
  // Discards the account's API state (when the account is removed); waiters of its cell fail.
  void drop_account_state(uint32_t account_id);

  // How long a request for a backup QR waits for an offer to start (tests shorten it).
  std::chrono::nanoseconds backup_qr_wait_limit = std::chrono::seconds(60);

 private:
  async::RwLock accounts_lock_;
  Accounts accounts_;
  EventEmitter events_;
  std::mutex states_mu_;  // held only for the lookup, never across a wait
  std::map<uint32_t, std::shared_ptr<RpcAccountState>> states_;
};

// An error of the JSON-RPC layer, with its code.
struct RpcError {
  int code = 0;
  std::string message;
  bool operator==(const RpcError&) const = default;
};

async::Awaitable<std::optional<ContextRef>> lookup_account_context(RpcApi& api, uint32_t account_id);
// Fails with "account with id <id> not found".
async::Task<ContextRef> get_context_by_account_id(RpcApi& api, uint32_t account_id);

// Keys beginning "ui." are the interface's own, stored raw under the whole key; any other
// key must be one of the core's names exactly ("unknown key <key>" otherwise).
Result<std::optional<std::string>> get_config_by_key(const Context& ctx, std::string_view key);
async::Task<void> set_config_by_key(Context& ctx, std::string key, std::optional<std::string> value);

// Configures the transport with I/O stopped meanwhile; I/O starts again afterwards, after a
// failure only while the account still has a transport.
async::Task<void> rpc_configure_body(RpcApi& api, uint32_t account_id, EnteredLoginParam param);
// A new outgoing broadcast channel with a fresh group id and shared secret.
async::Task<ChatId> rpc_create_broadcast_body(RpcApi& api, uint32_t account_id, std::string name);
// Runs one import or export of the account's data (a backup archive or the own keys).
async::Task<void> rpc_imex_body(RpcApi& api, uint32_t account_id, ImexMode mode, std::string path,
                                std::optional<std::string> passphrase);
// Waits, without a time limit, until a backup provider of the account has its QR.
async::Task<Qr> wait_for_backup_qr(RpcApi& api, uint32_t account_id);

// Notifications are never executed: every one is answered "Method not found".
RpcError handle_notification(std::string_view method, const boost::json::value& params);

}  // namespace avelin::api
