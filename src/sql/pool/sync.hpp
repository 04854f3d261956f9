// The blocking primitives of the pool: FIFO-fair, never held across a suspension.
// Stand-ins until the runtime's own fair blocking primitives are available; the aliases at
// the end are the one place to switch.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace avelin::sql_sync {

// Waiters are served in the order of their arrival (tickets).
class FifoSemaphore {
 public:
  explicit FifoSemaphore(size_t permits) : permits_(permits) {}
  FifoSemaphore(const FifoSemaphore&) = delete;
  FifoSemaphore& operator=(const FifoSemaphore&) = delete;

  void acquire() {
    std::unique_lock lock(m_);
    uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return ticket == serving_ && permits_ > 0; });
    --permits_;
    ++serving_;
    cv_.notify_all();
  }
  bool try_acquire() {
    std::lock_guard lock(m_);
    if (next_ticket_ != serving_ || permits_ == 0) return false;
    --permits_;
    ++next_ticket_;
    ++serving_;
    return true;
  }
  void release() {
    std::lock_guard lock(m_);
    ++permits_;
    cv_.notify_all();
  }
  // Compatibility with std::lock_guard.
  void lock() { acquire(); }
  void unlock() { release(); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  size_t permits_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};

class FifoMutex : public FifoSemaphore {
 public:
  FifoMutex() : FifoSemaphore(1) {}
};

// Read/write lock in arrival order: a reader that arrives after a waiting writer waits too.
class FifoRwLock {
 public:
  FifoRwLock() = default;
  FifoRwLock(const FifoRwLock&) = delete;
  FifoRwLock& operator=(const FifoRwLock&) = delete;

  void lock() {
    std::unique_lock lock(m_);
    uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return ticket == serving_ && !writer_ && readers_ == 0; });
    writer_ = true;
    ++serving_;
    cv_.notify_all();
  }
  void unlock() {
    std::lock_guard lock(m_);
    writer_ = false;
    cv_.notify_all();
  }
  void lock_shared() {
    std::unique_lock lock(m_);
    uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return ticket == serving_ && !writer_; });
    ++readers_;
    ++serving_;
    cv_.notify_all();
  }
  void unlock_shared() {
    std::lock_guard lock(m_);
    --readers_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool writer_ = false;
  size_t readers_ = 0;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};

// Marks a synchronous section on a runtime thread (no runtime yet: nothing to hand over).
struct BlockingSectionStandIn {};

}  // namespace avelin::sql_sync

namespace avelin::sql {
using Semaphore = sql_sync::FifoSemaphore;
using Mutex = sql_sync::FifoMutex;
using RwLock = sql_sync::FifoRwLock;
using BlockingSection = sql_sync::BlockingSectionStandIn;
}  // namespace avelin::sql
