/*
 * Manages a folder of accounts: the configuration lists the entries, and `contexts_` holds an open
 * context for each one loaded. Opening goes through `open_context` and `open_database`, which also
 * settles whether a database is opened plain, opened with its stored key or converted. Adding,
 * importing and removing touch the disk, the key store and the configuration in a fixed order and
 * undo earlier steps when a later one fails. The background fetch works on a snapshot of the
 * contexts and shares only its stop slot with the manager. `SharedAccounts` puts the whole manager
 * behind a read-write lock.
 */
#include "accounts/accounts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "async/channel.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "log/log.hpp"
#include "scheduler/scheduler.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

std::error_code plain_rename(const fs::path& from, const fs::path& to) {
  // The generic category lets `move_path` compare the errno value with
  // `std::errc::cross_device_link`.
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

// Fills in the operations left empty, so the rest of the code can call them without testing.
// `lock_sleep` is passed on as given.
AccountsFileOps with_defaults(AccountsFileOps ops) {
  if (!ops.rename) ops.rename = plain_rename;
  if (!ops.sleep) ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!ops.create_dir) ops.create_dir = create_accounts_dir;
  if (!ops.remove_all)
    ops.remove_all = [](const fs::path& dir) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      return ec;
    };
  return ops;
}

// Appends to the file name itself, with no separator: "a.db" and "-wal" give "a.db-wal".
fs::path with_suffix(const fs::path& file, std::string_view suffix) {
  fs::path p = file;
  p += std::string(suffix);
  return p;
}

// Copies a file or folder tree and syncs every copied file and folder to disk.
Result<void> copy_synced(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_directory(from, ec)) {
    fs::create_directory(to, from, ec);
    if (ec) return fail("cannot create " + to.string() + ": " + ec.message());
    for (const auto& entry : fs::directory_iterator(from, ec))
      AV_CHECK(copy_synced(entry.path(), to / entry.path().filename()));
    if (ec) return fail("cannot list " + from.string() + ": " + ec.message());
    // The folder is synced after its entries, so the names created in it reach the disk too.
    return sync_to_disk(to, true);
  }
  // An existing target is an error here, never overwritten.
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) return fail("cannot copy " + from.string() + " to " + to.string() + ": " + ec.message());
  fs::permissions(to, fs::status(from).permissions(), ec);
  return sync_to_disk(to, false);
}

async::Task<void> background_fetch_of_account(ContextRef ctx) {
  return avelin::background_fetch(std::move(ctx));
}

// A manager's own info line: the process log and an Info event with account id 0.
void info_line(const Events& events, std::string text) {
  // Logged first, because the event takes the text over.
  plog::info(text);
  events.emit(Event{0, event::Info{std::move(text)}});
}

// Logs an account's failure instead of passing it on, so the other accounts' fetches go on.
boost::asio::awaitable<void> fetch_one(ContextRef ctx, AccountFetch fetch) {
  auto aw = fetch(ctx);
  Result<void> r = co_await std::move(aw);
  if (!r) log_warn(*ctx, r.error().to_string());
}

}  // namespace

Result<void> move_path(const fs::path& from, const fs::path& to, const AccountsFileOps& ops) {
  std::error_code ec = ops.rename(from, to);
  if (!ec) return ok();
  // Only a rename between file systems is worth a copy; any other error goes straight back to the
  // caller.
  if (ec != std::errc::cross_device_link)
    return fail("cannot move " + from.string() + " to " + to.string() + ": " + ec.message());
  // Another file system: the original goes only once the copy is safely on disk.
  if (auto r = copy_synced(from, to); !r) {
    std::error_code ignore;
    // Takes away a half-made copy; the original has not been touched at this point.
    fs::remove_all(to, ignore);
    return r;
  }
  // The new name must be on disk before the original goes, or a crash could leave neither.
  AV_CHECK(sync_to_disk(to.parent_path(), true));
  fs::remove_all(from, ec);
  if (ec) return fail("cannot remove " + from.string() + " after copying it: " + ec.message());
  return ok();
}

