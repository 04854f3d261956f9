// A TCP proxy on loopback in front of a server that can break the next connection: in the
// middle of SMTP DATA, or in the middle of the server's reply to a command the client sends
// (after a given number of reply bytes); cut it, or stall it (both directions stop, the
// sockets stay open); or add lines of its own to the server's side (keep-alives).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace avelin::testing {

class FaultProxy {
 public:
  // FlipInReply flips one bit of the first " FETCH " of the reply after `after` bytes (the
  // connection goes on).
  enum class Fault { None, CutInData, StallInData, CutInReply, StallInReply, FlipInReply, Inject };
  explicit FaultProxy(uint16_t target_port, std::string target_host = "127.0.0.1");
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  uint16_t port() const { return port_; }
  // Breaks the next connection made, once it reaches DATA; later ones pass untouched.
  void arm(Fault f) { fault_ = f; }
  // CutInReply, StallInReply, FlipInReply: once the client has sent `trigger`, `after` more bytes of the
  // server's reply pass, then the fault.
  void arm(Fault f, std::string trigger, size_t after) {
    {
      std::lock_guard g(lock_);
      trigger_ = std::move(trigger);
      after_ = after;
    }
    fault_ = f;
  }
  // Inject: once the client of the next connection has sent `trigger`, `line` goes to the
  // client `count` times, one every `period`, for as long as the client sends nothing more.
  void arm_injection(std::string trigger, std::string line, std::chrono::milliseconds period,
                     int count) {
    {
      std::lock_guard g(lock_);
      trigger_ = std::move(trigger);
      inject_line_ = std::move(line);
      inject_period_ = period;
      inject_count_ = count;
    }
    injected_ = 0;
    fault_ = Fault::Inject;
  }
  // Lines injected so far.
  int injected() const { return injected_; }
  // Connections whose client has sent the trigger so far.
  int triggered() const { return triggered_; }
  // Removes the capability from every server reply of connections made from now on, so
  // that a client does not start compression and the triggers stay readable.
  void hide_capability(std::string cap) {
    std::lock_guard g(lock_);
    hidden_ = " " + std::move(cap);
  }
  int connections() const { return connections_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::atomic<Fault> fault_{Fault::None};
  std::atomic<int> connections_{0};
  std::atomic<int> injected_{0};
  std::atomic<int> triggered_{0};
  std::mutex lock_;
  std::string trigger_;
  size_t after_ = 0;
  std::string hidden_;
  std::string inject_line_;
  std::chrono::milliseconds inject_period_{0};
  int inject_count_ = 0;
  std::thread thread_;
};

}  // namespace avelin::testing
