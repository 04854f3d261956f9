/*
 * A per-thread flag, which nothing here clears, decides whether check_may_wait returns or ends the
 * process.
 */
#include "async/wait_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace avelin::async {

namespace {
thread_local bool tl_no_waiting = false;
}  // namespace

void forbid_waiting_on_this_thread() {
  tl_no_waiting = true;
}

bool waiting_forbidden_on_this_thread() {
  return tl_no_waiting;
}

bool waiting_checks_enabled() {
#ifdef AVELIN_WAIT_CHECKS
  return true;
#else
  return false;
#endif
}

namespace detail {

void check_may_wait(const char* what) {
#ifdef AVELIN_WAIT_CHECKS
  if (!tl_no_waiting) return;
  std::fprintf(stderr, "%s called on a thread that must never wait (the window thread)\n", what);
  // abort() need not flush stdio, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
#else
  (void)what;
#endif
}

}  // namespace detail
}  // namespace avelin::async
