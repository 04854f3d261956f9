/*
 * Runs the endless tasks of one account: the IMAP loops, the SMTP loop, and thin wrappers for the
 * ephemeral and location loops. Two factory functions build pairs whose halves share their
 * channels, one to control a loop and one that the loop task owns. The IMAP and SMTP loops build a
 * body and race it against the stop signal, so a stop cancels the body wherever it waits. The SMTP
 * body sends, then waits for a wake-up or its retry time, and starts again.
 */
#include "scheduler/loops.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "async/task.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "location/locations.hpp"
#include "log/log.hpp"
#include "scheduler/fetch_idle.hpp"
#include "scheduler/scheduler.hpp"
#include "stats/stats.hpp"

namespace avelin {

namespace asio = boost::asio;

// (No `while (co_await ...)` or `if (co_await ...)` in this folder: g++ 12 then lays out the
// coroutine frame differently in its ramp and its body, and the parameters are read from the
// wrong place.)
async::Awaitable<void> StopSignal::wait() {
  // Values received are ignored; only the empty result of a closed channel ends the wait.
  for (;;) {
    auto more = ch_.receive();
    auto got = co_await std::move(more);
    if (!got) break;
  }
}

namespace {
std::atomic<bool> g_offline_for_tests{false};
}  // namespace

void set_imap_loops_offline_for_tests(bool on) { g_offline_for_tests = on; }

std::pair<ImapConnectionState, ImapLoopHandlers> new_imap_connection_state(
    uint32_t transport_id, std::unique_ptr<Imap> imap) {
  // Dropping the client here makes the loops choose the idle body further down, so tests of the
  // scheduler open no connection.
  if (g_offline_for_tests) imap.reset();
  ImapConnectionState state;
  if (imap) {
    // The client has to be wired up before it is moved into the handlers. It then shares its
    // connectivity and wake-up channel with the state, so a signal sent there reaches the client.
    imap->connectivity = state.connectivity;
    imap->interrupt_receiver = state.interrupt_sender;
  }
  ImapLoopHandlers handlers{transport_id,        std::move(imap),   state.interrupt_sender,
                            state.connectivity, state.stop_signal, state.trash_missing,
                            std::nullopt};
  return {std::move(state), std::move(handlers)};
}

// The SMTP client is part of the handlers themselves, so unlike the IMAP one it is present in all
// cases.
std::pair<SmtpConnectionState, SmtpLoopHandlers> new_smtp_connection_state() {
  SmtpConnectionState state;
  SmtpLoopHandlers handlers;
  handlers.smtp.connectivity = state.connectivity;
  handlers.stop_signal = state.stop_signal;
  handlers.interrupt_receiver = state.interrupt_sender;
  return {std::move(state), std::move(handlers)};
}

namespace {

// Runs the body until it ends or the stop signal fires; in the second case the body is
// cancelled where it waits and the shutdown line is logged.
async::Awaitable<void> race_with_stop(const Context& ctx, async::Awaitable<void> body,
                                      StopSignal stop, std::string shutdown_line) {
  // Everything is passed as a parameter, not captured: parameters are kept in the coroutine's
  // frame, while captures would stay in the lambda object.
  auto on_stop = [](const Context& c, StopSignal s, std::string line) -> async::Awaitable<void> {
    co_await s.wait();
    log_info(c, line);
  };
  auto stopped = on_stop(ctx, stop, std::move(shutdown_line));
  auto raced = async::race(std::move(body), std::move(stopped));
  co_await std::move(raced);
}

// A loop without an IMAP client (tests of the scheduler alone) only signals that it runs
// and then waits for its wake-ups.
async::Awaitable<void> idle_imap_body(StartSignal::Sender started, ImapLoopHandlers& h,
                                      const Context& ctx, std::string name) {
  // Sending fails when nobody waits for the start any more; the loop then has no owner to work for
  // and ends.
  if (!started.send(std::monostate{})) {
    log_warn(ctx, name + " loop, missing started receiver.");
    co_return;
  }
  for (;;) {
    auto woken = h.interrupts.receive();
    auto got = co_await std::move(woken);
    // A closed channel would return at once for ever, so it ends the loop.
    if (!got) break;
  }
}

async::Awaitable<void> sleep_for(std::chrono::nanoseconds d) {
  // A steady timer is not affected when the wall clock is changed.
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits for a wake-up for at most `limit`; a closed channel ends the wait at once.
async::Awaitable<void> wait_interrupt(async::InterruptChannel& ch, std::chrono::seconds limit) {
  // The result does not say which side won; a caller who needs to know has to measure the time.
  auto raced = async::race(ch.receive(), sleep_for(limit));
  co_await std::move(raced);
}

FolderLoopEnv loop_env(Context& ctx, const ImapLoopHandlers& h) {
  Context* c = &ctx;  // the loop task holds the account as long as it runs
  return FolderLoopEnv{[c] { c->scheduler().interrupt_folder_loops(); }, h.trash_missing,
                       h.inbox_first_session};
}

}  // namespace

// (Each awaited call below is built as a named value first: g++ 12 can destroy the
// temporaries of a co_await expression twice.)
async::Awaitable<void> inbox_loop(std::shared_ptr<Context> ctx, StartSignal::Sender started,
                                  ImapLoopHandlers handlers) {
  // The shared pointer and the handlers stay in this coroutine's frame until the race is over,
  // which keeps the references given to the body valid.
  log_info(*ctx, "Starting inbox loop.");
  std::string shutdown = "Shutting down inbox loop.";
  std::string name = "Inbox";
  // Building the body does not start it; it runs once the race is awaited.
  auto body = handlers.imap ? inbox_loop_body(*ctx, std::move(started), *handlers.imap,
                                              loop_env(*ctx, handlers))
                            : idle_imap_body(std::move(started), handlers, *ctx, std::move(name));
  auto raced = race_with_stop(*ctx, std::move(body), handlers.stop_signal, std::move(shutdown));
  co_await std::move(raced);
}

async::Awaitable<void> simple_imap_loop(std::shared_ptr<Context> ctx, StartSignal::Sender started,
                                        ImapLoopHandlers handlers, FolderMeaning meaning) {
  std::string name(folder_meaning_name(meaning));
  log_info(*ctx, "Starting simple loop for " + name + ".");
  std::string shutdown = "Shutting down IMAP loop for " + name + ".";
  auto body = handlers.imap ? simple_imap_loop_body(*ctx, std::move(started), *handlers.imap,
                                                    meaning, loop_env(*ctx, handlers))
                            : idle_imap_body(std::move(started), handlers, *ctx, name);
  auto raced = race_with_stop(*ctx, std::move(body), handlers.stop_signal, std::move(shutdown));
  co_await std::move(raced);
}

async::Awaitable<void> smtp_loop(std::shared_ptr<Context> ctx, StartSignal::Sender started,
                                 SmtpLoopHandlers handlers) {
  log_info(*ctx, "Starting SMTP loop.");
  // The client gets the executor of this task before the body can use it.
  handlers.smtp.executor = co_await asio::this_coro::executor;
  std::string shutdown = "Shutting down SMTP loop.";
  auto body = smtp_loop_body(*ctx, std::move(started), handlers.smtp, handlers.interrupt_receiver);
  auto raced = race_with_stop(*ctx, std::move(body), handlers.stop_signal, std::move(shutdown));
  co_await std::move(raced);
  // Reached after a stop as well as after a normal end. By then the body no longer runs, so
  // nothing else is using the connection.
  handlers.smtp.disconnect();
}

async::Awaitable<void> smtp_loop_body(Context& ctx, StartSignal::Sender started, Smtp& smtp,
                                      async::InterruptChannel& interrupts) {
  if (!started.send(std::monostate{})) {
    log_warn(ctx, "SMTP loop, missing started receiver.");
    co_return;
  }
  // Empty means that nothing waits for a retry; otherwise it holds the seconds until the next
  // attempt and survives from one round to the next.
  std::optional<uint64_t> retry_delay;
  std::mt19937_64 rng(std::random_device{}());
  for (;;) {
    auto sent = co_await send_smtp_messages(ctx, smtp);
    if (!sent) {
      log_warn(ctx, "send_smtp_messages failed: " + sent.error().to_string() + ".");
      // Only the first failure in a row sets 30 seconds. After that the value computed at the end
      // of the previous round is kept.
      if (!retry_delay) retry_delay = 30;
    }
    (void)log_err(ctx, maybe_update_message_stats(ctx));
    if (sent) {
      retry_delay.reset();
      std::chrono::nanoseconds wait{};
      {
        // The block releases the lock before the sleep below: a lock held across a suspension
        // would block others meanwhile and might be released on another thread.
        std::shared_lock lock(ctx.rate_limiter_lock());
        wait = ctx.rate_limiter().time_until_allowed();
      }
      if (wait > std::chrono::nanoseconds::zero()) {
        // Whole seconds are for the log line only: a wait of 1.9 seconds is shown as 1 but slept
        // in full.
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
        log_info(ctx, "smtp got rate limited, waiting for " +
                          format_duration_hms(static_cast<uint64_t>(secs)) +
                          " until can send again");
        // A wake-up does not shorten this sleep, as sending earlier would meet the same limit.
        // Afterwards the loop goes straight back to sending, without the idle state.
        co_await sleep_for(wait);
        continue;
      }
    }

    log_info(ctx, "SMTP fake idle started.");
    // Checked apart from `sent`, so a stored send error stays visible while the loop idles.
    if (smtp.last_send_error)
      smtp.connectivity.set(ctx, DetailedConnectivity::make_error(*smtp.last_send_error));
    else
      set_connectivity_idle(smtp.connectivity, ctx);

    if (retry_delay) {
      const uint64_t t = *retry_delay;
      auto since = system_time_now();
      log_info(ctx, "SMTP has messages to retry, planning to retry " + std::to_string(t) +
                        " seconds later.");
      // Ends early on a wake-up, so new work is not held back by the retry delay.
      co_await wait_interrupt(interrupts, std::chrono::seconds(t));
      // Less than `t` when a wake-up came first, and zero if the clock was set back; the next
      // delay is computed from both values.
      auto elapsed = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(time_elapsed_or_zero(since)).count());
      retry_delay = next_smtp_retry_delay(t, elapsed, [&](uint64_t lo, uint64_t hi) {
        // The distribution requires lo <= hi, which next_smtp_retry_delay has to respect when it
        // calls this.
        return std::uniform_int_distribution<uint64_t>(lo, hi)(rng);
      });
    } else {
      log_info(ctx, "SMTP has no messages to retry, waiting for interrupt.");
      (void)co_await interrupts.receive();
    }
    log_info(ctx, "SMTP fake idle interrupted.");
  }
}

// No stop signal is raced here: the task ends when the inner loop returns or the task is
// cancelled. Its parameters live in the frame, so the references passed on stay valid.
async::Awaitable<void> ephemeral_loop_task(std::shared_ptr<Context> ctx,
                                           async::InterruptChannel rx) {
  auto loop = ephemeral_loop(*ctx, rx);
  co_await std::move(loop);
}

// Built like the ephemeral task: it owns the account pointer and the channel for as long as the
// inner loop runs.
async::Awaitable<void> location_loop_task(std::shared_ptr<Context> ctx,
                                          async::InterruptChannel rx) {
  auto loop = location_loop(*ctx, rx);
  co_await std::move(loop);
}

}  // namespace avelin