// The stop signal of the running background fetch. `generation` tells fetches apart, so
// that a fetch ending late never clears the slot of a newer one.
struct Accounts::FetchSlot {
  std::mutex mu;
  std::optional<async::Oneshot<bool>::Sender> sender;
  uint64_t generation = 0;
};

Accounts::Accounts(fs::path dir, AccountsConfig config, AccountsFileOps ops,
                   std::shared_ptr<DatabaseKeyStore> keys)
    : dir_(std::move(dir)),
      config_(std::move(config)),
      ops_(std::move(ops)),
      keys_(std::move(keys)),
      fetch_slot_(std::make_shared<FetchSlot>()),
      fetch_(background_fetch_of_account) {}

Result<Accounts> Accounts::create_or_open(const fs::path& dir, bool writable, AccountsFileOps ops,
                                          std::shared_ptr<DatabaseKeyStore> keys) {
  std::error_code ec;
  // Only a missing folder is set up here. An existing folder without its configuration file is
  // reported as an error by `open`.
  if (writable && !fs::exists(dir, ec)) {
    AV_CHECK(context(create_accounts_dir(dir), "failed to create folder"));
    // This configuration object is destroyed at the end of the block, before `open` reads the file
    // with one of its own.
    AV_TRY(auto cfg, AccountsConfig::create(dir / "accounts.toml", true, ops.lock_sleep));
    AV_CHECK(cfg.write());
  }
  return open(dir, writable, std::move(ops), std::move(keys));
}

Result<Accounts> Accounts::open(const fs::path& dir, bool writable, AccountsFileOps ops,
                                std::shared_ptr<DatabaseKeyStore> keys) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return fail("directory does not exist");
  fs::path file = dir / "accounts.toml";
  if (!fs::exists(file, ec)) return fail(text::quoted(file.string()) + " does not exist");
  // `lock_sleep` is read before `ops` is moved from on the next line.
  AV_TRY(auto cfg, AccountsConfig::from_file(file, writable, ops.lock_sleep));
  Accounts accounts(dir, std::move(cfg), with_defaults(std::move(ops)), std::move(keys));
  AV_CHECK(context(accounts.load_accounts(), "failed to load accounts"));
  return accounts;
}

Result<ContextRef> Accounts::open_context(const AccountConfig& entry) {
  fs::path db = account_db_path(dir_, entry);
  AV_TRY(auto ctx, ContextBuilder(db)
                       .with_id(entry.id)
                       .with_events(events_)
                       .with_stock_strings(stockstrings_)
                       .with_push_subscriber(push_)
                       .build());
  // The builder's context is handed out only once its database is open; on failure it is dropped
  // here.
  AV_CHECK(open_database(*ctx, entry));
  return ctx;
}

namespace {

// The label of an account's key item: its address once it has one.
std::string key_label(const Context& ctx) {
  // A read error, a missing address and an empty one all give the placeholder label.
  auto addr = ctx.get_config(Config::ConfiguredAddr);
  if (addr && *addr && !(*addr)->empty()) return **addr;
  return "Avelin account (not configured yet)";
}

// The address may have come since the item was stored.
void relabel_key(const Context& ctx, DatabaseKeyStore& keys, const std::string& account,
                 const DatabaseKeyStore::Item& item, const std::string& label) {
  // Spares a write to the key store when nothing changed. A failed relabelling is only logged, as
  // the key itself is still stored.
  if (label == item.label) return;
  if (auto r = keys.store(account, label, item.key); !r)
    log_warn(ctx, "cannot relabel the database key: " + r.error().to_string());
}

Error missing_key(const AccountConfig& entry, std::string_view why) {
  return Error("the database of account " + std::to_string(entry.id) + " (" +
               entry.dir.string() + ") is encrypted and cannot be opened: " + std::string(why));
}

}  // namespace

