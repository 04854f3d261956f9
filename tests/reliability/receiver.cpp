// The receiving account of the kill test as a process of its own: opens the account at the
// given database file, starts its I/O and runs until it is killed. With "--until N" it
// ends by itself once N messages of other senders are stored and the inbox loop has gone
// back to IDLE after them, and prints that count.

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "context/context.hpp"
#include "loopback/loopback.hpp"

using namespace avelin;

namespace {

async::Task<size_t> wait_until_stored(const Context& ctx, EventEmitter events, size_t want) {
  for (;;) {
    auto next = events.recv();
    auto e = co_await std::move(next);
    if (!e) co_return fail("the event channel closed");
    const bool idle = std::holds_alternative<event::ImapInboxIdle>(e->typ) ||
                      (std::holds_alternative<event::ConnectivityChanged>(e->typ) &&
                       loopback::imap_loops_idle(ctx));
    if (!idle) continue;
    // A folder loop other than the inbox's may reach IDLE first.
    AV_CO_TRY(bool seen, loopback::inbox_seen(ctx));
    if (!seen) continue;
    AV_CO_TRY(size_t n, loopback::incoming_count(ctx));
    if (n >= want) co_return n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies leaves no receiver behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--until")) {
    std::cerr << "usage: " << argv[0] << " DBFILE [--until COUNT]\n";
    return 2;
  }
  auto ctx = ContextBuilder(argv[1]).open("");
  if (!ctx) {
    std::cerr << "open: " << ctx.error().to_string() << "\n";
    return 1;
  }
  EventEmitter events = (*ctx)->events().get_emitter();
  async::Runtime rt({.worker_threads = 2});
  rt.start();
  if (!async::block_on(rt, (*ctx)->start_io())) return 1;
  // The core logs to standard error; the test keeps that as the run's log.
  if (argc == 2)
    for (;;) ::pause();
  const size_t want = std::stoul(argv[3]);
  auto stored = async::block_on(rt, wait_until_stored(**ctx, events, want));
  (void)async::block_on(rt, (*ctx)->stop_io());
  rt.stop();
  if (!stored) {
    std::cerr << "waiting: " << stored.error().to_string() << "\n";
    return 1;
  }
  std::cout << *stored << std::endl;
  return 0;
}
