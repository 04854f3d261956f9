#include "sql/sql.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/text.hpp"

namespace avelin {

namespace {
// A database file that does not exist yet is created readable by the user alone; SQLite
// gives its WAL and shared-memory files the same mode.
void ensure_private_file(const std::filesystem::path& file) {
  if (file.native().find('\0') != std::string::npos) return;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}
}  // namespace

std::filesystem::path account_db_path(const std::filesystem::path& accounts_dir,
                                      std::string_view folder) {
  return accounts_dir / folder / "av.db";
}

Sql::Sql(std::filesystem::path dbfile) : dbfile_(std::move(dbfile)) {}

bool Sql::is_open() const {
  std::shared_lock lock(pool_lock_);
  return pool_.has_value();
}

std::optional<bool> Sql::is_encrypted() const {
  std::shared_lock lock(encrypted_lock_);
  return is_encrypted_;
}

Result<bool> Sql::check_passphrase(std::string passphrase) {
  if (is_open()) return fail("Database is already opened.");
  std::unique_lock slot(pool_lock_);
  ensure_private_file(dbfile_);
  auto conn = Connection::open(
      dbfile_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(std::move(conn).error());
  sqlite3_busy_timeout((*conn)->raw(), 5000);
  if (!passphrase.empty()) {
    auto r = (*conn)->set_pragma("key", passphrase);
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (!r) return std::unexpected(std::move(r).error().context("Failed to set PRAGMA key"));
  }
  // The probe runs uncached: a failed open must leave nothing behind.
  sqlite3_stmt* stmt = nullptr;
  bool fits = false;
  if (sqlite3_prepare_v2((*conn)->raw(), "SELECT count(*) FROM sqlite_master", -1, &stmt,
                         nullptr) == SQLITE_OK &&
      stmt) {
    fits = sqlite3_step(stmt) == SQLITE_ROW;
  }
  sqlite3_finalize(stmt);
  conn->reset();
  return fits;
}

void Sql::close() {
  std::optional<Pool> pool;
  {
    std::unique_lock slot(pool_lock_);
    pool.swap(pool_);
    epoch_.fetch_add(1, std::memory_order_acq_rel);
  }
  // The pool ends here: idle connections close, lent ones close when they are dropped.
}

Sql::Waiters Sql::waiters() const {
  Waiters w{.slot = pool_lock_.waiters()};
  // Never queue for the slot here: behind a waiting close that would block.
  if (!pool_lock_.try_lock_shared()) return w;
  std::shared_lock slot(pool_lock_, std::adopt_lock);
  if (pool_) {
    w.connection = pool_->connection_waiters();
    w.write_lock = pool_->write_lock_waiters();
  }
  return w;
}

Result<Pool> Sql::new_pool(const std::filesystem::path& dbfile, std::string passphrase) {
  ensure_private_file(dbfile);
  return Pool::create(dbfile, std::move(passphrase));
}

Sql::TablesVersion Sql::settings_version() const {
  std::shared_lock slot(pool_lock_);
  return {epoch_.load(std::memory_order_acquire), pool_ ? pool_->watched_writes() : 0};
}

Sql::SharedRead::SharedRead(const Sql& sql, bool write, bool whole)
    : sql(&sql), outer(shared_reads_), write(write), whole(whole) {
  shared_reads_ = this;
}

Sql::SharedRead::~SharedRead() {
  end();
  shared_reads_ = outer;
}

Connection* Sql::SharedRead::enter() {
  if (conn) {
    if (pool->writes.load(std::memory_order_acquire) == writes_at_begin &&
        sql->epoch_.load(std::memory_order_acquire) == epoch_at_begin) {
      ++depth;
      return &**conn;
    }
    // A write ended since the transaction began (or the account was closed): this read
    // must see it.
    if (depth > 0) return nullptr;
    end();
  }
  std::shared_lock slot(sql->pool_lock_);
  if (!sql->pool_) return nullptr;
  auto reserved = sql->pool_->try_reserve_shared_read();
  if (!reserved) return nullptr;
  // Counted before the transaction takes its view, so the view holds every counted write.
  epoch_at_begin = sql->epoch_.load(std::memory_order_acquire);
  writes_at_begin = reserved->writes.load(std::memory_order_acquire);
  {
    auto lent = sql->pool_->get(true);
    if (lent && (*lent)->execute("BEGIN DEFERRED")) {
      conn.emplace(std::move(*lent));
      pool = std::move(reserved);
      ++depth;
      return &**conn;
    }
  }  // a reader that did not begin is back in the pool here
  Pool::end_shared_read(*reserved);
  return nullptr;
}

Result<Connection*> Sql::SharedRead::enter_write() {
  if (rolled_back) return fail("the transaction was rolled back after an error");
  if (conn) {
    // A closed or replaced account is not written through the old connection: the next
    // statement finds out. A loan inside a running one stays on its connection, and so does
    // every loan of a whole transaction, which no other transaction may split.
    if (depth > 0 || whole || sql->epoch_.load(std::memory_order_acquire) == epoch_at_begin) {
      ++depth;
      return &**conn;
    }
    end();
  }
  std::shared_lock slot(sql->pool_lock_);
  if (!sql->pool_) return fail("no SQL connection");
  epoch_at_begin = sql->epoch_.load(std::memory_order_acquire);
  AV_TRY(auto lent, sql->pool_->get(false));
  // The write lock is held from here, so that no other write can come between the reads
  // and the writes that depend on them.
  AV_CHECK(lent->execute("BEGIN IMMEDIATE"));
  conn.emplace(std::move(lent));
  ++depth;
  return &**conn;
}

void Sql::SharedRead::leave_write() {
  if (--depth > 0) return;
  if (!(*conn)->in_transaction()) {
    // SQLite ended the transaction on an error: what came before it is gone, so nothing
    // after it may build on it.
    rolled_back = true;
    end();
  } else if (!whole && (*conn)->watched_write_pending()) {
    end();
  }
}

void Sql::SharedRead::end() {
  if (whole) {
    if (conn) {
      if ((*conn)->in_transaction() && (!commit || !(*conn)->execute("COMMIT"))) {
        (void)(*conn)->execute_batch("ROLLBACK");
        rolled_back = true;
      }
      conn.reset();
      // The cache may hold what others read before the commit; this thread kept out of it.
      std::unique_lock lock(sql->cache_lock_);
      sql->cache_.clear();
      sql->epoch_.fetch_add(1, std::memory_order_acq_rel);
    }
    for (auto& f : std::exchange(deferred, {})) f();
    return;
  }
  if (!conn) return;
  if (write) {
    if ((*conn)->in_transaction() && !(*conn)->execute("COMMIT")) {
      (void)(*conn)->execute_batch("ROLLBACK");
      rolled_back = true;
    }
    conn.reset();  // the writer goes back, and the write is counted
    // Run with no transaction open, so that what they emit goes out at once.
    auto run = std::exchange(deferred, {});
    for (auto& f : run) f();
    return;
  }
  if (!(*conn)->execute("COMMIT")) (void)(*conn)->execute_batch("ROLLBACK");
  conn.reset();
  Pool::end_shared_read(*pool);
  pool.reset();
}

Result<size_t> Sql::execute(std::string_view sql, SqlValues values) {
  return call_write([&](Connection& c) { return c.execute(sql, values); });
}

Result<std::optional<int64_t>> Sql::insert(std::string_view sql, SqlValues values) {
  return call_write([&](Connection& c) -> Result<std::optional<int64_t>> {
    AV_TRY(size_t changed, c.execute(sql, values));
    // SQLite keeps the row id of an earlier insert when this one inserted nothing.
    if (changed == 0) return std::nullopt;
    return c.last_insert_rowid();
  });
}

Result<size_t> Sql::count(std::string_view sql, SqlValues values) const {
  return query_row(sql, values, [](const Row& r) -> Result<size_t> {
    AV_TRY(int64_t n, r.get<int64_t>(0));
    if (n < 0) return fail("out of range integral type conversion attempted");
    return static_cast<size_t>(n);
  });
}

Result<bool> Sql::exists(std::string_view sql, SqlValues values) const {
  AV_TRY(size_t n, count(sql, values));
  return n != 0;
}

Result<bool> Sql::table_exists(std::string_view table) const {
  std::string sql = "PRAGMA table_info(" + sql_text_literal(table) + ")";
  return call_read([&](Connection& c) -> Result<bool> {
    AV_TRY(auto stmt, c.prepare(sql));
    return stmt.step();
  });
}

Result<bool> Sql::column_exists(std::string_view table, std::string_view column) const {
  std::string sql = "PRAGMA table_info(" + sql_text_literal(table) + ")";
  return call_read([&](Connection& c) -> Result<bool> {
    AV_TRY(auto stmt, c.prepare(sql));
    bool found = false;
    while (true) {
      AV_TRY(bool row, stmt.step());
      if (!row) break;
      AV_TRY(auto name, stmt.row().get<std::string>(1));
      if (name == column) found = true;
    }
    return found;
  });
}

// --- configuration ---------------------------------------------------------------------

Result<void> Sql::set_raw_config(std::string_view key, std::optional<std::string_view> value) {
  auto write = [&]() -> Result<void> {
    if (value) {
      AV_CHECK(
          execute("INSERT OR REPLACE INTO config (keyname, value) VALUES (?, ?)", {key, *value}));
    } else {
      AV_CHECK(execute("DELETE FROM config WHERE keyname=?", {key}));
    }
    return ok();
  };
  if (in_whole_transaction()) return write();
  pause_shared_read();
  std::unique_lock lock(cache_lock_);
  AV_CHECK(write());
  auto v = value ? std::optional<std::string>(*value) : std::nullopt;
  if (auto it = cache_.find(key); it != cache_.end()) {
    it->second = std::move(v);
  } else {
    cache_.emplace(std::string(key), std::move(v));
  }
  return ok();
}

Result<std::optional<std::string>> Sql::get_raw_config(std::string_view key) const {
  if (in_whole_transaction()) return read_config_row(key);
  {
    // A filling reader holds the lock while it reads: a shared read must not wait for it
    // with a reader in hand.
    std::shared_lock lock(cache_lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
      pause_shared_read();
      lock.lock();
    }
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  pause_shared_read();
  std::unique_lock lock(cache_lock_);
  AV_TRY(auto r, read_config_row(key));
  cache_.insert_or_assign(std::string(key), r);
  return r;
}

Result<std::optional<std::string>> Sql::read_config_row(std::string_view key) const {
  auto r = query_value<std::string>("SELECT value FROM config WHERE keyname=?", {key});
  if (!r)
    return std::unexpected(
        std::move(r).error().context("failed to fetch raw config: " + std::string(key)));
  return r;
}

void Sql::drop_cached_config(std::string_view key) {
  if (in_whole_transaction()) return;
  std::unique_lock lock(cache_lock_);
  if (auto it = cache_.find(key); it != cache_.end()) cache_.erase(it);
}

Result<void> Sql::set_raw_config_int(std::string_view key, int32_t value) {
  return set_raw_config(key, std::to_string(value));
}

Result<std::optional<int32_t>> Sql::get_raw_config_int(std::string_view key) const {
  AV_TRY(auto v, get_raw_config(key));
  if (!v) return std::nullopt;
  return text::parse_int<int32_t>(*v);
}

Result<std::optional<uint32_t>> Sql::get_raw_config_u32(std::string_view key) const {
  AV_TRY(auto v, get_raw_config(key));
  if (!v) return std::nullopt;
  return text::parse_int<uint32_t>(*v);
}

Result<bool> Sql::get_raw_config_bool(std::string_view key) const {
  AV_TRY(auto v, get_raw_config_int(key));
  return v.value_or(0) > 0;
}

Result<void> Sql::set_raw_config_bool(std::string_view key, bool value) {
  return set_raw_config(key, value ? std::optional<std::string_view>("1") : std::nullopt);
}

Result<void> Sql::set_raw_config_i64(std::string_view key, int64_t value) {
  return set_raw_config(key, std::to_string(value));
}

Result<std::optional<int64_t>> Sql::get_raw_config_i64(std::string_view key) const {
  AV_TRY(auto v, get_raw_config(key));
  if (!v) return std::nullopt;
  return text::parse_int<int64_t>(*v);
}

ConfigCacheWriter::ConfigCacheWriter(Sql& sql) : sql_(sql), held_(!sql.in_whole_transaction()) {
  if (!held_) return;
  sql_.pause_shared_read();
  sql_.cache_lock_.lock();
}
ConfigCacheWriter::~ConfigCacheWriter() {
  if (held_) sql_.cache_lock_.unlock();
}
void ConfigCacheWriter::set(const std::string& key, std::optional<std::string> value) {
  if (held_) sql_.cache_.insert_or_assign(key, std::move(value));
}
void ConfigCacheWriter::clear() {
  if (!held_) return;
  sql_.cache_.clear();
  // Whatever else is kept over the tables is read again too.
  sql_.epoch_.fetch_add(1, std::memory_order_acq_rel);
}

PoolSlotReader::PoolSlotReader(const Sql& sql) : sql_(sql) {
  sql_.pool_lock_.lock_shared();
}
PoolSlotReader::~PoolSlotReader() {
  sql_.pool_lock_.unlock_shared();
}
const Pool* PoolSlotReader::pool() const {
  return sql_.pool_ ? &*sql_.pool_ : nullptr;
}

}  // namespace avelin
