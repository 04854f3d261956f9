/*
 * Turns a TLS stream into a byte stream with an explicit end and an acknowledgement of it, by
 * cutting it into typed frames. A reader loop takes frames off TLS and queues their data for the
 * read calls, while a keep-alive loop pings the peer and watches the inactivity limit. Reads and
 * writes hop onto the strand, which guards the shared state; write_mu_ is needed besides, as a
 * write suspends between frames. fail_with stores the first error, ends the transport and wakes
 * the waiters, after which both loops stop.
 */
#include "p2p/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <utility>

#include "async/task_fwd.hpp"
#include "p2p/strand_call.hpp"

namespace avelin::p2p {

namespace asio = boost::asio;
using asio::use_awaitable;
using stream::StreamErrc;
using Clock = std::chrono::steady_clock;

namespace {

// The frames inside the TLS stream: a type byte and a 32-bit big-endian length, then the
// data (only DATA has any).
enum FrameType : uint8_t { kData = 0, kFin = 1, kFinAck = 2, kPing = 3 };
constexpr size_t kHeader = 5;
// write_all cuts at this size and reader_loop refuses longer frames, so both ends must agree on
// it.
constexpr size_t kMaxFrame = size_t(1) << 20;
// The reader stops taking data beyond this much unread, so that TCP holds the sender back.
constexpr size_t kMaxBuffered = size_t(4) << 20;
// Frames up to this size are written with their header in one piece.
constexpr size_t kJoinUpTo = size_t(16) << 10;

}  // namespace

Connection::Connection(Strand strand, stream::StreamPtr tls, asio::ip::tcp::socket* socket,
                       PeerId remote, std::string alpn, std::chrono::milliseconds idle,
                       std::function<void()> abort)
    : strand_(std::move(strand)),
      tls_(std::move(tls)),
      socket_(socket),
      abort_(std::move(abort)),
      remote_(remote),
      alpn_(std::move(alpn)),
      idle_(idle),
      last_rx_(Clock::now()),
      last_tx_(Clock::now()),
      data_(strand_),
      space_(strand_),
      acked_(strand_),
      tick_(strand_) {
  // Without a socket remote_ep_ stays empty and nodelay_ false, so write_frame leaves the null
  // pointer alone.
  if (!socket_) return;
  boost::system::error_code ec;
  auto ep = socket_->remote_endpoint(ec);
  if (!ec) remote_ep_ = ep;
  asio::ip::tcp::no_delay nd;
  socket_->get_option(nd, ec);
  nodelay_ = !ec && nd.value();
}

Connection::~Connection() = default;

// Both loops hold the connection through a shared_ptr, so it lives until error_ is set and they
// return. For the same reason this cannot be called from the constructor.
void Connection::start() {
  auto self = shared_from_this();
  asio::co_spawn(strand_, [self]() { return self->reader_loop(); }, asio::detached);
  asio::co_spawn(strand_, [self]() { return self->keepalive_loop(); }, asio::detached);
}

bool Connection::is_closed() const { return closed_; }

// Runs on the strand and may be called again: the first error stays, so that later reports name
// the cause and not the aborted I/O that followed from it.
void Connection::fail_with(Error e) {
  if (!error_) error_ = std::move(e);
  if (socket_) {
    boost::system::error_code ec;
    socket_->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_->close(ec);
  }
  // Emptied before the call, so that a second failure does not abort twice.
  if (abort_) std::exchange(abort_, {})();
  // Woken waiters look at error_ again, so it has to be set before this point.
  data_.wake();
  space_.wake();
  acked_.wake();
  tick_.cancel();
}

// The caller holds write_mu_: tx_join_, write_started_ and the byte order inside TLS depend on one
// frame at a time. For 300 bytes of data the header is the type, then 0, 0, 1, 44.
async::Task<> Connection::write_frame(uint8_t type, std::span<const uint8_t> data) {
  if (error_) co_return fail(*error_);
  uint8_t head[kHeader] = {type, uint8_t(data.size() >> 24), uint8_t(data.size() >> 16),
                           uint8_t(data.size() >> 8), uint8_t(data.size())};
  write_started_ = Clock::now();
  Result<void> r;
  if (data.size() <= kJoinUpTo) {
    // One TLS record and one send: apart, the peer would wake for the header alone.
    tx_join_.assign(head, head + kHeader);
    tx_join_.insert(tx_join_.end(), data.begin(), data.end());
    r = co_await tls_->write_all(tx_join_);
  } else {
    // Large frames go apart: joining them would copy every byte once more. Without delay,
    // TCP would send each TLS record in a segment of its own, and the peer take each apart:
    // the delay is off for the frame only, and setting it again pushes out the rest.
    boost::system::error_code ec;
    if (nodelay_) socket_->set_option(asio::ip::tcp::no_delay(false), ec);
    r = co_await tls_->write_all(head);
    if (r) r = co_await tls_->write_all(data);
    if (nodelay_) socket_->set_option(asio::ip::tcp::no_delay(true), ec);
  }
  write_started_.reset();
  last_tx_ = Clock::now();
  if (!r) {
    // If the connection was ended during the write, error_ already has the reason and r only the
    // aborted I/O.
    fail_with(error_ ? *error_ : r.error());
    co_return fail(*error_);
  }
  co_return ok();
}

// Only the span is captured, so the caller's buffer must live until this completes. The lock
// covers the whole loop, so concurrent writes do not interleave. 2.5 MiB goes out as frames of 1,
// 1 and 0.5 MiB; an empty buffer sends none, as the reader takes an empty data frame for a
// protocol error.
async::Task<> Connection::write_all(std::span<const uint8_t> data) {
  auto self = shared_from_this();
  auto op = [self, data]() -> async::Task<> {
        auto g = co_await self->write_mu_.lock();
        if (self->we_finished_) co_return fail(StreamErrc::Io, "the stream was finished");
        for (size_t off = 0; off < data.size(); off += kMaxFrame) {
          auto r = co_await self->write_frame(kData, data.subspan(off, std::min(kMaxFrame, data.size() - off)));
          if (!r) co_return r;
        }
        co_return ok();
      };
  co_return co_await await_on(strand_, std::move(op));
}

// The lock puts the end behind a write under way. The flag is set only once the frame went out; a
// second call then succeeds without sending another.
async::Task<> Connection::finish() {
  auto self = shared_from_this();
  auto op1 = [self]() -> async::Task<> {
        auto g = co_await self->write_mu_.lock();
        if (self->we_finished_) co_return ok();
        auto r = co_await self->write_frame(kFin, {});
        if (r) self->we_finished_ = true;
        co_return r;
      };
  co_return co_await await_on(strand_, std::move(op1));
}

async::Task<> Connection::stopped() {
  auto self = shared_from_this();
  auto op2 = [self]() -> async::Task<> {
        // Tested before the error: an acknowledgement that came before the connection ended still
        // counts.
        while (!self->peer_took_all_) {
          if (self->error_) co_return fail(*self->error_);
          co_await self->acked_.wait();
        }
        co_return ok();
      };
  co_return co_await await_on(strand_, std::move(op2));
}

// Waits only while nothing is buffered, then gives what there is without waiting to fill buf. Data
// goes before the end and the end before an error, so bytes that arrived ahead of a break are
// still delivered.
async::Task<size_t> Connection::read_some_here(std::span<uint8_t> buf) {
  while (buffered_ == 0) {
    if (peer_finished_) co_return size_t{0};
    if (error_) co_return fail(*error_);
    co_await data_.wait();
  }
  size_t n = 0;
  // With room for 10 bytes, a first frame of 4 read up to offset 1 and a second of 20, this copies
  // 3, drops the first frame, copies 7 and leaves inbound_pos_ at 7.
  while (n < buf.size() && !inbound_.empty()) {
    std::vector<uint8_t>& front = inbound_.front();
    const size_t k = std::min(buf.size() - n, front.size() - inbound_pos_);
    std::memcpy(buf.data() + n, front.data() + inbound_pos_, k);
    n += k;
    inbound_pos_ += k;
    if (inbound_pos_ == front.size()) {
      spare_ = std::move(front);
      inbound_.pop_front();
      inbound_pos_ = 0;
    }
  }
  buffered_ -= n;
  space_.wake();
  co_return n;
}

async::Task<size_t> Connection::read_some(std::span<uint8_t> buf) {
  if (buf.empty()) co_return size_t{0};
  auto self = shared_from_this();
  auto op3 = [self, buf]() { return self->read_some_here(buf); };
  co_return co_await await_on(strand_, std::move(op3));
}

// Stays on the strand for the whole loop instead of hopping for each piece. An empty buf succeeds
// at once; on failure the bytes already copied are consumed.
async::Task<> Connection::read_exact(std::span<uint8_t> buf) {
  auto self = shared_from_this();
  auto op4 = [self, buf]() -> async::Task<> {
        size_t got = 0;
        while (got < buf.size()) {
          auto n = co_await self->read_some_here(buf.subspan(got));
          if (!n) co_return fail(n.error());
          if (*n == 0)
            co_return fail(StreamErrc::Io, "the peer finished the stream after " +
                                               std::to_string(got) + " of " +
                                               std::to_string(buf.size()) + " bytes");
          got += *n;
        }
        co_return ok();
      };
  co_return co_await await_on(strand_, std::move(op4));
}

async::Awaitable<void> Connection::reader_loop() {
  auto self = shared_from_this();
  // What TLS gave beyond the frames taken so far. A small frame comes in the record of its
  // header, so that one read takes both instead of a second one for the data.
  std::vector<uint8_t> rx(kHeader + kJoinUpTo);
  size_t have = 0;
  auto take = [&](size_t n) {
    std::memmove(rx.data(), rx.data() + n, have - n);
    have -= n;
  };
  // The limit is tested between frames, so the buffer can reach 4 MiB plus one frame of 1 MiB.
  while (!error_) {
    while (!error_ && buffered_ > kMaxBuffered) co_await space_.wait();
    if (error_) break;
    while (have < kHeader) {
      auto r = co_await tls_->read_some(std::span(rx).subspan(have));
      if (!r || *r == 0) {
        // The peer's end after its own finish is an orderly end.
        if (peer_finished_) fail_with(Error::coded(StreamErrc::Io, "the connection was closed"));
        else fail_with(r ? Error::coded(StreamErrc::Io, "the peer closed the connection") : r.error());
        co_return;
      }
      have += *r;
      last_rx_ = Clock::now();
    }
    const size_t len = (size_t(rx[1]) << 24) | (size_t(rx[2]) << 16) | (size_t(rx[3]) << 8) | size_t(rx[4]);
    const uint8_t type = rx[0];
    if (type == kData) {
      if (peer_finished_ || len > kMaxFrame || len == 0) {
        fail_with(Error::coded(StreamErrc::Protocol, "bad data frame from the peer"));
        break;
      }
      std::vector<uint8_t> frame = std::move(spare_);
      frame.resize(len);
      // For a frame of 100 bytes with have at 65, 60 are copied here and 40 read from TLS below.
      // Bytes past the frame stay in rx as the start of the next header.
      const size_t here = std::min(len, have - kHeader);
      std::memcpy(frame.data(), rx.data() + kHeader, here);
      take(kHeader + here);
      if (here < len) {
        // The rest straight into the frame: readers of the stream take from inbound_ meanwhile.
        auto d = co_await stream::read_exact(*tls_, std::span(frame).subspan(here));
        if (!d) {
          fail_with(d.error());
          break;
        }
        last_rx_ = Clock::now();
      }
      buffered_ += len;
      inbound_.push_back(std::move(frame));
      data_.wake();
      continue;
    }
    take(kHeader);
    if (len != 0) {
      fail_with(Error::coded(StreamErrc::Protocol, "bad frame from the peer"));
    } else if (type == kFin) {
      peer_finished_ = true;
      data_.wake();
      // Spawned, not awaited: the acknowledgement needs write_mu_, and waiting for a writer here
      // would stop the reading.
      asio::co_spawn(strand_, [self]() { return self->send_fin_ack(); }, asio::detached);
    } else if (type == kFinAck) {
      peer_took_all_ = true;
      acked_.wake();
    } else if (type != kPing) {
      fail_with(Error::coded(StreamErrc::Protocol, "unknown frame from the peer"));
    }
  }
}

// Both reader_loop and close come here; testing the flag under the lock keeps it to one
// acknowledgement.
async::Awaitable<void> Connection::send_fin_ack() {
  auto self = shared_from_this();
  auto g = co_await write_mu_.lock();
  if (fin_ack_sent_) co_return;
  fin_ack_sent_ = true;
  (void)co_await write_frame(kFinAck, {});
}

async::Awaitable<void> Connection::keepalive_loop() {
  auto self = shared_from_this();
  // A limit of 30 s gives a wake-up every 10 s; the floor of 1 ms keeps a tiny limit from making a
  // loop without pause.
  const auto period = std::max<std::chrono::milliseconds>(idle_ / 3, std::chrono::milliseconds(1));
  while (!error_) {
    tick_.expires_after(period);
    co_await tick_.async_wait(asio::as_tuple(use_awaitable));
    if (error_) break;
    const auto now = Clock::now();
    // A paused reader does not look at TLS, so an old last_rx_ then says nothing about the peer.
    const bool reading_paused = buffered_ > kMaxBuffered;
    if (!reading_paused && now - last_rx_ > idle_) {
      fail_with(Error::coded(StreamErrc::Timeout, "the peer sent nothing within the time limit"));
      break;
    }
    if (write_started_ && now - *write_started_ > idle_) {
      fail_with(Error::coded(StreamErrc::Timeout, "the peer took nothing within the time limit"));
      break;
    }
    if (now - last_tx_ >= period && !write_started_) {
      // Not lock(): queueing behind a writer would hold up the checks above.
      auto g = write_mu_.try_lock();
      if (g) (void)co_await write_frame(kPing, {});
    }
  }
}

async::Awaitable<void> Connection::close() {
  auto self = shared_from_this();
  auto op5 = [self]() -> async::Awaitable<void> {
        // The peer learns that we took all it sent, even when we close right after.
        if (!self->error_ && self->peer_finished_ && !self->fin_ack_sent_) co_await self->send_fin_ack();
        self->closed_ = true;
        self->fail_with(Error::coded(StreamErrc::Io, "the connection was closed"));
        co_return;
      };
  co_await await_on(strand_, std::move(op5));
}

// The flag is set at once for is_closed in other threads; the rest needs the strand, and the
// captured pointer keeps the connection alive until it has run.
void Connection::close_now() {
  closed_ = true;
  asio::dispatch(strand_, [self = shared_from_this()] {
    self->fail_with(Error::coded(StreamErrc::Io, "the connection was closed"));
  });
}

}  // namespace avelin::p2p