// Decides by two facts, whether the store has a key and whether the file is plain. A fitting key
// opens the database at once. A plain file is converted with the stored key or a new one, and a
// missing or empty file is created encrypted. An encrypted file without a fitting key is an error.
// With no key store at hand, only a plain open is tried.
Result<void> Accounts::open_database(Context& ctx, const AccountConfig& entry) {
  const fs::path db = ctx.sql.dbfile();
  // A conversion that a crash cut short left its copy; the plain database is still whole.
  std::error_code ec;
  fs::remove(encrypting_path(db), ec);
  auto open_plain = [&](std::string_view why) -> Result<void> {
    // An empty passphrase opens only an unencrypted database; false means the file needs a key,
    // unlike an error, which is passed on.
    AV_TRY(bool opened, ctx.open(""));
    if (!opened) return std::unexpected(missing_key(entry, why));
    return ok();
  };
  // Where the key cannot be had or kept (a keyring left locked), a plain database opens as
  // it is; the next opening tries again.
  auto stay_plain = [&](const std::string& why) -> Result<void> {
    AV_CHECK(open_plain(why));
    log_warn(ctx, "The database stays unencrypted for now: " + why);
    return ok();
  };
  if (!keys_ || !keys_->available())
    return open_plain("its key is kept in the Secret Service, and none answers");
  const std::string account = uuid_text(entry.uuid);
  auto found = keys_->lookup(account);
  if (!found)
    return stay_plain("its key cannot be read from the Secret Service: " + found.error().to_string());
  std::optional<DatabaseKeyStore::Item> item = std::move(*found);
  if (item) {
    AV_TRY(bool opened, ctx.open(item->key));
    if (opened) {
      relabel_key(ctx, *keys_, account, *item, key_label(ctx));
      return ok();
    }
    // Either a conversion stopped after storing its key (the file is still plain) or the
    // key is not this database's.
    AV_TRY(bool plain, ctx.sql.check_passphrase(""));
    if (!plain)
      return std::unexpected(missing_key(entry, "its key in the Secret Service does not fit"));
  }
  std::string key;
  if (item) {
    // A stored key is used again, so a conversion that was cut short ends with the key already in
    // the store.
    key = item->key;
  } else {
    AV_TRY(key, new_database_key());
  }
  std::error_code size_ec;
  // An empty file counts as fresh: it has nothing to convert and can take the key from its first
  // opening.
  const bool fresh = !fs::exists(db, size_ec) || fs::file_size(db, size_ec) == 0;
  std::string label = "Avelin account (not configured yet)";
  if (!fresh) {
    // Opened plain once, so that the item carries its address and the copy the current schema.
    AV_TRY(bool opened, ctx.open(""));
    if (!opened)
      return std::unexpected(missing_key(entry, "the Secret Service holds no key for it"));
    label = key_label(ctx);
    // Closed before the conversion, which replaces the file under the same path.
    ctx.sql.close();
  }
  // The key is stored before the database depends on it: a crash in between leaves a plain
  // database and a key that the next opening uses.
  if (!item)
    if (auto stored = keys_->store(account, label, key); !stored)
      return stay_plain("its key cannot be stored in the Secret Service: " + stored.error().to_string());
  // Runs only after the key is in the store. The reverse order could leave an encrypted file whose
  // key was lost in a crash.
  if (!fresh) AV_CHECK(encrypt_database_in_place(db, key));
  AV_TRY(bool opened, ctx.open(key));
  if (!opened) return std::unexpected(missing_key(entry, "its new key does not fit"));
  if (item) relabel_key(ctx, *keys_, account, *item, label);
  if (!fresh) log_info(ctx, "The database is now encrypted with its key in the Secret Service.");
  return ok();
}

void Accounts::refresh_key_labels() const {
  if (!keys_ || !keys_->available()) return;
  for (const auto& entry : config_.accounts()) {
    auto it = contexts_.find(entry.id);
    // Touches only accounts that are loaded and whose database reports itself encrypted; the
    // others have no key in use to label.
    if (it == contexts_.end() || it->second->sql.is_encrypted() != true) continue;
    const std::string account = uuid_text(entry.uuid);
    // A failed lookup is passed over, since a label is no reason to fail.
    auto item = keys_->lookup(account);
    if (item && *item) relabel_key(*it->second, *keys_, account, **item, key_label(*it->second));
  }
}

