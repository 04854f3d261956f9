/*
 * Holds one process-wide replacement receiver under a mutex; the getter hands out a copy, so the
 * callback runs without the lock held.
 */
#include "imap/receive_interim.hpp"

#include <mutex>

namespace avelin::interim {

namespace {
std::mutex hook_lock;
ReceiveImf& hook() {
  static ReceiveImf f;
  return f;
}
}  // namespace

void set_receive_imf_for_tests(ReceiveImf f) {
  std::lock_guard g(hook_lock);
  hook() = std::move(f);
}

std::optional<ReceiveImf> receive_imf_for_tests() {
  std::lock_guard g(hook_lock);
  if (!hook()) return std::nullopt;
  return hook();
}

}  // namespace avelin::interim
