// The core's handle of one account: its database, blob folder, settings, event channel,
// translated texts and long-lived runtime state. Contexts are shared (ContextRef); the
// account state goes with the last handle.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "async/blocking.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "config/config_store.hpp"
#include "context/smeared_timestamp.hpp"
#include "events/events.hpp"
#include "context/io_loops.hpp"
#include "context/push_subscriber.hpp"
#include "context/realtime_endpoint.hpp"
#include "tools/ratelimit.hpp"
#include "sql/sql.hpp"
#include "tools/file_helpers.hpp"

namespace avelin {

namespace async {
class Notify;
class RwLock;
}
class OngoingStop;

class Context;
using ContextRef = std::shared_ptr<Context>;

struct DebugLogging;
struct SchedulerState;  // "scheduler/scheduler.hpp"
class ServerRecords;  // "context/server_records.hpp"
class HeldStatusUpdates;
struct OwnKeyState;
struct Provider;
class StockStrings;  // "stock_str/stock_str.hpp": a handle to shared translations

class ContextBuilder {
 public:
  explicit ContextBuilder(std::filesystem::path dbfile);
  ContextBuilder& with_id(uint32_t id);
  ContextBuilder& with_events(Events events);
  ContextBuilder& with_stock_strings(StockStrings strings);
  ContextBuilder& with_push_subscriber(PushSubscriber push);
  // A closed context.
  Result<ContextRef> build();
  // A context opened with `passphrase` when it fits (else closed).
  Result<ContextRef> open(std::string passphrase);

 private:
  std::filesystem::path dbfile_;
  uint32_t id_;
  Events events_;
  std::shared_ptr<const StockStrings> stock_strings_;  // none: the English defaults
  std::optional<PushSubscriber> push_;
};

class Context : public std::enable_shared_from_this<Context> {
 public:
  // A closed context; prefer ContextBuilder / new_closed, which also create the blob folder.
  Context(std::filesystem::path dbfile, uint32_t id = 1, Events events = Events());
  Context(std::filesystem::path dbfile, uint32_t id, Events events, StockStrings stock_strings,
          PushSubscriber push = PushSubscriber());
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Creates the blob folder when missing; fails with "Blobdir does not exist: ..." when a
  // non-folder is in its place.
  static Result<ContextRef> new_closed(std::filesystem::path dbfile, uint32_t id, Events events,
                                       StockStrings stock_strings, PushSubscriber push);
  // A context with its own push state, opened with the empty passphrase when it fits.
  static Result<ContextRef> new_opened(std::filesystem::path dbfile, uint32_t id, Events events,
                                       StockStrings stock_strings);

  uint32_t get_id() const { return id_; }
  const std::filesystem::path& get_dbfile() const { return sql.dbfile(); }
  const std::filesystem::path& get_blobdir() const { return blobdir_; }
  const Events& events() const { return events_; }
  const StockStrings& stock_strings() const { return *stock_strings_; }
  const PushSubscriber& push_subscriber() const { return push_; }
  std::atomic<bool>& push_subscribed() { return push_subscribed_; }
  bool is_push_subscribed() const { return push_subscribed_.load(std::memory_order_relaxed); }
  std::chrono::system_clock::time_point creation_time() const { return creation_time_; }
  FileEnv file_env() const;

  // Sends an event on the shared channel (and a copy to the debug-logging app). Never waits.
  void emit_event(EventType typ) const;

  // Opens the database when the passphrase fits; false (database left closed) when not.
  Result<bool> open(std::string passphrase);

  void set_migration_error(std::string text);
  std::optional<std::string> get_migration_error() const;
  // The last error logged: logging is open to readers, so this is too.
  void set_last_error(std::string text) const;
  std::string get_last_error() const;

  // --- the ongoing-process slot ---
  Result<std::shared_ptr<const OngoingStop>> alloc_ongoing();
  void free_ongoing();
  void stop_ongoing();

  // --- message timestamps ---
  int64_t create_smeared_timestamp();
  int64_t create_smeared_timestamps(int64_t n);
  SmearedTimestamp& smeared_timestamp() { return smeared_timestamp_; }
  const SmearedTimestamp& smeared_timestamp() const { return smeared_timestamp_; }