Result<void> Accounts::load_accounts() {
  // The first account that fails to open ends the loading, and `open` then returns the error
  // instead of a manager with some accounts absent.
  for (const auto& entry : config_.accounts()) {
    auto ctx = open_context(entry);
    if (!ctx)
      return std::unexpected(std::move(ctx.error())
                                 .context("failed to open account from file " +
                                          text::quoted(account_db_path(dir_, entry))));
    contexts_[entry.id] = *ctx;
  }
  return ok();
}

// Repeats a failing operation up to 61 times with a second between tries, so a lasting failure
// comes back after about 60 seconds with the last error. The sleep goes through `ops_`, so it can
// be replaced. The operation must bear being run again.
Result<void> Accounts::try_many_times(const std::function<Result<void>()>& op) const {
  for (int i = 1;; ++i) {
    auto r = op();
    if (r || i >= 61) return r;
    ops_.sleep(std::chrono::seconds(1));
  }
}

void Accounts::emit_event(EventType typ) const {
  events_.emit(Event{0, std::move(typ)});
}

Result<uint32_t> Accounts::add_account() {
  // Read before `new_account`, because the failure path below has to restore this selection.
  auto old_selected = config_.get_selected_account();
  AV_TRY(auto entry, config_.new_account());
  fs::path folder = dir_ / entry.dir;
  auto opened = [&]() -> Result<ContextRef> {
    AV_CHECK(context(ops_.create_dir(folder), "failed to create dir"));
    return open_context(entry);
  }();
  if (!opened) {
    // No entry without a context, and the selection as the user left it.
    (void)ops_.remove_all(folder);
    if (keys_ && keys_->available()) (void)keys_->remove(uuid_text(entry.uuid));
    Error err = std::move(opened.error());
    if (auto r = config_.remove_account(entry.id); !r)
      return std::unexpected(std::move(r.error()).context("failed to remove the new account after: " + err.to_string()));
    // After the entry is removed the earlier account is selected again; with none selected before,
    // there is nothing to restore.
    if (old_selected) {
      if (auto r = config_.select_account(*old_selected); !r)
        return std::unexpected(std::move(r.error()).context("failed to select the account again after: " + err.to_string()));
    }
    return std::unexpected(std::move(err));
  }
  contexts_[entry.id] = std::move(*opened);
  emit_event(event::AccountsChanged{});
  return entry.id;
}

Result<uint32_t> Accounts::migrate_account(const fs::path& dbfile) {
  // Blobs and write-ahead log are found by name beside the database: for "old.db" they are
  // "old.db-blobs" and "old.db-wal". The blob folder must exist, while the log is optional.
  fs::path blobdir = with_suffix(dbfile, "-blobs");
  fs::path walfile = with_suffix(dbfile, "-wal");
  std::error_code ec;
  if (!fs::exists(dbfile, ec)) return fail("no database found: " + dbfile.string());
  if (!fs::exists(blobdir, ec)) return fail("no blobdir found: " + blobdir.string());
  auto old_selected = config_.get_selected_account();
  auto entry = config_.new_account();
  if (!entry)
    return std::unexpected(std::move(entry.error()).context("failed to create new account"));

  fs::path folder = dir_ / entry->dir;
  fs::path new_db = account_db_path(dir_, *entry);
  // Pairs of old and new path, added only after a move has succeeded, so the failure path knows
  // what to move back.
  std::vector<std::pair<fs::path, fs::path>> moved;
  auto move_in = [&]() -> Result<void> {
    AV_CHECK(context(create_accounts_dir(folder), "failed to create dir"));
    AV_CHECK(context(try_many_times([&] { return move_path(dbfile, new_db, ops_); }),
                     "failed to rename dbfile"));
    moved.emplace_back(dbfile, new_db);
    fs::path new_blobdir = with_suffix(new_db, "-blobs");
    AV_CHECK(context(try_many_times([&] { return move_path(blobdir, new_blobdir, ops_); }),
                     "failed to rename blobdir"));
    moved.emplace_back(blobdir, new_blobdir);
    // The log can hold committed data that is not yet in the database file, so it has to move
    // along with it.
    if (fs::exists(walfile, ec)) {
      fs::path new_wal = with_suffix(new_db, "-wal");
      AV_CHECK(context(move_path(walfile, new_wal, ops_), "failed to rename walfile"));
      moved.emplace_back(walfile, new_wal);
    }
    return ok();
  };

  if (auto r = move_in(); !r) {
    // Put back what was moved already, so that the user's data stays where it was.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      auto back = try_many_times([&] { return move_path(it->second, it->first, ops_); });
      if (!back)
        return std::unexpected(
            std::move(back.error())
                .context("failed to move " + it->second.string() + " back after a failed import"));
    }
    // Reached only when everything in `moved` is back in its old place.
    auto removed = try_many_times([&]() -> Result<void> {
      std::error_code rec;
      fs::remove_all(folder, rec);
      if (rec) return fail(rec.message());
      return ok();
    });
    if (!removed) return fail("failed to remove account data");
    AV_CHECK(config_.remove_account(entry->id));
    if (old_selected) AV_CHECK(select_account(*old_selected));
    return std::unexpected(std::move(r.error()));
  }

  // The context is created closed, after the files have arrived; `open_database` then opens it and
  // may encrypt the imported database.
  AV_TRY(auto ctx, Context::new_closed(new_db, entry->id, events_, stockstrings_, PushSubscriber()));
  AV_CHECK(open_database(*ctx, *entry));
  contexts_[entry->id] = std::move(ctx);
  return entry->id;
}

