// The connection pool of an open account database: three reader connections and one
// writer, each kept in its mode. Switching a connection's query_only would expire every
// statement it has prepared, so a connection never changes roles.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "sql/pool/connection.hpp"
#include "sql/pool/sync.hpp"

namespace avelin {

struct InnerPool {
  std::shared_ptr<sql::Semaphore> semaphore;  // one permit per reader
  std::shared_ptr<sql::Mutex> write_mutex;    // its holder may take the writer
  std::mutex list_mutex;
  std::vector<std::unique_ptr<Connection>> connections;  // idle readers
  std::unique_ptr<Connection> writer;                    // while not lent
  // Loans of the writer, and those of them that wrote a watched table, counted as the
  // writer comes back.
  std::atomic<uint64_t> writes{0};
  std::atomic<uint64_t> watched_writes{0};
  // Readers that shared read transactions may hold at once: one fewer than there are, so
  // that a reader is always left for single statements.
  std::shared_ptr<sql::Semaphore> shared_read_permits;
};

// The held write lock; dropping it releases the lock.
class WriteGuard {
 public:
  explicit WriteGuard(std::shared_ptr<sql::Mutex> m) : m_(std::move(m)) {}
  WriteGuard(WriteGuard&& o) noexcept = default;
  WriteGuard& operator=(WriteGuard&& o) noexcept {
    release();
    m_ = std::move(o.m_);
    return *this;
  }
  ~WriteGuard() { release(); }
  void release() {
    if (m_) std::exchange(m_, nullptr)->unlock();
  }

 private:
  std::shared_ptr<sql::Mutex> m_;
};

// One lent connection; goes back to the pool (or is closed, when the pool is gone) when
// dropped. The writer comes with the write lock, a reader with a permit.
class PooledConnection {
 public:
  PooledConnection(std::unique_ptr<Connection> conn, std::shared_ptr<sql::Semaphore> permit,
                   std::optional<WriteGuard> write_guard, std::weak_ptr<InnerPool> pool)
      : conn_(std::move(conn)),
        permit_(std::move(permit)),
        write_guard_(std::move(write_guard)),
        pool_(std::move(pool)) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  ~PooledConnection();

  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  std::unique_ptr<Connection> conn_;
  std::shared_ptr<sql::Semaphore> permit_;
  std::optional<WriteGuard> write_guard_;
  std::weak_ptr<InnerPool> pool_;
};

class Pool {
 public:
  static constexpr size_t reader_count = 3;
  // The tables the writer watches for the caches kept over them (see `watched_writes`).
  static const std::vector<std::string>& watched_tables();
  // The tables whose rows the writer's transactions may keep reads of (see
  // `Connection::kept_reads_version`), and their bits there.
  static const std::vector<Connection::KeptTable>& kept_tables();
  enum Kept : uint32_t { kKeptContacts = 1u << 0, kKeptChats = 1u << 1, kKeptChatsContacts = 1u << 2 };

  // Opens and configures the readers and the writer; with an empty passphrase no key is set.
  static Result<Pool> create(const std::filesystem::path& dbfile, std::string passphrase);

  // A reader (query_only on) or the writer (holding the write lock). May wait.
  Result<PooledConnection> get(bool read_only) const;
  // The write lock alone, without a connection.
  WriteGuard write_lock() const;
  // Counts the loans of the writer that changed rows of a watched table; it grows after
  // the loan has ended, so after the change was committed (or rolled back).
  uint64_t watched_writes() const { return inner_->watched_writes.load(std::memory_order_acquire); }
  // Counts every loan of the writer the same way; it grows before `watched_writes` does.
  uint64_t writes() const { return inner_->writes.load(std::memory_order_acquire); }
  // A reader's place for a shared read transaction, when one is free now; never waits. The
  // holder keeps the pool's state it needs while the pool may close, and gives the place
  // back with `end_shared_read`.
  std::shared_ptr<InnerPool> try_reserve_shared_read() const {
    if (!inner_->shared_read_permits->try_acquire()) return nullptr;
    return inner_;
  }
  static void end_shared_read(const InnerPool& inner) { inner.shared_read_permits->release(); }

  // Number of idle connections, the writer included (for tests).
  size_t idle_count() const;
  // Threads waiting now for a reader's permit and for the write lock.
  size_t connection_waiters() const { return inner_->semaphore->waiters(); }
  size_t write_lock_waiters() const { return inner_->write_mutex->waiters(); }

 private:
  explicit Pool(std::shared_ptr<InnerPool> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<InnerPool> inner_;
};

}  // namespace avelin