  // Woken when new messages may be there; holds one wake-up from the start, so the first
  // wait for new messages returns at once.
  async::Notify& new_msgs_notify() { return *new_msgs_notify_; }
  // The sending rate limiter: read under the shared side of its lock, noted under the
  // exclusive side; never held across a suspension.
  async::BlockingRwLock& rate_limiter_lock() const { return rate_limiter_mu_; }
  RateLimiter& rate_limiter() { return rate_limiter_; }
  const RateLimiter& rate_limiter() const { return rate_limiter_; }
  // The loops' state as the scheduler sees it (defined in "scheduler/scheduler.cpp").
  SchedulerState& scheduler();
  const SchedulerState& scheduler() const;
  // Wakes the I/O loops (see "context/waker.hpp"); the scheduler's state.
  Waker& waker() const { return *loops_; }
  // Quota and server metadata, per transport (see "context/server_records.hpp").
  ServerRecords& server_records() { return *server_records_; }
  const ServerRecords& server_records() const { return *server_records_; }
  // App updates received before their app (see "context/held_status_updates.hpp").
  HeldStatusUpdates& held_status_updates() const { return *held_status_updates_; }
  // Start or stop the account's I/O loops; problems are logged as events of the account.
  // An account that is not configured is not started.
  async::Awaitable<void> start_io();
  async::Awaitable<void> stop_io();
  // The realtime endpoint, absent until first use (see "peer_channels/endpoint.hpp"). Its
  // users hold the lock for reading; creation and the stop in stop_io hold it exclusively.
  async::RwLock& peer_channels_lock() const { return *peer_channels_lock_; }
  std::shared_ptr<RealtimeEndpoint>& peer_channels_slot() { return peer_channels_; }
  // The connectivity page (see "scheduler/connectivity_html.cpp").
  async::Task<std::string> get_connectivity_html();
  // The own key's fingerprint cache and generation lock (see "key_state.hpp"): caches of
  // what is stored, which readers fill too.
  OwnKeyState& own_key_state() const { return *own_key_state_; }

  // --- configuration (see "config/config_store.hpp"; the writes with effects are here) ---
  const ConfigStore& config() const { return config_; }
  ConfigStore& config() { return config_; }

  Result<std::optional<std::string>> get_config_opt(Config key) const {
    return config_.get_opt(key);
  }
  Result<bool> is_config_stored(Config key) const { return config_.is_stored(key); }
  Result<std::optional<std::string>> get_config(Config key) const { return config_.get(key); }
  template <class T>
  Result<std::optional<T>> get_config_parsed(Config key) const {
    return config_.get_parsed<T>(key);
  }
  Result<int32_t> get_config_int(Config key) const { return config_.get_int(key); }
  Result<uint32_t> get_config_u32(Config key) const { return config_.get_u32(key); }
  Result<int64_t> get_config_i64(Config key) const { return config_.get_i64(key); }
  Result<bool> get_config_bool(Config key) const { return config_.get_bool(key); }
  Result<std::optional<bool>> get_explicit_config_bool(Config key) const {
    return config_.get_explicit_bool(key);
  }

  Result<std::optional<int64_t>> get_config_delete_server_after() const {
    return config_.delete_server_after();
  }
  Result<std::optional<int64_t>> get_config_delete_device_after() const {
    return config_.delete_device_after();
  }
  Result<bool> may_send_sync_items() const { return config_.may_send_sync_items(); }
  Result<bool> mvbox_watch_enabled() const { return config_.mvbox_watch_enabled(); }
  Result<bool> should_delete_to_trash() const { return config_.should_delete_to_trash(); }
  // The folder keys (`configured_inbox_folder`, `configured_mvbox_folder`,
  // `configured_trash_folder`) hold one value per transport, since each transport's server
  // has folders of its own (see `transport_config_key`); the inbox key's default applies.
  Result<std::optional<std::string>> get_transport_config(uint32_t transport_id,
                                                          Config key) const {
    return config_.get_transport(transport_id, key);
  }
  Result<void> set_transport_config(uint32_t transport_id, Config key,
                                    std::optional<std::string_view> value) {
    if (transport_id <= 1) return set_config(key, value);
    return config_.set_transport(transport_id, key, value);
  }
  // Where deletions on the transport's server go: its trash folder when deletions go to
  // the trash (an error while it has none), else "" (expunged).
  Result<std::string> get_delete_msgs_target(uint32_t transport_id) const {
    return config_.delete_msgs_target(transport_id);
  }
  // The targets for marking the server copies of every transport: first the first
  // transport's, under the id 0, for the rows of any transport, then that of every further
  // transport for the rows of its own.
  Result<std::vector<std::pair<uint32_t, std::string>>> get_delete_msgs_targets() const {
    return config_.delete_msgs_targets();
  }
  // The same for the server's own loops: while the trash folder is not known, deletions
  // are expunged rather than leaving the folder unfetched.
  Result<std::string> get_delete_msgs_target_or_expunge(uint32_t transport_id) const {
    return config_.delete_msgs_target_or_expunge(transport_id);
  }
  Result<bool> is_mvbox(uint32_t transport_id, std::string_view folder) const {
    return config_.is_mvbox(transport_id, folder);
  }
  Result<std::string> get_configured_addr() const { return config_.configured_addr(); }
  Result<std::vector<std::string>> get_secondary_self_addrs() const {
    return config_.secondary_self_addrs();
  }
  Result<bool> is_own_address(std::string_view addr) const {
    return config_.is_own_address(addr);
  }
  Result<const Provider*> get_configured_provider() const;
  Result<bool> is_brisko() const { return config_.is_brisko(); }
  Result<uint32_t> get_max_smtp_rcpt_to() const;

