// The database handle of one account and the query helpers: the only road by which the
// core runs SQL on an account's database. Every value is a bound parameter; connections are
// lent only to synchronous functions, for the length of one call.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "sql/pool/connection.hpp"
#include "sql/pool/pool.hpp"
#include "sql/pool/sync.hpp"

namespace avelin {

class Context;

// The accounts directory joined with the account's folder and "av.db".
std::filesystem::path account_db_path(const std::filesystem::path& accounts_dir,
                                      std::string_view folder);

class Sql;

// The configuration cache's write side, for code that writes `config` rows with statements
// of its own and makes the cache agree afterwards.
class ConfigCacheWriter {
 public:
  ConfigCacheWriter(Sql& sql);
  ~ConfigCacheWriter();
  ConfigCacheWriter(const ConfigCacheWriter&) = delete;
  ConfigCacheWriter& operator=(const ConfigCacheWriter&) = delete;
  // Inside `with_whole_transaction`, both do nothing: the cache is emptied at its end.
  void set(const std::string& key, std::optional<std::string> value);
  void clear();

 private:
  Sql& sql_;
  bool held_;  // the cache's lock; not taken inside `with_whole_transaction`
};

// The read side of the pool slot, held for as long as this lives.
class PoolSlotReader {
 public:
  explicit PoolSlotReader(const Sql& sql);
  ~PoolSlotReader();
  PoolSlotReader(const PoolSlotReader&) = delete;
  PoolSlotReader& operator=(const PoolSlotReader&) = delete;
  // The pool, or none when the database is closed.
  const Pool* pool() const;

 private:
  const Sql& sql_;
};

class Sql {
 public:
  explicit Sql(std::filesystem::path dbfile);
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  const std::filesystem::path& dbfile() const { return dbfile_; }
  bool is_open() const;
  std::optional<bool> is_encrypted() const;

  // True when the file opens with the passphrase.
  Result<bool> check_passphrase(std::string passphrase);
  // Creates the pool, runs the migrations and restores state.
  Result<void> open(Context& ctx, std::string passphrase);
  void close();

  // Threads waiting now, so that tests can see a wait begin: for a connection, for the
  // write lock, and for the pool slot itself (as a close does while calls are in progress).
  struct Waiters {
    size_t connection = 0, write_lock = 0, slot = 0;
  };
  Waiters waiters() const;

  static Result<Pool> new_pool(const std::filesystem::path& dbfile, std::string passphrase);

  // Runs `f()` with the reads it makes through this handle on this thread sharing one read
  // transaction, where each would otherwise begin and end its own. A read sees no older
  // state than it would alone: once a write has ended (on any thread) since the
  // transaction began, the next read begins a new one. `f` is a plain function: it must not
  // suspend or run other tasks on this thread, which would read in the same transaction.
  // Without a free reader to spare, the reads run one by one as usual.
  template <async::plain_function F>
  auto with_shared_read(F&& f) const -> std::invoke_result_t<F&> {
    for (const SharedRead* s = shared_reads_; s; s = s->outer)
      if (s->sql == this) return f();  // joins the enclosing one
    SharedRead scope(*this);
    return f();
  }