async::Task<void> Accounts::remove_account(uint32_t id) {
  auto it = contexts_.find(id);
  if (it == contexts_.end()) co_return fail("no account with id " + std::to_string(id));
  // Taken out of the map before the first suspension, so the account can no longer be looked up
  // while it shuts down.
  ContextRef ctx = std::move(it->second);
  contexts_.erase(it);
  co_await ctx->stop_io();
  // Closed explicitly, since others may still hold the context and dropping this reference alone
  // would leave the files open.
  ctx->sql.close();
  ctx.reset();
  if (auto entry = config_.get_account(id)) {
    fs::path folder = dir_ / entry->dir;
    // The files go first, then the key, then the entry. While the files may remain, the key is
    // still needed to open them again, as the failure path does.
    auto removed = try_many_times([&]() -> Result<void> {
      std::error_code ec = ops_.remove_all(folder);
      if (ec) return fail(ec.message());
      return ok();
    });
    if (!removed) {
      Error err = std::move(removed.error()).context("failed to remove account data");
      // The account stays listed, so it must stay usable: open it again.
      auto again = open_context(*entry);
      if (!again)
        co_return std::unexpected(std::move(again.error()).context("failed to open the account again after: " + err.to_string()));
      contexts_[id] = std::move(*again);
      co_return std::unexpected(std::move(err));
    }
  }
  // A key that cannot be removed is only logged; the removal of the account goes on.
  if (auto entry = config_.get_account(id); entry && keys_ && keys_->available())
    if (auto r = keys_->remove(uuid_text(entry->uuid)); !r)
      plog::warn("cannot remove the database key of account " + std::to_string(id) + ": " +
                 r.error().to_string());
  AV_CO_CHECK(config_.remove_account(id));
  emit_event(event::AccountsChanged{});
  co_return ok();
}

Result<void> Accounts::select_account(uint32_t id) {
  return config_.select_account(id);
}

std::optional<uint32_t> Accounts::get_selected_account_id() const {
  return config_.get_selected_account();
}

ContextRef Accounts::get_account(uint32_t id) const {
  auto it = contexts_.find(id);
  return it == contexts_.end() ? nullptr : it->second;
}

// Lists the loaded accounts in the configured order, then the rest by ascending id. With 1, 2 and
// 3 loaded and the order 3, 9, 3 the result is 3, 1, 2: erasing from `left` skips both unknown ids
// and repeats.
std::vector<uint32_t> Accounts::get_all() const {
  std::set<uint32_t> left;
  for (const auto& [id, _] : contexts_)
    left.insert(id);
  std::vector<uint32_t> out;
  for (uint32_t id : config_.accounts_order())
    if (left.erase(id)) out.push_back(id);
  out.insert(out.end(), left.begin(), left.end());
  return out;
}

