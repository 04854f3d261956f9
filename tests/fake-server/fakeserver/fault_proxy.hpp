// A TCP proxy on loopback in front of a server that can break the next connection: in the
// middle of SMTP DATA, or in the middle of the server's reply to a command the client sends
// (after a given number of reply bytes); cut it, or stall it (both directions stop, the
// sockets stay open).
#pragma once

#include <atomic>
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
  enum class Fault { None, CutInData, StallInData, CutInReply, StallInReply, FlipInReply };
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
  std::mutex lock_;
  std::string trigger_;
  size_t after_ = 0;
  std::string hidden_;
  std::thread thread_;
};

}  // namespace avelin::testing
