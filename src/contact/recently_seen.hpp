// Recently seen contacts: a contact counts as seen recently for 600 seconds after its last
// message; one loop per started account announces the end of each window.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>

#include "async/channel.hpp"
#include "async/task.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

inline constexpr int64_t kRecentlySeenSeconds = 600;

struct RecentlySeenInterrupt {
  ContactId contact_id{};
  int64_t timestamp = 0;  // the new last_seen
};
using RecentlySeenQueue = async::Channel<RecentlySeenInterrupt>;

// Raises the contact's last_seen (never lowers it); a recent time is announced and handed
// to the account's loop while I/O runs.
Result<void> update_last_seen(Context& ctx, ContactId id, int64_t timestamp);

// Sleeps until the next window ends or an interrupt arrives; ends when `rx` is closed.
// Cancellation ends it at its wait.
async::Awaitable<void> recently_seen_loop(const Context& ctx, RecentlySeenQueue rx);

// The running loop of one account, as the scheduler keeps it from the start of I/O to its
// stop. The context must outlive the loop.
class RecentlySeenLoop {
 public:
  static RecentlySeenLoop start(Context& ctx, boost::asio::io_context::executor_type ex);
  RecentlySeenLoop(RecentlySeenLoop&& o) noexcept;
  RecentlySeenLoop& operator=(RecentlySeenLoop&&) = delete;
  ~RecentlySeenLoop();
  // Closes the queue and cancels the task; update_last_seen no longer reaches it.
  void stop();
  // The loop's task, for joining after stop().
  const async::TaskHandle<void>& task() const { return task_; }

 private:
  RecentlySeenLoop(const Context* ctx, RecentlySeenQueue queue) : ctx_(ctx), queue_(std::move(queue)) {}
  const Context* ctx_;
  RecentlySeenQueue queue_;
  async::TaskHandle<void> task_;
};

}  // namespace avelin
