#include "sql/pool/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

namespace avelin {

namespace {

constexpr std::string_view kSetupBatch =
    "PRAGMA cipher_memory_security = OFF; -- Too slow on Android\n"
    "         PRAGMA secure_delete=on;\n"
    "         PRAGMA soft_heap_limit = 8388608; -- 8 MiB limit, same as set in Android "
    "SQLiteDatabase.\n"
    "         PRAGMA foreign_keys=on;\n"
    // A replacing insert into msgs then fires its delete trigger.
    "         PRAGMA recursive_triggers=on;\n"
    "         ";

Result<std::unique_ptr<Connection>> open_pool_connection(const std::filesystem::path& file,
                                                         const std::string& passphrase) {
  AV_TRY(auto conn,
         Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  AV_CHECK(conn->execute_batch(kSetupBatch));
  AV_CHECK(conn->set_pragma("temp_store", "memory"));
  sqlite3_busy_timeout(conn->raw(), 0);
  if (!passphrase.empty()) AV_CHECK(conn->set_pragma("key", passphrase));
  AV_CHECK(conn->set_pragma("auto_vacuum", "INCREMENTAL"));
  AV_CHECK(conn->set_pragma("journal_mode", "WAL"));
  AV_CHECK(conn->set_pragma("synchronous", "NORMAL"));
  return conn;
}

}  // namespace

const std::vector<std::string>& Pool::watched_tables() {
  // The configuration store keeps the own addresses over these.
  static const std::vector<std::string> tables = {"transports", "config"};
  return tables;
}

const std::vector<Connection::KeptTable>& Pool::kept_tables() {
  // Read again and again by a run of received mail stored in one transaction; in the order
  // of their bits (`Pool::Kept`). A chat's newest message is kept up by triggers at every
  // message stored, and no kept read reads it.
  static const std::vector<Connection::KeptTable> tables = {
      {"contacts", {}},
      {"chats", {"newest_msg_id", "newest_msg_timestamp"}},
      {"chats_contacts", {}},
  };
  return tables;
}

PooledConnection::~PooledConnection() {
  if (conn_) {
    if (auto pool = pool_.lock()) {
      if (write_guard_) {
        pool->writes.fetch_add(1, std::memory_order_acq_rel);
        if (conn_->take_watched_write()) pool->watched_writes.fetch_add(1, std::memory_order_acq_rel);
      }
      std::lock_guard lock(pool->list_mutex);
      if (write_guard_)
        pool->writer = std::move(conn_);
      else
        pool->connections.push_back(std::move(conn_));
    } else {
      conn_.reset();
    }
  }
  if (permit_) std::exchange(permit_, nullptr)->release();
  write_guard_.reset();
}

Result<Pool> Pool::create(const std::filesystem::path& dbfile, std::string passphrase) {
  auto inner = std::make_shared<InnerPool>();
  Result<void> result = ok();
  for (size_t i = 0; i <= reader_count && result; ++i) {
    auto conn = open_pool_connection(dbfile, passphrase);
    if (!conn) {
      result = std::unexpected(std::move(conn).error());
      break;
    }
    // Each connection takes its mode once: later loans find it there.
    const bool reader = i < reader_count;
    if (auto set = (*conn)->set_query_only(reader); !set) {
      result = std::unexpected(std::move(set).error());
      break;
    }
    if (reader) {
      inner->connections.push_back(std::move(*conn));
    } else {
      (*conn)->watch_tables(watched_tables(), kept_tables());
      inner->writer = std::move(*conn);
    }
  }
  std::fill(passphrase.begin(), passphrase.end(), '\0');
  if (!result) return std::unexpected(std::move(result).error());
  inner->semaphore = std::make_shared<sql::Semaphore>(inner->connections.size());
  inner->shared_read_permits = std::make_shared<sql::Semaphore>(inner->connections.size() - 1);
  inner->write_mutex = std::make_shared<sql::Mutex>();
  return Pool(std::move(inner));
}

Result<PooledConnection> Pool::get(bool read_only) const {
  std::shared_ptr<InnerPool> inner = inner_;  // keeps the pool alive while lending
  std::unique_ptr<Connection> conn;
  std::optional<WriteGuard> guard;
  std::shared_ptr<sql::Semaphore> permit;
  if (read_only) {
    inner->semaphore->acquire();
    permit = inner->semaphore;
    std::lock_guard lock(inner->list_mutex);
    if (!inner->connections.empty()) {
      conn = std::move(inner->connections.back());
      inner->connections.pop_back();
    }
  } else {
    inner->write_mutex->lock();
    guard.emplace(inner->write_mutex);
    std::lock_guard lock(inner->list_mutex);
    conn = std::move(inner->writer);
  }
  if (!conn) {
    if (permit) permit->release();
    return fail(read_only
                    ? "Got a permit when there are no connections in the pool"
                    : "Got a permit and write lock when there are no connections in the pool");
  }
  PooledConnection pc(std::move(conn), std::move(permit), std::move(guard), inner);
  // Costs nothing while the mode is known; a caller's own query_only statement makes it
  // unknown, and the next loan sets it again.
  AV_CHECK(pc->set_query_only(read_only));
  return pc;
}

WriteGuard Pool::write_lock() const {
  inner_->write_mutex->lock();
  return WriteGuard(inner_->write_mutex);
}

size_t Pool::idle_count() const {
  std::lock_guard lock(inner_->list_mutex);
  return inner_->connections.size() + (inner_->writer ? 1 : 0);
}

}  // namespace avelin