  // Runs `f()` with every statement it makes through this handle on this thread, reads and
  // writes, on the writer in one transaction, committed when `f` returns, also when it fails
  // (what it wrote stays, as it would have statement by statement). Nested transactions
  // become savepoints. Work handed to `defer_to_commit` meanwhile (the events about the new
  // rows) runs after the commit: whoever hears of a row must be able to read it. A write to
  // a table in `Pool::watched_tables` is committed at once, as the caches over them read
  // committed rows only, and so is all written so far before a wait for the configuration
  // cache, whose holder may wait for the writer. Should SQLite roll the transaction back on
  // an error (or the commit fail), every later statement in `f` fails, and so does the call. `f` is a plain function: it must not
  // suspend or run other tasks on this thread; other threads' writes wait for it. Inside
  // `with_shared_read`, `f` runs in that read transaction and writes as usual.
  template <async::plain_function F>
  auto with_write_transaction(F&& f) -> std::invoke_result_t<F&> {
    for (const SharedRead* s = shared_reads_; s; s = s->outer)
      if (s->sql == this) return f();  // joins the enclosing one
    SharedRead scope(*this, true);
    auto r = f();
    scope.end();
    // Even where `f` went on past a failed statement, what it wrote is lost: never success.
    if (r && scope.rolled_back) return fail("the transaction was rolled back after an error");
    return r;
  }
  // Runs `f()` as `with_write_transaction` does, but as one transaction that nothing ends
  // early: writes to the watched tables and waits for the configuration cache commit
  // nothing, and the transaction commits when `f` succeeds and rolls back all `f` wrote when
  // it fails. This thread leaves the configuration cache alone meanwhile (its reads of
  // `config` go to the transaction), and the cache is emptied once the transaction has
  // ended, so that it never keeps a value that could still be rolled back. What is handed
  // to `defer_to_commit` runs once it has ended either way (log lines among it). For work
  // nobody is to see half done, such as creating a new database; other threads' writes wait
  // for all of it. Inside another scope of this handle, joins that one.
  template <async::plain_function F>
  auto with_whole_transaction(F&& f) -> std::invoke_result_t<F&> {
    for (const SharedRead* s = shared_reads_; s; s = s->outer)
      if (s->sql == this) return f();  // joins the enclosing one
    SharedRead scope(*this, true, true);
    auto r = f();
    scope.commit = bool(r);
    scope.end();
    if (r && scope.rolled_back) return fail("the transaction was rolled back after an error");
    return r;
  }
  // True while the transaction of `with_write_transaction` on this thread is open.
  bool write_transaction_open() const { return open_write_scope() != nullptr; }
  // Keeps `f` until that transaction commits; runs it now when none is open.
  template <async::plain_function F>
  void defer_to_commit(F&& f) const {
    if (SharedRead* s = open_write_scope())
      s->deferred.emplace_back(std::forward<F>(f));
    else
      f();
  }

  // Inside this thread's write transaction, the writer's `Connection::kept_reads_version`:
  // a read of those of the kept tables (`Pool::Kept`) made with it gives the same rows
  // for as long as it stays the same (see `KeptReads`). None elsewhere.
  std::optional<uint64_t> kept_reads_version(uint32_t tables) const {
    SharedRead* s = open_write_scope();
    if (!s || s->epoch_at_begin != epoch_.load(std::memory_order_acquire)) return std::nullopt;
    return (*s->conn)->kept_reads_version(tables);
  }

  // Changes whenever the `config` or `transports` table may have changed: after each write
  // to them has ended, and when the database is opened, closed or replaced. Read it before
  // reading what a cache keeps, and keep the value with it.
  struct TablesVersion {
    uint64_t epoch = 0, writes = 0;
    bool operator==(const TablesVersion&) const = default;
  };
  TablesVersion settings_version() const;

  // --- query helpers ---------------------------------------------------------------------
  // Reading needs only a const handle; anything that may write needs a mutable one.
  template <class F>
  auto call(bool read_only, F&& f) -> std::invoke_result_t<F&, Connection&> {
    return lend(read_only, f);
  }
  template <class F>
  auto call_read(F&& f) const {
    return lend(true, f);
  }
  template <class F>
  auto call_write(F&& f) {
    return lend(false, f);
  }

  Result<size_t> execute(std::string_view sql, SqlValues values = {});
  // The row id of the inserted row, or none when the statement inserted nothing.
  Result<std::optional<int64_t>> insert(std::string_view sql, SqlValues values = {});

