/*
 * Builds and runs the handle through which the rest of the program reaches one account. A builder
 * or factory creates the blob folder and a closed context; opening it with a passphrase then makes
 * the database usable. Events pass through one function that holds them back during a write
 * transaction, offers them to the debug logger and sends them out with the account id.
 * Configuration writes go through one internal function that stores the value, emits events and
 * queues a sync to other devices. Separate mutexes guard the debug logger, the error texts and the
 * single slot for a long-running operation.
 */
#include "context/context.hpp"

#include <sys/stat.h>

#include <boost/asio/awaitable.hpp>
#include <random>
#include <system_error>

#include "async/sync.hpp"
#include "async/task.hpp"
#include "context/debug_logging.hpp"
#include "context/held_status_updates.hpp"
#include "context/ongoing_stop.hpp"
#include "context/own_key_state.hpp"
#include "context/server_records.hpp"
#include "events/account_events.hpp"
#include "log/log.hpp"
#include "log/log_target.hpp"
#include "provider/provider.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/blob_refs.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

// Creates a folder (and missing parents) readable by the user alone.
Result<void> create_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Any failure to inspect the path counts as "not a folder", so `mkdir` below runs and supplies
  // the error text.
  if (fs::is_directory(dir, ec)) return ok();
  // Stops at an empty parent, as for a bare relative name, and at the root, whose parent is
  // itself. Missing parents get the same private mode, since they are made by the same call.
  if (!dir.parent_path().empty() && dir.parent_path() != dir)
    AV_CHECK(create_private_dir(dir.parent_path()));
  // A folder created by another process after the check gives EEXIST, which is accepted.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create folder " + text::quoted(dir) + ": " +
                std::error_code(errno, std::generic_category()).message());
  return ok();
}

// Puts the blob folder beside the database: "/d/x.db" gives "/d/x.db-blobs". A path ending in a
// slash has no file name, so "/d/" gives "/d/-blobs" inside that folder.
fs::path blobdir_of(const fs::path& dbfile) {
  fs::path name = dbfile.filename();
  name += "-blobs";
  if (dbfile.has_filename()) return dbfile.parent_path() / name;
  return dbfile / name;
}

uint32_t random_id() {
  // One generator per thread, seeded once, so callers on different threads need no lock. The
  // default distribution covers the full range of `uint32_t`, including 0.
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>()(gen);
}

}  // namespace

// ---------------------------------------------------------------- building

ContextBuilder::ContextBuilder(fs::path dbfile) : dbfile_(std::move(dbfile)), id_(random_id()) {}
ContextBuilder& ContextBuilder::with_id(uint32_t id) {
  id_ = id;
  return *this;
}
ContextBuilder& ContextBuilder::with_events(Events events) {
  events_ = std::move(events);
  return *this;
}
ContextBuilder& ContextBuilder::with_stock_strings(StockStrings strings) {
  stock_strings_ = std::make_shared<const StockStrings>(std::move(strings));
  return *this;
}
ContextBuilder& ContextBuilder::with_push_subscriber(PushSubscriber push) {
  push_ = std::move(push);
  return *this;
}
// Passes copies of the collected parts and leaves the builder's own values in place. Stock strings
// and push subscriber fall back to default ones when they were not set.
Result<ContextRef> ContextBuilder::build() {
  return Context::new_closed(dbfile_, id_, events_,
                             stock_strings_ ? *stock_strings_ : StockStrings(),
                             push_ ? *push_ : PushSubscriber());
}
Result<ContextRef> ContextBuilder::open(std::string passphrase) {
  AV_TRY(auto ctx, build());
  AV_CHECK(ctx->open(std::move(passphrase)));
  return ctx;
}

Context::Context(fs::path dbfile, uint32_t id, Events events)
    : Context(std::move(dbfile), id, std::move(events), StockStrings()) {}

