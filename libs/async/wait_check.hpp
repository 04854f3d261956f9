// Threads that must never block on a task or a blocking lock: the window thread runs every
// window's events, so a wait there freezes the program and deadlocks against a task that
// hands work to that thread. Such a thread marks itself once; in every build but Release,
// TaskHandle::wait, block_on and the blocking locks of "blocking.hpp" then abort with a
// message when called on it.
#pragma once

namespace avelin::async {

// Marks the calling thread for the rest of its life.
void forbid_waiting_on_this_thread();
bool waiting_forbidden_on_this_thread();
// False in Release builds, which check nothing.
bool waiting_checks_enabled();

namespace detail {
// Aborts, naming `what`, when the calling thread is marked and this build checks.
void check_may_wait(const char* what);
}  // namespace detail

}  // namespace avelin::async
