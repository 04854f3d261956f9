// 1,000 queued messages of 10 KiB sent from the `smtp` table by one queue run through the
// loopback Postfix, against Postfix's smtp-source sending the same number and size in the
// same run; then both against smtp-sink. Each round drains the queue first, alternates the
// order and uses fresh recipients with room for the mail. Counters: the ratio
// (queue / peer; lower is better) as min, median and max over the rounds.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <thread>

#include "bench_mailserver.hpp"
#include "bench_support.hpp"
#include "context/context.hpp"
#include "mailserver/mailserver.hpp"
#include "smtp/smtp.hpp"
#include "test_support/test_context.hpp"
#include "transport/login_param.hpp"

namespace smtp_queue_bench {

namespace asio = boost::asio;
using namespace avelin;
namespace mailserver = avelin::mailserver;

// smtp_source divides this by the number of recipients and drops any remainder, so the two sides
// send the same number only while it divides evenly: 1000 / 2 gives 500 for each user, about 5 MB
// at 10 KiB a message and so under the quota.
constexpr int kMessages = 1000;
constexpr int kBytes = 10 * 1024;
// The test users' quota is 10 MB: each run spreads its mail over two fresh users.
constexpr int kUsersPerRun = 2;
constexpr int kRounds = 5;

// Binding to port 0 lets the kernel choose a free port. The acceptor closes on return, which
// leaves the port for smtp-sink to bind.
uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

struct Account {
  avelin::testing::TestContext t;
  std::string from;

  // Runs once for Postfix and again for the sink. The old transport row is deleted first so that
  // the second call replaces the server, and the chat insert ignores a row that is already there.
  void configure(const std::string& host, uint16_t port, const mailserver::User& user) {
    ConfiguredLoginParamJson p;
    p.addr = user.address;
    p.smtp.push_back({{host, port, ConnectionSecurity::Plain}, user.login});
    p.smtp_password = user.password;
    p.certificate_checks = ConfiguredCertificateChecks::AcceptInvalidCertificates;
    (void)t->sql.execute("DELETE FROM transports");
    (void)t->sql.execute(
        "INSERT INTO transports (addr, entered_param, configured_param) VALUES (?, '{}', ?)",
        {p.addr, to_json_string(p)});
    (void)t->sql.set_raw_config("configured_addr", p.addr);
    (void)t->sql.execute("INSERT OR IGNORE INTO chats (id, type, name) VALUES (10, 100, 'x')");
    from = user.address;
  }

  void fill(const std::vector<std::string>& to) {
    const std::string body(kBytes, 'x');
    (void)t->sql.transaction([&](Connection& c) -> Result<void> {
      for (int i = 0; i < kMessages; ++i) {
        const std::string mid = "q" + std::to_string(i) + "." + std::to_string(::getpid()) + "@b";
        AV_CHECK(c.execute(
            "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state) "
            "VALUES (?, 10, 1, 10, 0, 10, 20)",
            {mid}));
        // Has to be read before the insert into `smtp`, which would change the connection's last
        // row id.
        const int64_t msg = c.last_insert_rowid();
        std::string mime = "From: <" + from + ">\r\nSubject: q\r\nMessage-ID: <" + mid +
                           ">\r\n\r\n";
        // A line is 76 characters and CRLF, hence the step of 78. 10240 bytes take 132 lines, or
        // 10296 bytes before the headers are counted, so the resize below cuts the text to exactly
        // kBytes and never pads it with zero bytes.
        for (size_t n = 0; n < body.size(); n += 78)
          mime += body.substr(0, 76) + "\r\n";
        mime.resize(kBytes);
        AV_CHECK(c.execute(
            "INSERT INTO smtp (rfc724_mid, mime, msg_id, recipients) VALUES (?, ?, ?, ?)",
            {mid, mime, msg, to[static_cast<size_t>(i) % to.size()]}));
      }
      return ok();
    });
  }

  // One queue run over a fresh connection, until the table is empty.
  Result<double> send(Smtp& smtp) {
    asio::io_context io;
    // Starts as a failure, so a coroutine that ended without storing its result would not count as
    // a successful run.
    Result<void> r = fail("did not run");
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          r = co_await send_smtp_messages(*t, smtp);
          io.stop();
        },
        asio::detached);
    io.run();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The caller's Smtp outlives this function's io context, so the connection opened during the
    // run is dropped while that context still exists. The time was taken above and leaves this
    // out.
    smtp.transport.reset();
    if (!r) return std::unexpected(r.error());
    // A run can return success and still leave rows behind; its time would then stand for fewer
    // messages than the peer sent.
    if (*t->sql.count("SELECT COUNT(*) FROM smtp") != 0) return fail("queue not drained");
    return secs;
  }
};