// `config_` is built from `sql` and `blobdir_`, so both must be declared before it in the class:
// members are initialised in declaration order, not in the order of this list. `dbfile` is needed
// for two members and is therefore not moved.
Context::Context(fs::path dbfile, uint32_t id, Events events, StockStrings stock_strings,
                 PushSubscriber push)
    : sql(dbfile),
      id_(id),
      blobdir_(blobdir_of(dbfile)),
      config_(sql, blobdir_),
      events_(std::move(events)),
      stock_strings_(std::make_unique<const StockStrings>(std::move(stock_strings))),
      push_(std::move(push)),
      creation_time_(system_time_now()),
      new_msgs_notify_(std::make_unique<async::Notify>()),
      rate_limiter_(std::chrono::seconds(3), 3.0),
      loops_(make_io_loops()),
      server_records_(std::make_unique<ServerRecords>()),
      held_status_updates_(std::make_unique<HeldStatusUpdates>()),
      own_key_state_(std::make_unique<OwnKeyState>()),
      peer_channels_lock_(std::make_unique<async::RwLock>()) {
  new_msgs_notify_->notify_one();  // the first wait for new messages returns at once
}

Context::~Context() {
  // The logging task holds no handle of the context; stop it before the state goes.
  std::unique_ptr<DebugLogging> dl;
  {
    // Just the pointer is taken under the lock. Joining while holding `debug_mu_` could block on a
    // thread that waits for the same mutex, as `emit_event` does.
    std::unique_lock l(debug_mu_);
    dl = std::move(debug_logging_);
  }
  if (dl) dl->stop_and_join();
}

Result<ContextRef> Context::new_closed(fs::path dbfile, uint32_t id, Events events,
                                       StockStrings stock_strings, PushSubscriber push) {
  fs::path blobdir = blobdir_of(dbfile);
  std::error_code ec;
  if (!fs::exists(blobdir, ec)) AV_CHECK(create_private_dir(blobdir));
  // Catches a plain file at that path: it passes the `exists` test above, so no folder is created,
  // and is refused here.
  if (!fs::is_directory(blobdir, ec)) return fail("Blobdir does not exist: " + blobdir.string());
  return std::make_shared<Context>(std::move(dbfile), id, std::move(events),
                                   std::move(stock_strings), std::move(push));
}

Result<ContextRef> Context::new_opened(fs::path dbfile, uint32_t id, Events events,
                                       StockStrings stock_strings) {
  AV_TRY(auto ctx, new_closed(std::move(dbfile), id, std::move(events), std::move(stock_strings),
                              PushSubscriber()));
  AV_CHECK(ctx->open(""));
  return ctx;
}

FileEnv Context::file_env() const {
  FileEnv env;
  env.blobdir = blobdir_;
  // Both callbacks capture `this`, so the returned environment must not outlive the context. The
  // file helpers at the end of the file use it within a single expression.
  env.warn = [this](std::string_view text, const std::source_location& loc) {
    log_warn(*this, text, loc);
  };
  env.deleted_blob_file = [this](std::string_view p) {
    emit_event(event::DeletedBlobFile{std::string(p)});
  };
  return env;
}

void Context::emit_event(EventType typ) const {
  // While this thread writes rows in one transaction, an event about them waits for the
  // commit: whoever hears of a row must be able to read it.
  if (sql.write_transaction_open()) {
    // The deferred call enters this function again, so the debug logger also sees the event after
    // the commit and not before. The closure owns the event, because the caller's value is gone by
    // then.
    sql.defer_to_commit([this, t = std::move(typ)] { emit_event(t); });
    return;
  }
  {
    // The logger gets the event first because the line after this block moves it away. The shared
    // lock lets several threads emit at once while keeping the logger from being removed in
    // between, and it is released before the event goes out.
    std::shared_lock l(debug_mu_);
    if (debug_logging_) debug_logging_->offer(typ);
  }
  events_.emit(Event{id_, std::move(typ)});
}

// First version: no I/O loops to run yet; only the stored state changes.
boost::asio::awaitable<void> Context::start_io() {
  auto configured = config_.is_configured();
  // A failed lookup is treated like an unconfigured account: a warning is logged and the loops are
  // not started.
  if (!configured || !*configured) {
    log_warn(*this, "can not start io on a context that is not configured");
    co_return;
  }
  {
    // The inner block ends the cache writer before the coroutine can suspend at `co_await`.
    ConfigCacheWriter cache(sql);  // every value is read again once I/O runs
    cache.clear();
  }
  co_await loops_->start(*this);
}

