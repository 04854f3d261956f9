// A wait for one coroutine at a time on a strand, ended by code on the same strand. A timer
// cancelled as a wake-up sends its waiter through the executor's queue, a wake-up of another
// thread on a busy machine; this resumes the waiter in place, inside the waking call, so a
// wake should come last in a change of the state the strand guards.
//
// A cancelled wait ends with operation_aborted. A waiter still parked when its execution
// context shuts down is destroyed with it, as Asio's own operations are.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "async/task_fwd.hpp"
#include "p2p/strand_call.hpp"

namespace avelin::p2p {

class Wakeup {
 public:
  explicit Wakeup(Strand strand);
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // On the strand: waits until the next wake().
  async::Awaitable<void> wait();
  // On the strand: resumes the waiter, if any, before returning.
  void wake();

  struct State;

 private:
  std::shared_ptr<State> st_;
};

}  // namespace avelin::p2p
