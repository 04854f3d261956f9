// A scripted peer for the client's tests: the script lists what the client must write and
// what the "server" answers, in order. Server bytes can be cut into small pieces to exercise
// the framing.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <string>

#include "async/task_fwd.hpp"
#include "imap-proto/error.hpp"
#include "stream/stream.hpp"

namespace avelin::imap_proto::testing {

struct Script {
  struct Step {
    enum Kind { Expect, Send, Close, Hang } kind;
    std::string bytes;
  };
  std::deque<Step> steps;
  std::string pending;   // server bytes ready for the client
  std::string written;   // client bytes not yet matched
  std::string mismatch;  // the first difference found
  size_t chunk = 1 << 20;
  bool closed = false;

  Script& expect(std::string s) {
    steps.push_back({Step::Expect, std::move(s)});
    return *this;
  }
  Script& send(std::string s) {
    steps.push_back({Step::Send, std::move(s)});
    return *this;
  }
  Script& close() {
    steps.push_back({Step::Close, {}});
    return *this;
  }
  // The server stays silent with the connection open.
  Script& hang() {
    steps.push_back({Step::Hang, {}});
    return *this;
  }
  bool done() const { return steps.empty() && written.empty() && mismatch.empty(); }
};

class ScriptStream final : public stream::Stream {
 public:
  ScriptStream(boost::asio::any_io_executor ex, std::shared_ptr<Script> s)
      : s_(std::move(s)), wake_(ex) {}

  boost::asio::any_io_executor get_executor() override { return wake_.get_executor(); }

  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    while (true) {
      while (!s_->steps.empty() && s_->steps.front().kind == Script::Step::Send) {
        s_->pending += s_->steps.front().bytes;
        s_->steps.pop_front();
      }
      if (!s_->pending.empty()) {
        size_t n = std::min({buf.size(), s_->pending.size(), s_->chunk});
        std::copy_n(s_->pending.begin(), n, buf.begin());
        s_->pending.erase(0, n);
        co_return n;
      }
      if (s_->steps.empty() || s_->steps.front().kind == Script::Step::Close) {
        s_->closed = true;
        co_return size_t{0};
      }
      // The script waits for the client to write (or, hanging, for ever).
      wake_.expires_at(boost::asio::steady_timer::time_point::max());
      waiting_ = true;
      auto [ec] = co_await wake_.async_wait(
          boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
      waiting_ = false;
      if (ec && ec != boost::asio::error::operation_aborted) co_return fail(ImapError::Io, "wake");
      if (cancelled_by_write_) {
        cancelled_by_write_ = false;
        continue;
      }
      co_return fail(ImapError::Io, "read cancelled");
    }
  }

  async::Task<> write_all(std::span<const uint8_t> data) override {
    s_->written.append(reinterpret_cast<const char*>(data.data()), data.size());
    while (!s_->steps.empty() && s_->steps.front().kind == Script::Step::Expect) {
      const std::string& want = s_->steps.front().bytes;
      size_t n = std::min(want.size(), s_->written.size());
      if (s_->written.compare(0, n, want, 0, n) != 0) {
        s_->mismatch = "client wrote " + s_->written + " where the script expects " + want;
        ADD_FAILURE() << s_->mismatch;
        co_return fail(ImapError::Io, "script mismatch");
      }
      if (s_->written.size() < want.size()) break;
      s_->written.erase(0, want.size());
      s_->steps.pop_front();
    }
    if (waiting_) {
      cancelled_by_write_ = true;
      wake_.cancel();
    }
    co_return ok();
  }

 private:
  std::shared_ptr<Script> s_;
  boost::asio::steady_timer wake_;
  bool cancelled_by_write_ = false;
  bool waiting_ = false;
};

// Runs a test coroutine to its end; io must outlive everything made on it.
template <class F>
void run(boost::asio::io_context& io, F&& body) {
  bool finished = false;
  boost::asio::co_spawn(
      io,
      [&]() -> async::Awaitable<void> {
        co_await body(io.get_executor());
        finished = true;
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(finished) << "the test coroutine did not finish";
}

}  // namespace avelin::imap_proto::testing