boost::asio::awaitable<void> Context::stop_io() {
  co_await loops_->stop(*this);
  // The realtime endpoint goes with the I/O; its close runs on its own, for at most 60
  // seconds, and nobody waits for it.
  auto guard = co_await peer_channels_lock_->write();
  // The member is cleared while the write guard is held, so a second `stop_io` finds nothing and
  // does not close the endpoint twice.
  if (auto endpoint = std::exchange(peer_channels_, nullptr)) {
    // The endpoint is a parameter and not a capture: a coroutine keeps its parameters in its own
    // frame, while captures would vanish with this lambda when `stop_io` returns.
    auto close = [](std::shared_ptr<RealtimeEndpoint> e) -> async::Task<void> {
      co_return co_await async::with_timeout(std::chrono::seconds(60), e->close());
    };
    async::spawn(close(std::move(endpoint)));
  }
}

Result<bool> Context::open(std::string passphrase) {
  AV_CHECK(create_private_dir(sql.dbfile().parent_path()));
  AV_CHECK(create_private_dir(blobdir_));
  // The passphrase is tested before `sql.open`, so a wrong one gives false instead of an error.
  // The folders already exist by then and stay.
  AV_TRY(bool fits, sql.check_passphrase(passphrase));
  if (!fits) return false;
  AV_CHECK(sql.open(*this, std::move(passphrase)));
  return true;
}

void Context::set_migration_error(std::string text) {
  // Writers take the error mutex exclusively and readers share it; the getters return copies, so
  // no caller holds a reference into guarded text.
  std::unique_lock lock(error_mu_);
  migration_error_ = std::move(text);
}
std::optional<std::string> Context::get_migration_error() const {
  std::shared_lock lock(error_mu_);
  return migration_error_;
}
void Context::set_last_error(std::string text) const {
  std::unique_lock lock(error_mu_);
  last_error_ = std::move(text);
}

std::string stock_translated(const Context& ctx, StockMessage id) {
  return stock_translated(ctx.stock_strings(), id);
}

uint32_t log_account_id(const Context& ctx) {
  return ctx.get_id();
}

void emit_log_event(const Context& ctx, LogLevel level, std::string text) {
  switch (level) {
    case LogLevel::Info:
      ctx.emit_event(event::Info{std::move(text)});
      return;
    case LogLevel::Warning:
      ctx.emit_event(event::Warning{std::move(text)});
      return;
    case LogLevel::Error:
      // The text is stored before the event goes out, so a listener that reacts by calling
      // `get_last_error` finds it. It is copied here because the next line moves it.
      ctx.set_last_error(text);
      ctx.emit_event(event::Error{std::move(text)});
      return;
  }
}

void emit_account_event(const Context& ctx, EventType typ) {
  ctx.emit_event(std::move(typ));
}

std::string Context::get_last_error() const {
  std::shared_lock lock(error_mu_);
  return last_error_;
}

// ---------------------------------------------------------------- ongoing process

Result<std::shared_ptr<const OngoingStop>> Context::alloc_ongoing() {
  // The slot goes from Idle to Running here, to StopRequested in `stop_ongoing`, and back to Idle
  // only through `free_ongoing`. A stopped operation therefore still blocks a new one until it has
  // been freed.
  std::lock_guard l(ongoing_mu_);
  if (ongoing_.state != Ongoing::State::Idle)
    return fail("There is already another ongoing process running.");
  ongoing_.state = Ongoing::State::Running;
  ongoing_.token = std::make_shared<OngoingStop>();
  // The operation shares the token with the slot, which is what lets `stop_ongoing` reach it. The
  // const view lets it watch for the stop.
  return std::shared_ptr<const OngoingStop>(ongoing_.token);
}

void Context::stop_ongoing() {
  std::lock_guard l(ongoing_mu_);
  if (ongoing_.state == Ongoing::State::Running) {
    // A count of 1 means that the slot alone still holds the token. The warning does not end the
    // call: the state becomes StopRequested all the same and waits for `free_ongoing`.
    if (ongoing_.token.use_count() <= 1)
      log_warn(*this, "could not cancel ongoing: the operation is gone");
    ongoing_.token->request_stop();
    log_info(*this, "Signaling the ongoing process to stop ASAP.");
    ongoing_.state = Ongoing::State::StopRequested;
    // Kept so that `free_ongoing` can log how long the stop took. A second stop request finds the
    // state no longer Running and leaves this time alone.
    ongoing_.stop_time = system_time_now();
  } else {
    log_info(*this, "No ongoing process to stop.");
  }
}

void Context::free_ongoing() {
  std::lock_guard l(ongoing_mu_);
  if (ongoing_.state == Ongoing::State::StopRequested)
    log_info(*this,
             "Ongoing stopped in " + text::duration(time_elapsed_or_zero(ongoing_.stop_time)));
  // Resets state, token and stop time together, whatever the state was, so the next
  // `alloc_ongoing` succeeds.
  ongoing_ = Ongoing{};
}