Result<void> Accounts::set_accounts_order(const std::vector<uint32_t>& order) {
  // Ids that are not loaded are dropped and loaded ones not named are appended, so a partial order
  // loses no account: with 1 and 2 loaded, the order 2, 9 is stored as 2, 1.
  std::vector<uint32_t> kept;
  for (uint32_t id : order)
    if (contexts_.contains(id)) kept.push_back(id);
  for (const auto& [id, _] : contexts_)
    if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
  config_.set_accounts_order(std::move(kept));
  // Written before the event, so listeners hear only of an order that was saved.
  AV_CHECK(config_.write());
  emit_event(event::AccountsChanged{});
  return ok();
}

boost::asio::awaitable<void> Accounts::start_io() {
  // Goes through the accounts one after another. The loop holds its place in the map across each
  // suspension, so no account may be added or removed until it ends.
  for (const auto& [id, ctx] : contexts_)
    co_await ctx->start_io();
}

boost::asio::awaitable<void> Accounts::stop_io(std::source_location loc) {
  // Runs when the coroutine is first awaited; `loc` was fixed at the call, so the line names the
  // caller.
  std::string line = plog::location_prefix(loc) + "Stopping IO for all accounts.";
  plog::write(plog::Level::Info, plog::target_of(loc), line, 0);
  emit_event(event::Info{std::move(line)});
  for (const auto& [id, ctx] : contexts_)
    co_await ctx->stop_io();
}

boost::asio::awaitable<void> Accounts::maybe_network() {
  for (const auto& [id, ctx] : contexts_)
    co_await ctx->scheduler().maybe_network();
}

// Starts a task for every account at once and then waits for them in turn, so the total time is
// about that of the slowest. It uses only its own copies of the arguments and no manager.
boost::asio::awaitable<void> Accounts::background_fetch_all(std::vector<ContextRef> contexts,
                                                            Events events, AccountFetch fetch) {
  std::string n = std::to_string(contexts.size());
  info_line(events, "Starting background fetch for " + n + " accounts.");
  std::vector<async::TaskHandle<void>> tasks;
  // Dropping the fetch (a stop or the deadline) cancels the accounts still fetching.
  struct AbortLeft {
    std::vector<async::TaskHandle<void>>& tasks;
    ~AbortLeft() {
      for (const auto& t : tasks)
        t.abort();
    }
  } abort_left{tasks};
  for (const auto& ctx : contexts) {
    auto one = fetch_one(ctx, fetch);
    tasks.push_back(async::spawn(std::move(one)));
  }
  // Waiting in order loses nothing, as a task that ended earlier has its result ready. The results
  // are ignored because `fetch_one` has logged any failure.
  for (const auto& t : tasks) {
    auto joined = t.join();
    (void)co_await std::move(joined);
  }
  info_line(events, "Finished background fetch for " + n + " accounts.");
}