  template <class F, class C>
  auto query_map(std::string_view sql, SqlValues values, F&& f, C&& consumer) const {
    using Ret = std::invoke_result_t<C&, MappedRows<std::remove_reference_t<F>>&>;
    return call_read([&](Connection& c) -> Ret { return c.query_map(sql, values, f, consumer); });
  }
  // Row values into a collection, by `add(collection, value)`; the first error ends it.
  template <class Coll, class F, class Add>
  Result<Coll> query_collect(std::string_view sql, SqlValues values, F&& f, Add&& add) const {
    return query_map(sql, values, f, [&](auto& rows) -> Result<Coll> {
      Coll out;
      while (auto item = rows.next()) {
        if (!*item) return std::unexpected(std::move(*item).error());
        add(out, std::move(**item));
      }
      return out;
    });
  }
  template <class F>
  auto query_list(std::string_view sql, SqlValues values, F&& f) const {
    return call_read([&](Connection& c) { return c.query_list(sql, values, f); });
  }
  template <class F>
  auto query_row(std::string_view sql, SqlValues values, F&& f) const {
    return call_read([&](Connection& c) { return c.query_row(sql, values, f); });
  }
  template <class F>
  auto query_optional_row(std::string_view sql, SqlValues values, F&& f) const {
    return call_read([&](Connection& c) { return c.query_optional_row(sql, values, f); });
  }
  template <class T>
  Result<std::optional<T>> query_value(std::string_view sql, SqlValues values = {}) const {
    return call_read([&](Connection& c) { return c.query_value<T>(sql, values); });
  }
  Result<size_t> count(std::string_view sql, SqlValues values = {}) const;
  Result<bool> exists(std::string_view sql, SqlValues values = {}) const;

  // One deferred transaction around `body(Connection&)`: committed when it succeeds, rolled
  // back when it fails.
  template <class F>
  auto transaction_with_mode(bool read_only, F&& body) -> std::invoke_result_t<F&, Connection&> {
    using Ret = std::invoke_result_t<F&, Connection&>;
    auto in_transaction = [&](Connection& c) -> Ret { return run_transaction(c, body); };
    return lend(read_only, in_transaction, false);
  }
  template <class F>
  auto transaction(F&& body) {
    return transaction_with_mode(false, std::forward<F>(body));
  }
  // A consistent view over several reads, on a read-only connection.
  template <class F>
  auto read_transaction(F&& body) const -> std::invoke_result_t<F&, Connection&> {
    using Ret = std::invoke_result_t<F&, Connection&>;
    auto in_transaction = [&](Connection& c) -> Ret { return run_transaction(c, body); };
    return lend(true, in_transaction, false);
  }
  // Inside the transaction of a write scope, a savepoint.
  template <class F>
    requires async::plain_function<F, Connection&>
  static auto run_transaction(Connection& c, F&& body) -> std::invoke_result_t<F&, Connection&> {
    const bool nested = c.in_transaction();
    AV_CHECK(c.execute(nested ? "SAVEPOINT nested" : "BEGIN DEFERRED"));
    const std::string_view rollback = nested ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK";
    struct Rollback {
      Connection& c;
      std::string_view sql;
      bool armed = true;
      ~Rollback() {
        if (armed) (void)c.execute_batch(sql);
      }
    } guard{c, rollback};
    auto r = body(c);
    if (r) {
      auto commit = c.execute(nested ? "RELEASE nested" : "COMMIT");
      if (!commit) return std::unexpected(std::move(commit).error());  // guard rolls back
      guard.armed = false;
      return r;
    }
    guard.armed = false;
    if (nested) {
      (void)c.execute_batch(rollback);  // fails only where SQLite rolled back everything
      return r;
    }
    auto rb = c.execute("ROLLBACK");
    if (!rb) return std::unexpected(std::move(rb).error());
    return r;
  }

  Result<bool> table_exists(std::string_view table) const;
  Result<bool> column_exists(std::string_view table, std::string_view column) const;

  // --- configuration table ---------------------------------------------------------------
  Result<void> set_raw_config(std::string_view key, std::optional<std::string_view> value);
  Result<std::optional<std::string>> get_raw_config(std::string_view key) const;
  void drop_cached_config(std::string_view key);
  Result<void> set_raw_config_int(std::string_view key, int32_t value);
  Result<std::optional<int32_t>> get_raw_config_int(std::string_view key) const;
  Result<std::optional<uint32_t>> get_raw_config_u32(std::string_view key) const;
  Result<bool> get_raw_config_bool(std::string_view key) const;
  Result<void> set_raw_config_bool(std::string_view key, bool value);
  Result<void> set_raw_config_i64(std::string_view key, int64_t value);
  Result<std::optional<int64_t>> get_raw_config_i64(std::string_view key) const;

  // Serialises housekeeping of this account (two checkpoints at once would wait on each
  // other's connections for ever).
  sql::Mutex& housekeeping_mutex() { return housekeeping_mutex_; }

 private:
  friend class ConfigCacheWriter;
  friend class PoolSlotReader;

