#include "net/connect.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>

#include "async/task.hpp"
#include "async/task_fwd.hpp"
#include "net/candidates.hpp"
#include "net/logging_stream.hpp"
#include "net/login_rule.hpp"
#include "net/race.hpp"
#include "stream_testing/run.hpp"
#include "test_support/test_context.hpp"

namespace avelin::net {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using std::chrono::milliseconds;
using stream::testing::run;

// A listening socket whose accept queue is full: connects to it hang, as to an address that
// drops packets.
struct BlackHole {
  // Declared first because the acceptor and the fillers refer to it: members are destroyed in
  // reverse order, so the io_context goes last.
  asio::io_context io;
  tcp::acceptor acc{io};
  std::vector<tcp::socket> fillers;
  tcp::endpoint ep;
  BlackHole() {
    acc.open(tcp::v4());
    acc.bind({asio::ip::make_address("127.0.0.1"), 0});
    // The smallest backlog, so that a few connections are enough to fill the queue.
    acc.listen(0);
    ep = acc.local_endpoint();
    // Fill the queue; the kernel then drops further SYNs.
    for (int i = 0; i < 3; ++i) {
      tcp::socket s(io);
      s.open(tcp::v4());
      int fd = s.native_handle();
      // Non-blocking, because a connect that finds the queue full would otherwise hold up the
      // constructor.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::connect(fd, ep.data(), static_cast<socklen_t>(ep.size()));  // completes or stays pending
      // The sockets are kept as members: closing them here would abandon the connections that fill
      // the queue.
      fillers.push_back(std::move(s));
    }
  }
};

// Port 0 lets the kernel pick a free port, so tests don't collide; ep then reads the port back,
// which is why it is declared after acc. Nothing has to accept: a connect completes as soon as the
// kernel has queued it.
struct Listener {
  asio::io_context io;
  tcp::acceptor acc{io, {asio::ip::make_address("127.0.0.1"), 0}};
  tcp::endpoint ep = acc.local_endpoint();
};

tcp::endpoint refused_endpoint() {
  Listener l;  // closed at once: nothing listens on its port afterwards
  return l.ep;
}

// The first attempt starts at 0 ms and hangs without failing, so only the 300 ms mark can start
// the second. The lower bound of 290 ms leaves a little room for timer rounding; the upper one
// lies at the next mark, 1 second.
TEST(TcpConnectRace, BlackHoledFirstAddressLosesToTheSecondOnSchedule) {
  BlackHole hole;
  Listener good;
  run([&]() -> awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    std::vector<tcp::endpoint> list{hole.ep, good.ep};
    auto r = co_await tcp_connect_race(std::move(list));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r) << r.error().to_string();
    // Inside a coroutine the ASSERT macros can't be used, since they expand to a plain return. The
    // tests here pair EXPECT with co_return instead.
    if (!r) co_return;
    EXPECT_EQ((*r)->peer_addr()->port(), good.ep.port());
    EXPECT_GE(took, milliseconds(290));
    EXPECT_LT(took, milliseconds(1000));
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    // Reads the option back from the kernel, which shows that it was set on the very socket that
    // won.
    getsockopt((*r)->socket().native_handle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(nodelay, 1);
  });
}

// The bound of 250 ms lies below the first mark of 300 ms: a success within it means that the
// refusal, not the timer, started the second attempt.
TEST(TcpConnectRace, RefusedAddressStartsTheNextAtOnce) {
  Listener good;
  auto refused = refused_endpoint();
  run([&]() -> awaitable<void> {
    auto start = std::chrono::steady_clock::now();
    std::vector<tcp::endpoint> list{refused, good.ep};
    auto r = co_await tcp_connect_race(std::move(list));
    EXPECT_TRUE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(250));
  });
}

// The protocol's set-up is part of each attempt: a set-up that fails starts the next address
// at once, and one that hangs is ended as soon as another attempt has won.
TEST(ConnectRace, SetUpFailuresGiveWayAndHangingSetUpsEndWithTheWinner) {
  Listener first, second;  // the kernel completes connections without accept()
  struct Case {
    const char* what;
    bool first_fails;  // else its set-up waits for bytes that never come
    milliseconds at_most;
  } cases[] = {{"failed set-up", true, milliseconds(250)},
               {"hanging set-up", false, milliseconds(1000)}};
  for (const auto& c : cases) {
    run([&]() -> awaitable<void> {
      // Two layers: an empty optional means that the read has not come back, a Result inside it
      // tells how it ended.
      std::optional<Result<size_t>> loser_read;
      AttemptSteps<uint16_t> steps;
      // The result of a set-up is the result of the race, so returning the port tells which
      // address won. The lambda refers to locals of this coroutine, which stay alive because the
      // race is awaited here.
      steps.set_up = [&](std::unique_ptr<TimedStream> s, tcp::endpoint a) -> async::Task<uint16_t> {
        if (a == second.ep) co_return a.port();
        if (c.first_fails) co_return fail("greeting refused");
        std::array<uint8_t, 16> buf{};
        auto read = s->read_some(buf);
        loser_read = co_await std::move(read);
        co_return fail("no greeting");
      };
      // With the failing set-up the second address must start before the 300 ms mark. With the
      // hanging one it starts at that mark, so the limit is 1000 ms.
      const auto start = std::chrono::steady_clock::now();
      auto race = connect_race(std::vector<tcp::endpoint>{first.ep, second.ep}, std::move(steps));
      auto r = co_await std::move(race);
      EXPECT_LT(std::chrono::steady_clock::now() - start, c.at_most) << c.what;
      EXPECT_TRUE(r && *r == second.ep.port()) << c.what;
      // The loser was ended, not left waiting for its read limit.
      if (!c.first_fails) {
        // Checked right after the race returns: the loser's read must have ended by then, and with
        // an error.
        EXPECT_TRUE(loser_read && !*loser_read) << c.what;
      }
    });
  }
}