  Result<void> set_ui_config(std::string_view name, std::optional<std::string_view> value) {
    return config_.set_ui(name, value);
  }
  Result<std::optional<std::string>> get_ui_config(std::string_view name) const {
    return config_.get_ui(name);
  }

  // The core's own writes: checked, stored, announced, synchronised for the six keys.
  Result<void> set_config(Config key, std::optional<std::string_view> value);
  Result<void> set_config_internal(Config key, std::optional<std::string_view> value,
                                   bool sync);
  Result<void> set_config_bool(Config key, bool value);
  // A value another device sent, stored without sending it back ("sync/sync_config.cpp").
  Result<void> apply_synced_config(Config key, std::string_view value);

  // --- debug logging (see "debug_logging.hpp") ---
  std::optional<MsgId> debug_logging() const;
  std::shared_mutex& debug_logging_lock() const { return debug_mu_; }
  std::unique_ptr<DebugLogging>& debug_logging_slot() { return debug_logging_; }

  Sql sql;

 private:
  // Defined with the transports ("configure/transports.cpp"): the address is the primary one.
  Result<void> set_configured_addr(std::string_view addr);
  // The avatar recoded into the blob folder; the value other devices get when `sync`
  // ("blob/selfavatar.cpp").
  Result<std::optional<std::string>> store_selfavatar(std::optional<std::string_view> value,
                                                      bool sync);
  // Queues the changed value for the other devices and wakes the inbox loops; a failure is
  // logged ("sync/sync_config.cpp").
  void queue_config_sync(Config key, std::string value);

  uint32_t id_;
  std::filesystem::path blobdir_;
  ConfigStore config_;  // after sql and blobdir_, which it refers to
  Events events_;
  std::unique_ptr<const StockStrings> stock_strings_;  // never null
  PushSubscriber push_;
  std::atomic<bool> push_subscribed_{false};
  std::chrono::system_clock::time_point creation_time_;

  mutable std::shared_mutex debug_mu_;
  std::unique_ptr<DebugLogging> debug_logging_;
  mutable std::shared_mutex error_mu_;
  mutable std::string last_error_;  // see set_last_error
  std::optional<std::string> migration_error_;

  struct Ongoing {
    enum class State { Idle, Running, StopRequested } state = State::Idle;
    std::shared_ptr<OngoingStop> token;
    std::chrono::system_clock::time_point stop_time;
  };
  mutable std::mutex ongoing_mu_;
  Ongoing ongoing_;

  SmearedTimestamp smeared_timestamp_;
  std::unique_ptr<async::Notify> new_msgs_notify_;
  mutable async::BlockingRwLock rate_limiter_mu_;
  RateLimiter rate_limiter_;
  std::unique_ptr<IoLoops> loops_;  // never null: the scheduler's state
  std::unique_ptr<ServerRecords> server_records_;
  std::unique_ptr<HeldStatusUpdates> held_status_updates_;
  std::unique_ptr<OwnKeyState> own_key_state_;
  std::unique_ptr<async::RwLock> peer_channels_lock_;
  std::shared_ptr<RealtimeEndpoint> peer_channels_;
};

// Resolves "$BLOBDIR/..." inside the account's blob directory; a reference that would lead
// out of it is refused (see "blob_refs.hpp").
Result<std::filesystem::path> get_abs_path(const Context& ctx, const std::filesystem::path& path);

// The file helpers of "tools.hpp" with the account's blob folder, warnings and events.
Result<void> delete_file(const Context& ctx, const std::filesystem::path& path);
Result<std::vector<uint8_t>> read_file(const Context& ctx, const std::filesystem::path& path);
Result<void> write_file(const Context& ctx, const std::filesystem::path& path,
                        std::span<const uint8_t> bytes);
Result<uint64_t> get_filebytes(const Context& ctx, const std::filesystem::path& path);

}  // namespace avelin
