// A TCP proxy on loopback in front of a server that can break the next connection in the
// middle of DATA: cut it, or stall it (both directions stop, the sockets stay open).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace avelin::testing {

class FaultProxy {
 public:
  enum class Fault { None, CutInData, StallInData };
  explicit FaultProxy(uint16_t target_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  uint16_t port() const { return port_; }
  // Breaks the next connection made, once it reaches DATA; later ones pass untouched.
  void arm(Fault f) { fault_ = f; }
  int connections() const { return connections_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::atomic<Fault> fault_{Fault::None};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace avelin::testing