// Two kinds of failure are told apart: attempts that were made and refused carry the prefix
// "connection failure: ", while an empty list fails with a message of its own and does not hang.
TEST(TcpConnectRace, FailuresAndEmptyLists) {
  auto a = refused_endpoint();
  auto b = refused_endpoint();
  run([&]() -> awaitable<void> {
    std::vector<tcp::endpoint> list{a, b};
    auto r = co_await tcp_connect_race(std::move(list));
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_TRUE(r.error().to_string().starts_with("connection failure: ")) << r.error().to_string();
    }
    std::vector<tcp::endpoint> empty;
    auto none = co_await tcp_connect_race(std::move(empty));
    EXPECT_FALSE(none);
    if (!none) {
      EXPECT_EQ(none.error().to_string(), "No connection attempts were made");
    }
  });
}

TEST(TimedStream, AReadThatWaitsTooLongFailsAndALimitChangeCountsFromNow) {
  Listener server;
  run([&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto r = co_await tcp_connect_one_addr(server.ep);
    EXPECT_TRUE(r);
    if (!r) co_return;
    auto& s = **r;
    // Replaces the 60-second limit that tcp_connect_one_addr sets. The server sends nothing, so
    // only this limit can end the read.
    s.set_read_timeout(milliseconds(150));
    uint8_t buf[16];
    auto start = std::chrono::steady_clock::now();
    auto read = co_await s.read_some(buf);
    EXPECT_FALSE(read);
    if (!read) {
      EXPECT_TRUE(read.error().is(stream::StreamErrc::Timeout));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(140));

    // Raised to 400 ms after 100 ms of waiting: the read ends about 500 ms after it began.
    asio::steady_timer later(ex, milliseconds(100));
    // Runs while the read below is suspended. The three possible behaviours end at different
    // times: about 150 ms if the change were ignored, 400 ms if it counted from the start of the
    // read, and 500 ms if it counts from the change. The lower bound of 480 ms accepts only the
    // last.
    later.async_wait([&](auto) { s.set_read_timeout(milliseconds(400)); });
    start = std::chrono::steady_clock::now();
    read = co_await s.read_some(buf);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(read);
    EXPECT_GE(took, milliseconds(480));
    EXPECT_LT(took, milliseconds(900));
  });
}

// The first address is recorded at 100 and then at 300, which must leave one row with 300. The
// smtp entry at 900 is later than all others and must not show up in the imap answers.
TEST(ConnectionHistory, KeepsTheLatestTimePerAddressAndReadsTheLatestOfAll) {
  testing::TestContext t;
  Context& c = *t;
  ASSERT_TRUE(record_connection_success(c, "imap", "mx.test", 993, "10.0.0.1", 100));
  ASSERT_TRUE(record_connection_success(c, "imap", "mx.test", 993, "10.0.0.1", 300));
  ASSERT_TRUE(record_connection_success(c, "imap", "mx.test", 993, "10.0.0.2", 200));
  ASSERT_TRUE(record_connection_success(c, "smtp", "mx.test", 993, "10.0.0.3", 900));
  EXPECT_EQ(*load_last_connection_time(c, "imap", "mx.test", 993, "10.0.0.1"), 300);
  EXPECT_EQ(*load_last_connection_time(c, "imap", "mx.test", 993, std::nullopt), 300);
  // An address without history is no error: the call succeeds with an empty optional.
  EXPECT_EQ(*load_last_connection_time(c, "imap", "mx.test", 993, "10.0.0.9"), std::nullopt);
  EXPECT_EQ(*c.sql.count("SELECT COUNT(*) FROM connection_history WHERE addr='10.0.0.1'"), 1u);

  // Candidates: latest success first (any address), never-connected after, ties in order.
  std::vector<ConfiguredServerLoginParam> servers{{{"never.test", 465, ConnectionSecurity::Tls}, "u1"},
                                                  {{"mx.test", 993, ConnectionSecurity::Tls}, "u2"},
                                                  {{"other.test", 993, ConnectionSecurity::Tls}, "u3"},
                                                  {{"mx.test", 143, ConnectionSecurity::Starttls}, "u4"}};
  // Now mx.test:993 stands at 300 and other.test:993 at 250, so u2 comes before u3. History is
  // kept per port, so mx.test:143 counts as never connected, and u1 and u4 keep their order from
  // the list.
  ASSERT_TRUE(record_connection_success(c, "imap", "other.test", 993, "10.0.0.5", 250));
  auto sorted = sort_candidates_by_history(c, servers, "imap");
  ASSERT_TRUE(sorted);
  std::vector<std::string> users;
  for (const auto& s : *sorted) users.push_back(s.user);
  EXPECT_EQ(users, (std::vector<std::string>{"u2", "u3", "u1", "u4"}));
}

