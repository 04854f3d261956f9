// The account manager: owns an accounts folder (its list file and lock), keeps one open
// context per listed account, and gives all of them one event channel, one translation
// table and one push state. It starts no I/O until asked to.
//
// Not internally synchronised: whoever serves it from more than one task holds it in a
// SharedAccounts, the only way in is then one of its guards. List and file work is plain
// blocking work; I/O and the background fetch are coroutines that run on the async runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <system_error>
#include <vector>

#include "accounts/accounts_config.hpp"
#include "accounts/database_keys.hpp"
#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin {

// File-system steps the manager retries or moves with; tests replace them.
struct AccountsFileOps {
  // Renames `from` to `to` (a plain rename(2)); an error code on failure.
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;
  // The pause between tries of a file operation that failed (one second).
  std::function<void(std::chrono::milliseconds)> sleep;
  // The waits of the lock schedule.
  AccountsLock::Sleep lock_sleep;
  // Makes a new account's folder, private to the user (create_accounts_dir).
  std::function<Result<void>(const std::filesystem::path& dir)> create_dir;
  // Deletes a folder with everything in it (std::filesystem::remove_all).
  std::function<std::error_code(const std::filesystem::path& dir)> remove_all;
};

// The fetch of one account; the scheduler's background_fetch unless replaced.
using AccountFetch = std::function<async::Task<void>(ContextRef)>;

class Accounts {
 public:
  // Opens the folder, creating it (with an empty list) first when `writable` and missing.
  // With a key store that answers, every account database is encrypted with its key there
  // (a plain one is converted as it opens); without one they open plain, as they are. An
  // encrypted database whose key the store lacks fails the opening: it never shows as an
  // empty account.
  static Result<Accounts> create_or_open(const std::filesystem::path& dir, bool writable,
                                         AccountsFileOps ops = {},
                                         std::shared_ptr<DatabaseKeyStore> keys = {});
  // Opens an existing folder.
  static Result<Accounts> open(const std::filesystem::path& dir, bool writable,
                               AccountsFileOps ops = {},
                               std::shared_ptr<DatabaseKeyStore> keys = {});

  Accounts(Accounts&&) noexcept = default;
  Accounts& operator=(Accounts&&) noexcept = default;

  // Adds, opens and selects a new account. When it cannot be opened, the entry goes again and
  // the selection is what it was.
  Result<uint32_t> add_account();
  // Moves an existing database (with its "-blobs" folder and "-wal" file) into a new
  // account. When a move fails, whatever was moved goes back where it came from.
  Result<uint32_t> migrate_account(const std::filesystem::path& dbfile);
  // Stops the account's I/O, closes it and deletes its folder. When the folder cannot be
  // deleted the account is opened again and stays listed (its I/O stopped).
  async::Task<void> remove_account(uint32_t id);
  Result<void> select_account(uint32_t id);
  std::optional<uint32_t> get_selected_account_id() const;
  ContextRef get_account(uint32_t id) const;
  // Ids in display order: the user's order first, then the rest ascending.
  std::vector<uint32_t> get_all() const;
  Result<void> set_accounts_order(const std::vector<uint32_t>& order);
  // Start, stop or nudge the I/O of every account, one after another in ascending id order.
  async::Awaitable<void> start_io();
  async::Awaitable<void> stop_io(std::source_location loc = std::source_location::current());
  async::Awaitable<void> maybe_network();

  // One fetch of all accounts at once, bounded by `timeout`, ending with
  // AccountsBackgroundFetchDone. While another one runs it returns at once. It works on a
  // snapshot of the accounts: the manager need not stay alive while it runs.
  async::Awaitable<void> background_fetch(std::chrono::milliseconds timeout);
  // Fetches every given account concurrently, one task each, and waits for all of them; a
  // failing account becomes a warning of that account. Cancelling it cancels the tasks.
  static async::Awaitable<void> background_fetch_all(std::vector<ContextRef> contexts,
                                                     Events events, AccountFetch fetch);
  // Ends a running background fetch early; does nothing when none runs.
  void stop_background_fetch();
  // Replaces the per-account fetch (the scheduler's one by default).
  void set_account_fetch(AccountFetch fetch) { fetch_ = std::move(fetch); }

  // Labels each account's item in the key store with the account's address where that
  // changed since (an account configured meanwhile).
  void refresh_key_labels() const;

  // Sends an event of the manager itself (account id 0).
  void emit_event(EventType typ) const;
  const Events& events() const { return events_; }
  EventEmitter get_event_emitter() const { return events_.get_emitter(); }
  const StockStrings& stock_strings() const { return stockstrings_; }
  const PushSubscriber& push_subscriber() const { return push_; }
  const std::filesystem::path& dir() const { return dir_; }
  const AccountsConfig& config() const { return config_; }

 private:
  Accounts(std::filesystem::path dir, AccountsConfig config, AccountsFileOps ops,
           std::shared_ptr<DatabaseKeyStore> keys);
  Result<void> load_accounts();
  Result<ContextRef> open_context(const AccountConfig& entry);
  // Opens the built context's database with its key, encrypting a plain one first.
  Result<void> open_database(Context& ctx, const AccountConfig& entry);
  // Runs `op` up to 61 times, sleeping between tries.
  Result<void> try_many_times(const std::function<Result<void>()>& op) const;

  std::filesystem::path dir_;
  AccountsConfig config_;
  std::map<uint32_t, ContextRef> contexts_;
  Events events_;
  StockStrings stockstrings_;
  PushSubscriber push_;
  AccountsFileOps ops_;
  std::shared_ptr<DatabaseKeyStore> keys_;
  struct FetchSlot;
  std::shared_ptr<FetchSlot> fetch_slot_;
  AccountFetch fetch_;
};

// The account manager shared by many tasks (the API's requests, the shell): reading it
// (listing, looking up an account's context, the events) takes the lock's shared side;
// whatever changes the list or the I/O state (adding, removing, selecting, ordering, starting
// and stopping I/O) takes it alone. Waiters are served in order of arrival, so a change
// waits only for the readers that came before it.
class SharedAccounts {
 public:
  template <class A>
  class Access {
   public:
    Access(async::PermitGuard guard, A& accounts)
        : guard_(std::move(guard)), accounts_(&accounts) {}
    A& operator*() const { return *accounts_; }
    A* operator->() const { return accounts_; }

   private:
    async::PermitGuard guard_;
    A* accounts_;
  };

  explicit SharedAccounts(Accounts accounts) : accounts_(std::move(accounts)) {}
  SharedAccounts(const SharedAccounts&) = delete;
  SharedAccounts& operator=(const SharedAccounts&) = delete;

  async::Awaitable<Access<const Accounts>> read();
  async::Awaitable<Access<Accounts>> write();
  // Tasks waiting for either side now, so that tests can see a wait begin.
  size_t waiters() const { return lock_.waiters(); }

 private:
  async::RwLock lock_;
  Accounts accounts_;
};

// Moves a file or folder: rename(2), or on another file system a copy that is synced to
// disk before the original is removed.
Result<void> move_path(const std::filesystem::path& from, const std::filesystem::path& to,
                       const AccountsFileOps& ops);

}  // namespace avelin
