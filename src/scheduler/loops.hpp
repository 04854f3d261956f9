// What every I/O loop is made of: the control half the scheduler keeps (stop signal,
// interrupt sender, connectivity) and the half the loop task owns, and the task functions
// that race a loop's body against its stop signal.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "async/channel.hpp"
#include "async/interrupt_channel.hpp"
#include "async/task_fwd.hpp"
#include "imap/imap.hpp"
#include "net/connectivity.hpp"
#include "smtp/smtp.hpp"

namespace avelin {

class Context;

// Fired once, seen by every copy; a copy can be awaited until it fires.
class StopSignal {
 public:
  StopSignal() : ch_(1) {}
  void fire() { ch_.close(); }
  bool fired() const { return ch_.is_closed(); }
  async::Awaitable<void> wait();

 private:
  async::Channel<std::monostate> ch_;
};

// The loop's first act: tells the start that the loop's body runs.
using StartSignal = async::Oneshot<std::monostate>;

// A loop's note that deletions are to go to a trash folder the server does not have (they
// are expunged meanwhile); copies share the cell.
class TrashMissingFlag {
 public:
  void set(bool on) const { v_->store(on); }
  bool get() const { return v_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> v_ = std::make_shared<std::atomic<bool>>(false);
};

// The two halves of an IMAP loop. The loop owns the transport's IMAP client, whose
// connectivity and interrupt channel are the ones the scheduler keeps.
struct ImapConnectionState {
  StopSignal stop_signal;
  async::InterruptChannel interrupt_sender;
  ConnectivityStore connectivity;
  TrashMissingFlag trash_missing;
};
struct ImapLoopHandlers {
  uint32_t transport_id = 0;
  std::unique_ptr<Imap> imap;
  async::InterruptChannel interrupts;
  ConnectivityStore connectivity;
  StopSignal stop_signal;
  TrashMissingFlag trash_missing;
  // Fired by the transport's inbox loop once its first session attempt is over; the further
  // folder loops of the transport wait for it before they connect (none: they do not wait).
  std::optional<StopSignal> inbox_first_session;
};
// `imap` may be null for loops that never connect (tests); the loop then only waits.
// Tests of the scheduler alone start their IMAP loops that way.
void set_imap_loops_offline_for_tests(bool on);
std::pair<ImapConnectionState, ImapLoopHandlers> new_imap_connection_state(
    uint32_t transport_id, std::unique_ptr<Imap> imap = nullptr);

struct SmtpConnectionState {
  StopSignal stop_signal;
  async::InterruptChannel interrupt_sender;
  ConnectivityStore connectivity;
};
struct SmtpLoopHandlers {
  Smtp smtp;
  StopSignal stop_signal;
  async::InterruptChannel interrupt_receiver;
};
std::pair<SmtpConnectionState, SmtpLoopHandlers> new_smtp_connection_state();

// The mail loop tasks: each logs its start, races its body against the stop signal (the body
// is dropped where it waits, which closes its connection) and logs its shutdown.
async::Awaitable<void> inbox_loop(std::shared_ptr<Context> ctx, StartSignal::Sender started,
                                  ImapLoopHandlers handlers);
async::Awaitable<void> simple_imap_loop(std::shared_ptr<Context> ctx, StartSignal::Sender started,
                                        ImapLoopHandlers handlers, FolderMeaning meaning);
async::Awaitable<void> smtp_loop(std::shared_ptr<Context> ctx, StartSignal::Sender started,
                                 SmtpLoopHandlers handlers);

// The SMTP loop's body: runs the send queue, waits out the rate limit, backs off after a
// failed run and otherwise sleeps until interrupted. Returns only when `started` has no
// receiver.
async::Awaitable<void> smtp_loop_body(Context& ctx, StartSignal::Sender started, Smtp& smtp,
                                      async::InterruptChannel& interrupts);

// The wait after a failed run: from `t` seconds, after a wait that lasted `elapsed` seconds,
// the next is max(t, elapsed + r) with r drawn from [elapsed/2, elapsed]; `draw(lo, hi)`
// gives a uniform integer in that range.
template <class Draw>
uint64_t next_smtp_retry_delay(uint64_t t, uint64_t elapsed, Draw&& draw) {
  uint64_t r = draw(elapsed / 2, elapsed);
  uint64_t sum = elapsed > UINT64_MAX - r ? UINT64_MAX : elapsed + r;
  return std::max(t, sum);
}

// The deletion loop of disappearing messages and the location streaming loop, cancelled by
// the stop.
async::Awaitable<void> ephemeral_loop_task(std::shared_ptr<Context> ctx,
                                           async::InterruptChannel rx);
async::Awaitable<void> location_loop_task(std::shared_ptr<Context> ctx,
                                          async::InterruptChannel rx);

}  // namespace avelin