namespace {

boost::asio::awaitable<std::variant<std::monostate, Result<bool>>> fetch_or_stop(
    std::vector<ContextRef> contexts, Events events, AccountFetch fetch,
    async::Oneshot<bool>::Receiver stop) {
  auto all =
      Accounts::background_fetch_all(std::move(contexts), std::move(events), std::move(fetch));
  auto stopped = stop.receive();
  // Whichever ends first decides. When the stop signal wins, the fetch is dropped, and its guard
  // aborts the accounts still running.
  co_return co_await async::race(std::move(all), std::move(stopped));
}

// Empties the stop slot when the fetch ends (or is dropped unrun), unless a newer fetch
// holds it by then.
class SlotRelease {
 public:
  explicit SlotRelease(std::function<void()> release) : release_(std::move(release)) {}
  // The source is emptied explicitly, as a moved-from `std::function` may still hold its target
  // and the slot would be released twice.
  SlotRelease(SlotRelease&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  SlotRelease(const SlotRelease&) = delete;
  ~SlotRelease() {
    if (release_) release_();
  }

 private:
  std::function<void()> release_;
};

boost::asio::awaitable<void> nothing() {
  co_return;
}

boost::asio::awaitable<void> run_background_fetch(std::vector<ContextRef> contexts, Events events,
                                                  AccountFetch fetch, SlotRelease release,
                                                  async::Oneshot<bool>::Receiver stop,
                                                  std::chrono::milliseconds timeout) {
  // A timeout too large to add to the current time means no deadline.
  auto room = std::chrono::steady_clock::time_point::max() - std::chrono::steady_clock::now();
  bool bounded = timeout <= std::chrono::duration_cast<std::chrono::milliseconds>(room);
  auto both = fetch_or_stop(std::move(contexts), events, std::move(fetch), std::move(stop));
  if (bounded) {
    auto limited = async::with_timeout(timeout, std::move(both));
    auto r = co_await std::move(limited);
    // Only the deadline brings a warning; a stop and a normal end pass silently to the common
    // finish.
    if (!r && r.error().is(async::AsyncError::Timeout)) {
      std::string text = "Background fetch timed out.";
      plog::warn(text);
      events.emit(Event{0, event::Warning{std::move(text)}});
    }
  } else {
    (void)co_await std::move(both);
  }
  // Sent after a normal end, a stop and a timeout alike, so a listener can wait for this one
  // event. The slot is released right after it, not only when the coroutine frame is destroyed.
  events.emit(Event{0, event::AccountsBackgroundFetchDone{}});
  { SlotRelease now = std::move(release); }
}

}  // namespace

// Not a coroutine: the snapshot and the slot are taken at the call, so the manager need not
// outlive the returned fetch.
boost::asio::awaitable<void> Accounts::background_fetch(std::chrono::milliseconds timeout) {
  std::vector<ContextRef> snapshot;
  for (const auto& [id, ctx] : contexts_)
    snapshot.push_back(ctx);
  auto [tx, rx] = async::Oneshot<bool>::make();
  // The closure below holds the slot by its own shared pointer, so releasing works after the
  // manager is gone.
  auto slot = fetch_slot_;
  uint64_t generation;
  {
    std::lock_guard lk(slot->mu);
    // The caller gets a coroutine that ends at once and sends no events, not even the one for a
    // finished fetch.
    if (slot->sender) return nothing();  // another fetch runs
    slot->sender.emplace(std::move(tx));
    generation = ++slot->generation;
  }
  // Made before the coroutine and moved into it, so dropping the returned fetch without running it
  // also frees the slot.
  SlotRelease release([slot, generation] {
    std::lock_guard lk(slot->mu);
    // A stop empties the slot early, so fetch 2 may start while fetch 1 is still ending. Fetch 1
    // then sees generation 2, not its own 1, and leaves the newer sender alone.
    if (slot->generation == generation) slot->sender.reset();
  });
  return run_background_fetch(std::move(snapshot), events_, fetch_, std::move(release),
                              std::move(rx), timeout);
}

void Accounts::stop_background_fetch() {
  std::optional<async::Oneshot<bool>::Sender> tx;
  {
    std::lock_guard lk(fetch_slot_->mu);
    // Taking the sender out makes a second stop do nothing and lets a new fetch start.
    tx = std::exchange(fetch_slot_->sender, std::nullopt);
  }
  // Sent after the mutex is released, so whatever the signal sets off can take it, as the release
  // of the slot does.
  if (tx) (void)tx->send(true);
}

boost::asio::awaitable<SharedAccounts::Access<const Accounts>> SharedAccounts::read() {
  auto guard = co_await lock_.read();
  // The guard moves into the returned access object, so the lock is held as long as the caller
  // keeps that object.
  co_return Access<const Accounts>(std::move(guard), accounts_);
}

boost::asio::awaitable<SharedAccounts::Access<Accounts>> SharedAccounts::write() {
  // Waits for exclusive access; the object returned allows changes, where the one from `read`
  // gives only a const manager.
  auto guard = co_await lock_.write();
  co_return Access<Accounts>(std::move(guard), accounts_);
}

}  // namespace avelin
