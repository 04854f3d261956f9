/*
 * Relays bytes between a client and a server and damages a connection on request. One accept
 * coroutine connects each client onward, gives it a Link with the armed fault and its settings,
 * and starts two detached coroutines that copy one direction each and share that Link. The
 * client's direction looks for the trigger; the server's direction notices the start of DATA and
 * applies the reply faults. They all run on the single thread that runs the io_context, so a Link
 * needs no lock, while settings from the test's thread arrive through atomics and a mutex.
 */
#include "fakeserver/fault_proxy.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <string>
#include <vector>

namespace avelin::testing {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

// The acceptor and the held sockets are declared after io, so they are destroyed before the
// io_context they depend on.
struct FaultProxy::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  uint16_t target;
  std::string target_host;
  // Connections kept open after a stall, until the proxy goes.
  std::vector<std::shared_ptr<tcp::socket>> held;
};

namespace {

// State of one connection, kept alive by the coroutines that share it. Once broken is set, a relay
// coroutine that wakes from a read drops what it read and ends.
struct Link {
  std::shared_ptr<tcp::socket> client, server;
  bool in_data = false;  // the server has said 354
  FaultProxy::Fault fault = FaultProxy::Fault::None;
  bool broken = false;
  std::string trigger;     // reply faults: what the client must send first
  size_t after = 0;        // reply bytes that pass once it was sent
  bool triggered = false;
  std::string sent_tail;   // the end of what the client sent, to find the trigger
  std::string hidden;      // " CAP", removed from the server's replies
  // Inject: the line, its period and count, the counter of the proxy; whether the client
  // has sent anything since the trigger.
  std::string inject_line;
  std::chrono::milliseconds inject_period{0};
  int inject_count = 0;
  std::atomic<int>* injected = nullptr;
  std::atomic<int>* triggered_count = nullptr;
  bool client_spoke = false;
};

// Takes `hidden` out of the chunk in place; returns the new length.
size_t remove_hidden(std::vector<char>& buf, size_t n, const std::string& hidden) {
  if (hidden.empty()) return n;
  std::string chunk(buf.data(), n);
  // The search restarts at the front after each erase, so a match formed by joining the two
  // remaining sides is removed as well.
  for (size_t at; (at = chunk.find(hidden)) != std::string::npos;) chunk.erase(at, hidden.size());
  std::copy(chunk.begin(), chunk.end(), buf.begin());
  return chunk.size();
}

// broken is set first because closing the sockets completes the other direction's pending read,
// which must then see that the link is finished. For a stall, held keeps the sockets open after
// both coroutines have released the Link.
void hold_or_cut(Link& l, FaultProxy::Impl* impl, bool cut) {
  l.broken = true;
  boost::system::error_code e;
  if (cut) {
    l.client->close(e);
    l.server->close(e);
  } else {
    impl->held.push_back(l.client);
    impl->held.push_back(l.server);
  }
}

bool reply_fault(FaultProxy::Fault f) {
  return f == FaultProxy::Fault::CutInReply || f == FaultProxy::Fault::StallInReply ||
         f == FaultProxy::Fault::FlipInReply;
}

awaitable<void> server_to_client(std::shared_ptr<Link> l, FaultProxy::Impl* impl) {
  std::vector<char> buf(16384);
  std::string tail;
  for (;;) {
    auto [ec, n] = co_await l->server->async_read_some(asio::buffer(buf),
                                                       asio::as_tuple(asio::use_awaitable));
    if (l->broken) co_return;
    if (ec) break;
    n = remove_hidden(buf, n, l->hidden);
    if (l->fault == FaultProxy::Fault::FlipInReply && l->triggered) {
      // With after = 10 and a chunk of 100 bytes, skip is 10, after drops to 0 and the search
      // starts at offset 10. While after is still above 0 the chunk passes unchanged.
      const size_t skip = std::min(n, l->after);
      l->after -= skip;
      if (l->after == 0) {
        std::string_view chunk(buf.data(), n);
        size_t at = chunk.find(" FETCH (", skip);
        if (at != std::string_view::npos) {
          buf[at + 1] ^= 0x01;  // FETCH becomes GETCH
          // Disarms the fault so that a single bit is flipped and the rest of the connection is
          // relayed normally.
          l->fault = FaultProxy::Fault::None;
        }
      }
    } else if (reply_fault(l->fault) && l->triggered) {
      // With after = 100 and two chunks of 60 bytes, the first passes whole and leaves 40; the
      // second sends 40 bytes and then breaks. A reply that ends exactly at the limit passes, and
      // the next chunk triggers the break with pass = 0.
      const size_t pass = std::min(n, l->after);
      l->after -= pass;
      if (pass < n) {
        if (pass) co_await asio::async_write(*l->client, asio::buffer(buf.data(), pass),
                                             asio::as_tuple(asio::use_awaitable));
        hold_or_cut(*l, impl, l->fault == FaultProxy::Fault::CutInReply);
        co_return;
      }
    }
    tail += std::string(buf.data(), n);
    if (tail.find("354 ") != std::string::npos) l->in_data = true;
    // Trimmed only after the search; the 8 bytes kept let a "354 " split over two reads be found,
    // such as "35" followed by "4 ".
    if (tail.size() > 8) tail = tail.substr(tail.size() - 8);
    auto [wec, wn] = co_await asio::async_write(*l->client, asio::buffer(buf.data(), n),
                                                asio::as_tuple(asio::use_awaitable));
    if (wec) break;
  }
  if (!l->broken) {
    boost::system::error_code e;
    // Passes on the end of this direction only; the other one can still deliver what remains.
    l->client->shutdown(tcp::socket::shutdown_send, e);
  }
}

awaitable<void> inject(std::shared_ptr<Link> l) {
  asio::steady_timer timer(l->client->get_executor());
  for (int i = 0; i < l->inject_count; ++i) {
    timer.expires_after(l->inject_period);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Checked after the wait, since the client may have spoken or the link may have broken during
    // the pause.
    if (l->broken || l->client_spoke) co_return;
    auto [ec, n] = co_await asio::async_write(*l->client, asio::buffer(l->inject_line),
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    ++*l->injected;
  }
}

awaitable<void> client_to_server(std::shared_ptr<Link> l, FaultProxy::Impl* impl) {
  std::vector<char> buf(16384);
  size_t data_bytes = 0;
  for (;;) {
    auto [ec, n] = co_await l->client->async_read_some(asio::buffer(buf),
                                                       asio::as_tuple(asio::use_awaitable));
    if (l->broken) co_return;
    if (ec) break;
    size_t pass = n;
    const bool injecting = l->fault == FaultProxy::Fault::Inject;
    // Tested before the trigger search below, so the chunk that completes the trigger does not
    // itself count as the client speaking again.
    if (injecting && l->triggered) l->client_spoke = true;
    if ((reply_fault(l->fault) || injecting) && !l->triggered) {
      l->sent_tail += std::string(buf.data(), n);
      // Runs before the chunk is forwarded, so triggered is already set when the server answers
      // this command. The accumulated tail also finds a trigger split over several reads.
      if (l->sent_tail.find(l->trigger) != std::string::npos) {
        l->triggered = true;
        ++*l->triggered_count;
        if (injecting) asio::co_spawn(l->client->get_executor(), inject(l), asio::detached);
      }
      if (l->sent_tail.size() > 4096) l->sent_tail.erase(0, l->sent_tail.size() - 4096);
    }
    if (l->in_data && !reply_fault(l->fault) && !injecting && l->fault != FaultProxy::Fault::None) {
      // Some of the message goes through, never its end.
      pass = data_bytes < 64 ? std::min<size_t>(n, 64 - data_bytes) : 0;
      data_bytes += pass;
      if (pass < n) {
        // Set before the write below suspends, so that the other direction forwards nothing it
        // reads in the meantime.
        l->broken = true;
        if (pass) co_await asio::async_write(*l->server, asio::buffer(buf.data(), pass),
                                             asio::as_tuple(asio::use_awaitable));
        boost::system::error_code e;
        if (l->fault == FaultProxy::Fault::CutInData) {
          l->client->close(e);
          l->server->close(e);
        } else {
          impl->held.push_back(l->client);
          impl->held.push_back(l->server);
        }
        co_return;
      }
    }
    auto [wec, wn] = co_await asio::async_write(*l->server, asio::buffer(buf.data(), pass),
                                                asio::as_tuple(asio::use_awaitable));
    if (wec) break;
  }
  if (!l->broken) {
    boost::system::error_code e;
    l->server->shutdown(tcp::socket::shutdown_send, e);
  }
}

}  // namespace

FaultProxy::FaultProxy(uint16_t target_port, std::string target_host)
    : impl_(std::make_unique<Impl>()) {
  impl_->target = target_port;
  impl_->target_host = std::move(target_host);
  // The acceptor was bound to port 0, so the system picked the port; it is known here, before the
  // thread starts.
  port_ = impl_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, because io.run() returns at once when there is no work.
  asio::co_spawn(
      impl_->io,
      [this]() -> awaitable<void> {
        for (;;) {
          auto [ec, s] = co_await impl_->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
          if (ec) co_return;
          ++connections_;
          auto l = std::make_shared<Link>();
          l->client = std::make_shared<tcp::socket>(std::move(s));
          l->server = std::make_shared<tcp::socket>(impl_->io);
          // The next client is accepted only after this connect has finished. make_address parses
          // a numeric address and does no name lookup, so target_host must be an IP address.
          auto [cec] = co_await l->server->async_connect(
              tcp::endpoint(asio::ip::make_address(impl_->target_host), impl_->target),
              asio::as_tuple(asio::use_awaitable));
          // Dropping the Link closes the client's socket. The armed fault has not been taken yet
          // and waits for the next connection, though this one was already counted.
          if (cec) continue;
          // Takes the fault and disarms it in one step, so one connection gets it. The arm
          // functions store the settings before the fault, so the settings read below are in place
          // once the fault is seen.
          l->fault = fault_.exchange(Fault::None);
          {
            std::lock_guard g(lock_);
            l->trigger = trigger_;
            l->after = after_;
            l->hidden = hidden_;
            l->inject_line = inject_line_;
            l->inject_period = inject_period_;
            l->inject_count = inject_count_;
            l->injected = &injected_;
            l->triggered_count = &triggered_;
          }
          asio::co_spawn(impl_->io, server_to_client(l, impl_.get()), asio::detached);
          asio::co_spawn(impl_->io, client_to_server(l, impl_.get()), asio::detached);
        }
      },
      asio::detached);
  thread_ = std::thread([this] { impl_->io.run(); });
}

FaultProxy::~FaultProxy() {
  // The thread must have ended before the members its coroutines use are destroyed; stop() makes
  // run() return even with connections still open.
  impl_->io.stop();
  thread_.join();
}

}  // namespace avelin::testing