int64_t Context::create_smeared_timestamp() {
  return smeared_timestamp_.create(unix_time_now());
}
int64_t Context::create_smeared_timestamps(int64_t n) {
  return smeared_timestamp_.create_n(unix_time_now(), n);
}

// ---------------------------------------------------------------- configuration

Result<const Provider*> Context::get_configured_provider() const {
  AV_TRY(auto id, config_.configured_provider_id());
  // No configured provider is a normal result and gives nullptr, so callers must test the pointer.
  return id ? get_provider_by_id(*id) : nullptr;
}

Result<uint32_t> Context::get_max_smtp_rcpt_to() const {
  AV_TRY(bool brisko, is_brisko());
  AV_TRY(const Provider* p, get_configured_provider());
  // The provider's own limit wins over both defaults. With a provider limit of 20 the result is 20
  // even when `brisko` is true; without one it is 999 or 50.
  if (p && p->max_smtp_rcpt_to) return *p->max_smtp_rcpt_to;
  return brisko ? 999u : 50u;
}

// ---------------------------------------------------------------- writing configuration

Result<void> Context::set_config(Config key, std::optional<std::string_view> value) {
  return set_config_internal(key, value, true);
}

Result<void> Context::set_config_bool(Config key, bool value) {
  return set_config(key, value ? "1" : "0");
}

// The common path for configuration writes; `sync` lets a caller store a value without passing it
// on. Each failing step returns at once, so the events and the sync at the end happen only after
// the value was stored.
Result<void> Context::set_config_internal(Config key, std::optional<std::string_view> value,
                                          bool sync) {
  // Runs before anything is written, so a refused value leaves no trace.
  AV_CHECK(check_bool_config_value(key, value));
  bool do_sync = false;
  if (sync && config_is_synced(key)) {
    AV_TRY(bool configured, config_.is_configured());
    // An account that is not configured yet stores the value but queues nothing for other devices.
    do_sync = configured;
  }
  std::optional<std::string> synced;  // the value other devices get
  switch (key) {
    case Config::Selfavatar: {
      AV_TRY(synced, store_selfavatar(value, do_sync));
      break;
    }
    // Leaves `synced` empty, so the address is not queued for other devices by the code below.
    case Config::ConfiguredAddr:
      if (!value) return fail("Cannot unset configured_addr");
      AV_CHECK(set_configured_addr(*value));
      break;
    default: {
      AV_TRY(auto stored, config_.set(key, value));
      synced = std::move(stored);
      // Wakes the task after the new value is stored, so that it does not work on with the old
      // one.
      if (key == Config::DeleteDeviceAfter) loops_->interrupt_ephemeral_task();
      break;
    }
  }
  if (config_changes_account_item(key)) emit_event(event::AccountsItemChanged{});
  // Depends on the key alone: the event is also emitted when `sync` is false or the account is
  // unconfigured. The queueing below needs `do_sync` and a value as well.
  if (config_is_synced(key)) emit_event(event::ConfigSynced{key});
  if (do_sync && synced) queue_config_sync(key, std::move(*synced));
  return ok();
}

std::optional<MsgId> Context::debug_logging() const {
  // The id is copied out under the lock, so the caller does not depend on the logger staying
  // alive.
  std::shared_lock l(debug_mu_);
  if (!debug_logging_) return std::nullopt;
  return debug_logging_->msg_id();
}

Result<fs::path> get_abs_path(const Context& ctx, const fs::path& path) {
  return resolve_blobdir_path(ctx.get_blobdir(), path);
}

Result<void> delete_file(const Context& ctx, const fs::path& path) {
  // The FileEnv overload does the work; this one supplies the account's blob folder, log and
  // events.
  return delete_file(ctx.file_env(), path);
}
Result<std::vector<uint8_t>> read_file(const Context& ctx, const fs::path& path) {
  return read_file(ctx.file_env(), path);
}
Result<void> write_file(const Context& ctx, const fs::path& path, std::span<const uint8_t> bytes) {
  return write_file(ctx.file_env(), path, bytes);
}
Result<uint64_t> get_filebytes(const Context& ctx, const fs::path& path) {
  return get_filebytes(ctx.file_env(), path);
}

}  // namespace avelin