// Starts one smtp-source process per recipient, one after the other, with process start included
// in the time. `-s 1` with `-d` keeps a process on a single session for all its messages. Two
// recipients mean two runs of 500, the sink's single recipient one run of 1000.
Result<double> smtp_source(const std::string& host, uint16_t port, const std::string& from,
                           const std::vector<std::string>& to) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto& t : to) {
    AV_CHECK(mailserver::run_program(
        {"/usr/sbin/smtp-source", "-d", "-s", "1", "-m",
         std::to_string(kMessages / static_cast<int>(to.size())), "-l", std::to_string(kBytes),
         "-f", from, "-t", t, host + ":" + std::to_string(port)}));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_QueueVsSmtpSource(benchmark::State& state) {
  auto server = bench::mail_servers(state);
  if (!server) return;
  auto& s = *server;
  Account acc;
  // The relay port takes mail from loopback without AUTH, for both senders alike.
  acc.configure(s.host, s.ports.smtp_relay, s.user("alice"));
  std::vector<double> postfix, sink, ours_s;
  int user_no = 0;
  // The number keeps counting over all rounds, so no mailbox is used twice: round 0 takes bench1
  // and bench2 for the queue, bench3 and bench4 for smtp-source.
  auto fresh = [&]() {
    std::vector<std::string> out;
    for (int i = 0; i < kUsersPerRun; ++i)
      out.push_back(s.add_user("bench" + std::to_string(++user_no))->address);
    return out;
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      Smtp smtp;
      auto ours_to = fresh(), theirs_to = fresh();
      acc.fill(ours_to);
      Result<double> ours = 0.0, theirs = 0.0;
      // Each run starts on an idle server; the order alternates.
      auto run_ours = [&] {
        bench::wait_postfix_idle(s);
        ours = acc.send(smtp);
      };
      auto run_theirs = [&] {
        bench::wait_postfix_idle(s);
        theirs = smtp_source(s.host, s.ports.smtp_relay, acc.from, theirs_to);
      };
      // The second side is skipped when the first failed. It then keeps its initial 0.0, which
      // counts as a success, so the check below reports the error of the side that really failed.
      if (round % 2 == 0) {
        run_ours();
        if (ours) run_theirs();
      } else {
        run_theirs();
        if (theirs) run_ours();
      }
      if (!ours || !theirs) {
        state.SkipWithError((!ours ? ours.error() : theirs.error()).to_string().c_str());
        return;
      }
      postfix.push_back(*ours / *theirs);
      ours_s.push_back(*ours);
      // Manual times add up within an iteration, so the reported time is the sum of the queue's
      // rounds.
      state.SetIterationTime(*ours);
    }
    // smtp-sink accepts and drops everything: the clients' own cost shows.
    const uint16_t port = free_port();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/usr/sbin/smtp-sink", "smtp-sink", "-a", "-u", "nobody",
              ("127.0.0.1:" + std::to_string(port)).c_str(), "100", nullptr);
      ::_exit(127);
    }
    // Nothing tells when smtp-sink is listening; the pause gives it time to bind before the first
    // connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    acc.configure("127.0.0.1", port, s.user("alice"));
    const std::vector<std::string> to{"x@example.test"};
    for (int round = 0; round < kRounds; ++round) {
      Smtp smtp;
      acc.fill(to);
      Result<double> ours = 0.0, theirs = 0.0;
      if (round % 2 == 0) {
        ours = acc.send(smtp);
        theirs = smtp_source("127.0.0.1", port, acc.from, to);
      } else {
        theirs = smtp_source("127.0.0.1", port, acc.from, to);
        ours = acc.send(smtp);
      }
      // Leaves the loop instead of returning, so that the sink process is still stopped and reaped
      // below. The sink ratio then covers the rounds completed so far.
      if (!ours || !theirs) break;
      sink.push_back(*ours / *theirs);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  bench::spread_counters(state, "ratio_postfix", postfix);
  bench::spread_counters(state, "ratio_sink", sink);
  bench::spread_counters(state, "queue_s", ours_s);
}
BENCHMARK(BM_QueueVsSmtpSource)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace smtp_queue_bench