TEST(LoggingStream, CountsBytesAndReportsAFailedReadOnce) {
  Listener server;
  testing::TestContext t;
  run([&]() -> awaitable<void> {
    auto r = co_await tcp_connect_one_addr(server.ep);
    EXPECT_TRUE(r);
    if (!r) co_return;
    tcp::socket peer(server.io);
    // Does not block for long: the connect above has completed, so the connection is already in
    // the queue.
    server.acc.accept(peer);
    auto made = LoggingStream::create(std::move(*r), t->get_id(), t->events());
    EXPECT_TRUE(made);
    if (!made) co_return;
    auto& s = **made;
    const uint8_t out[] = {'a', 'b', 'c'};
    EXPECT_TRUE(co_await s.write_all(out));
    asio::write(peer, asio::buffer("0123456789", 10));
    uint8_t buf[64];
    size_t got = 0;
    // TCP may deliver the ten bytes in several pieces, so each read continues behind what has
    // arrived.
    while (got < 10) {
      auto n = co_await s.read_some(std::span(buf).subspan(got));
      EXPECT_TRUE(n);
      if (!n) co_return;
      got += *n;
    }
    // A read that its task stops (an IDLE wait another event won) is cut short with an
    // error too; that is no failure of the stream to warn of.
    auto read = [&]() -> async::Task<size_t> { co_return co_await s.read_some(buf); };
    EXPECT_FALSE(co_await async::with_timeout(milliseconds(20), read()));
    // A reset: linger 0 and close.
    peer.set_option(asio::socket_base::linger(true, 0));
    peer.close();
    auto failed = co_await s.read_some(buf);
    EXPECT_FALSE(failed);
    EXPECT_EQ(s.metrics().total_read, 10u);
    EXPECT_EQ(s.metrics().total_written, 3u);
  });
  auto events = t.take_events();
  int warnings = 0;
  // The byte counts are the same for the read that was cut short and for the reset one, so a
  // warning from either would match this text. The count of exactly 1 below thus also shows that
  // the stopped read stayed silent.
  const std::string text = "W: Read error on stream 127.0.0.1:" + std::to_string(server.ep.port()) +
                           " after reading 10 and writing 3 bytes: ";
  for (const auto& e : events) warnings += e.starts_with(text);
  EXPECT_EQ(warnings, 1);

  // A missing stream is reported as an error from create() instead of being dereferenced.
  auto unconnected = LoggingStream::create(nullptr, t->get_id(), t->events());
  ASSERT_FALSE(unconnected);
  EXPECT_EQ(unconnected.error().outermost(), "Attempt to create LoggingStream over an unconnected stream");
}

// The table covers three rules: an encrypted connection allows the password whatever was entered,
// an unencrypted one only with Plain, and login_disabled forbids it in both cases.
TEST(LoginRule, APasswordGoesInTheClearOnlyWhereTheUserChosePlain) {
  struct Case {
    bool encrypted;
    Socket entered;
    bool login_disabled;
    bool allowed;
  } cases[] = {
      {true, Socket::Automatic, false, true},  {true, Socket::Plain, false, true},
      {false, Socket::Plain, false, true},     {false, Socket::Automatic, false, false},
      {false, Socket::Starttls, false, false}, {false, Socket::Ssl, false, false},
      {true, Socket::Automatic, true, false},  {false, Socket::Plain, true, false},
  };
  for (const auto& c : cases) {
    auto r = check_password_login(c.encrypted, c.entered, c.login_disabled);
    EXPECT_EQ(r.has_value(), c.allowed) << c.encrypted << " " << static_cast<int>(c.entered) << " " << c.login_disabled;
    // password_allowed does not know about login_disabled, so the two functions can be compared
    // only where it is false.
    if (!c.login_disabled) {
      EXPECT_EQ(password_allowed(c.encrypted, c.entered), c.allowed);
    }
  }
}

}  // namespace
}  // namespace avelin::net
