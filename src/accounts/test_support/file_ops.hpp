// File operations for the account manager's tests: its retries do not wait.
#pragma once

#include <chrono>

#include "accounts/accounts.hpp"

namespace avelin::testing {

inline AccountsFileOps quick_ops() {
  AccountsFileOps ops;
  ops.sleep = [](std::chrono::milliseconds) {};
  ops.lock_sleep = [](std::chrono::milliseconds) {};
  return ops;
}

}  // namespace avelin::testing