  // The row of `config`, past the cache.
  Result<std::optional<std::string>> read_config_row(std::string_view key) const;

  // The shared read transaction of `with_shared_read` on one thread. It holds a reader (not
  // the pool slot, so the account may close meanwhile: the next read then begins again); a
  // loan of anything else while no read runs ends it first. With `write`, the transaction
  // of `with_write_transaction`: it holds the writer instead and serves every loan.
  struct SharedRead {
    explicit SharedRead(const Sql& sql, bool write = false, bool whole = false);
    ~SharedRead();
    SharedRead(const SharedRead&) = delete;
    SharedRead& operator=(const SharedRead&) = delete;
    // The connection for one read, or none when the read must take its own.
    Connection* enter();
    void leave() { --depth; }
    // Before a loan that this scope does not serve.
    void before_other_loan() {
      if (conn && depth == 0 && !whole) end();
    }
    void end();
    // The writer inside the transaction, for one loan of a write scope.
    Result<Connection*> enter_write();
    void leave_write();

    const Sql* sql;
    SharedRead* outer;
    std::optional<PooledConnection> conn;
    std::shared_ptr<InnerPool> pool;  // while `conn` is held
    uint64_t writes_at_begin = 0, epoch_at_begin = 0;
    int depth = 0;  // reads running on `conn`
    bool write = false;
    bool rolled_back = false;  // by SQLite, on an error inside the write transaction
    // Of `with_whole_transaction`; `commit` once its function has succeeded.
    bool whole = false, commit = false;
    std::vector<std::function<void()>> deferred;  // until the commit
  };
  // constant-initialised here, so every file reaches it directly rather than through a TLS wrapper
  static inline thread_local SharedRead* shared_reads_ = nullptr;
  SharedRead* open_write_scope() const {
    for (SharedRead* s = shared_reads_; s; s = s->outer)
      if (s->sql == this) return s->write && s->conn ? s : nullptr;
    return nullptr;
  }
  // True inside `with_whole_transaction` on this thread, where the configuration cache is
  // left alone.
  bool in_whole_transaction() const {
    for (const SharedRead* s = shared_reads_; s; s = s->outer)
      if (s->sql == this) return s->whole;
    return false;
  }
  // Ends this thread's shared read of this handle unless a read is running: before waiting
  // for a lock whose holder may need a reader.
  void pause_shared_read() const {
    for (SharedRead* s = shared_reads_; s; s = s->outer)
      if (s->sql == this) return s->before_other_loan();
  }

  template <class F>
  auto lend(bool read_only, F& f, bool may_share = true) const
      -> std::invoke_result_t<F&, Connection&> {
    // The waits for the slot and a connection and the statements all block this thread.
    [[maybe_unused]] sql::BlockingSection section;
    for (SharedRead* s = shared_reads_; s; s = s->outer) {
      if (s->sql != this) continue;
      if (s->write) {
        auto c = s->enter_write();
        if (!c) return std::unexpected(std::move(c).error());
        struct Leave {
          SharedRead* s;
          ~Leave() { s->leave_write(); }
        } leave{s};
        return f(**c);
      }
      if (read_only && may_share) {
        if (Connection* c = s->enter()) {
          struct Leave {
            SharedRead* s;
            ~Leave() { s->leave(); }
          } leave{s};
          return f(*c);
        }
      }
      s->before_other_loan();
      break;
    }
    std::shared_lock slot(pool_lock_);
    if (!pool_) return fail("no SQL connection");
    AV_TRY(auto conn, pool_->get(read_only));
    return f(*conn);
  }

  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::filesystem::path dbfile_;
  mutable sql::RwLock pool_lock_;
  std::optional<Pool> pool_;
  // Grows when the pool is made or dropped and when the whole database is replaced.
  mutable std::atomic<uint64_t> epoch_{0};
  mutable sql::RwLock encrypted_lock_;
  std::optional<bool> is_encrypted_;
  mutable sql::RwLock cache_lock_;
  // Filled by reads, so a const handle may fill it.
  mutable std::unordered_map<std::string, std::optional<std::string>, StringHash, std::equal_to<>>
      cache_;
  sql::Mutex housekeeping_mutex_;
};

}  // namespace avelin
