// Waiting in IMAP IDLE for news from the server, and reading what the server sent between
// commands.
#include <atomic>
#include <boost/asio/this_coro.hpp>

#include "async/task.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "imap/imap.hpp"
#include "log/log.hpp"
#include "net/timed_stream.hpp"

namespace avelin {

namespace {

std::atomic<int64_t> g_idle_wait_ms{IdleLimits{}.wait.count()};
std::atomic<int64_t> g_idle_done_ms{IdleLimits{}.done.count()};

// Ends the wait when the loop is interrupted. It holds only shared values, so it may
// outlive the wait by the moment its abort takes.
boost::asio::awaitable<void> relay_interrupt(std::shared_ptr<Context> ctx, std::string folder,
                                             async::InterruptChannel interrupts,
                                             std::shared_ptr<imap_proto::IdleStop> stop) {
  auto got = interrupts.receive();
  (void)co_await std::move(got);
  log_info(*ctx, text::quoted(folder) + ": Received interrupt, stopping IDLE.");
  stop->stop();
}

// The connection's TCP layer, whose inactivity limit would otherwise end a quiet IDLE.
net::TimedStream* timed_layer(stream::Stream& top) {
  for (stream::Stream* s = &top; s; s = stream::inner_of(*s))
    if (auto* t = dynamic_cast<net::TimedStream*>(s)) return t;
  return nullptr;
}

// Aborts the relay however the wait ends, also when the loop itself is cancelled in it.
struct RelayGuard {
  async::TaskHandle<void> task;
  ~RelayGuard() { task.abort(); }
};

}  // namespace

IdleLimits idle_limits() {
  return {std::chrono::milliseconds(g_idle_wait_ms.load()), std::chrono::milliseconds(g_idle_done_ms.load())};
}
void set_idle_limits(IdleLimits limits) {
  g_idle_wait_ms = limits.wait.count();
  g_idle_done_ms = limits.done.count();
}

bool Session::drain_unsolicited_responses(const Context& ctx) {
  const std::string folder = text::quoted(selected_folder.value_or(""));
  bool refetch = false;
  while (auto r = inner_->take_unsolicited()) {
    if (r->get<imap_proto::ExistsData>()) {
      log_info(ctx, "Need to refetch " + folder + ", got unsolicited EXISTS " + r->debug());
      refetch = true;
    } else if (r->get<imap_proto::RecentData>() || r->get<imap_proto::ExpungeData>()) {
    } else if (r->get<imap_proto::FetchData>()) {
      log_info(ctx, "Need to refetch " + folder + ", got unsolicited FETCH " + r->debug());
      refetch = true;
    } else if (r->kind == imap_proto::ResponseKind::Tagged && r->status() && r->status()->code &&
               r->status()->code->name == "COPYUID") {
    } else {
      log_info(ctx, folder + ": got unsolicited response " + r->debug());
    }
  }
  return refetch;
}

async::Task<void> Session::idle(Context& ctx, async::InterruptChannel interrupts,
                                std::string folder) {
  const std::string shown = text::quoted(folder);
  const IdleLimits limits = idle_limits();
  AV_CO_CHECK(co_await select_with_uidvalidity(ctx, folder, true));
  if (drain_unsolicited_responses(ctx)) new_mail_pending = true;
  if (new_mail_pending) {
    log_info(ctx, "Skipping IDLE in " + shown + " because there may be new mail.");
    co_return ok();
  }
  if (auto pending = interrupts.try_receive(); pending && *pending) {
    log_info(ctx, "Skip IDLE in " + shown + " because we got interrupt.");
    co_return ok();
  }
  auto started = co_await inner_->idle();
  if (!started)
    co_return fail(std::move(started).error().context("IMAP IDLE protocol failed to init in folder " + shown));
  auto stop = std::make_shared<imap_proto::IdleStop>(std::move(*started));
  log_info(ctx, "IDLE entering wait-on-remote state in folder " + shown + ".");
  {
    RelayGuard relay{async::spawn(relay_interrupt(ctx.shared_from_this(), folder, interrupts, stop))};
    stop.reset();  // the relay's copy alone ends the wait now
    // A server may stay silent for the whole wait: the wait's own limit applies instead.
    net::TimedStream* tcp = timed_layer(inner_->stream());
    if (tcp) tcp->set_read_timeout(std::nullopt);
    auto waited = co_await inner_->idle_wait(limits.wait);
    if (tcp) tcp->set_read_timeout(imap_io_timeout());
    if (!waited) {
      log_warn(ctx, shown + ": Idle wait errored: " + waited.error().to_string());
    } else if (waited->outcome == imap_proto::IdleOutcome::NewData) {
      log_info(ctx, shown + ": Idle has NewData " + (waited->response ? waited->response->debug() : ""));
    } else if (waited->outcome == imap_proto::IdleOutcome::Timeout) {
      log_info(ctx, shown + ": Idle-wait timeout or interruption.");
    } else {
      log_info(ctx, shown + ": Idle wait was interrupted manually.");
    }
    // The relay must not take an interrupt meant for the next iteration.
    relay.task.abort();
    (void)co_await relay.task.join();
  }
  auto done = co_await inner_->idle_done(limits.done);
  if (!done) {
    const bool timed_out = done.error().is(imap_proto::ImapError::Io);
    co_return fail(std::move(done).error().context(
        folder + (timed_out ? ": IMAP IDLE protocol timed out" : ": IMAP IDLE failed")));
  }
  new_mail_pending = true;
  co_return ok();
}

}  // namespace avelin
