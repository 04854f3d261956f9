// Sends 1,000 messages over one connection to the loopback Postfix, once with this client
// and once with Postfix's smtp-source, alternating twice, and reports the best time of each
// and their ratio (this client / smtp-source; lower is better).
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>

#include "async/run_on.hpp"
#include "async/task_fwd.hpp"
#include "bench_mailserver.hpp"
#include "mailserver/mailserver.hpp"
#include "mailserver/relay_client.hpp"

namespace smtp_bench {

namespace asio = boost::asio;
using namespace avelin;
using namespace avelin::smtp_proto;

constexpr int kMessages = 1000;
constexpr int kBodyBytes = 2048;

// A line is 78 characters and CRLF, 80 bytes. The loop rounds up to whole lines: for 2048 bytes it
// adds 26 of them, a body of 2080 bytes.
std::string make_message(const std::string& from, const std::string& to) {
  std::string m = "From: <" + from + ">\r\nTo: <" + to + ">\r\nSubject: bench\r\n\r\n";
  std::string line(78, 'X');
  for (int n = 0; n < kBodyBytes; n += 80)
    m += line + "\r\n";
  return m;
}

// The clock covers connecting, building the message, all sends and the closing QUIT, as the time
// of smtp-source covers its whole process from start to exit.
Result<double> run_client(const mailserver::MailServer& s, const std::string& from,
                          const std::string& to) {
  asio::io_context io;
  // The coroutine reaches its captures through this lambda object, so the lambda is a named local
  // that lives until run_on has returned; a temporary could be gone before the coroutine finished.
  auto send_all = [&]() -> async::Task<void> {
    AV_CO_TRY(auto c, co_await mailserver::open_relay(s));
    const auto env = mailserver::relay_envelope(from, to);
    const std::string message = make_message(from, to);
    // A send is awaited before the next one starts, so the messages go one at a time over the one
    // connection, and the first failure ends the run.
    for (int i = 0; i < kMessages; ++i)
      AV_CO_CHECK(co_await c.send(env, message));
    AV_CO_CHECK(co_await c.quit());
    co_return ok();
  };
  auto start = std::chrono::steady_clock::now();
  Result<void> result = async::run_on(io, send_all());
  if (!result) return std::unexpected(result.error());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Result<double> run_smtp_source(const mailserver::MailServer& s, const std::string& from,
                               const std::string& to) {
  auto start = std::chrono::steady_clock::now();
  auto r =
      mailserver::run_program({"/usr/sbin/smtp-source", "-d", "-s", "1", "-m",
                               std::to_string(kMessages), "-l", std::to_string(kBodyBytes), "-f",
                               from, "-t", to, s.host + ":" + std::to_string(s.ports.smtp_relay)});
  if (!r) return std::unexpected(r.error());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ThousandMessagesOneConnection(benchmark::State& state) {
  auto server = avelin::bench::mail_servers(state);
  if (!server) return;
  const auto& bob = server->user("bob");
  const std::string from = "bench@example.test";
  // Larger than any real run, so the first round's times replace them in std::min.
  double ours = 1e9, theirs = 1e9;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      auto t = run_smtp_source(*server, from, bob.address);
      auto o = run_client(*server, from, bob.address);
      // Both sides have run by now; if both failed, the error of smtp-source is the one reported.
      if (!t || !o) {
        state.SkipWithError((!t ? t.error() : o.error()).to_string().c_str());
        return;
      }
      theirs = std::min(theirs, *t);
      ours = std::min(ours, *o);
    }
    // The iteration's time is the better of this client's two rounds, not their sum. The counters
    // below use the same best times, so the ratio may compare times from different rounds.
    state.SetIterationTime(ours);
  }
  state.counters["client_s"] = ours;
  state.counters["smtp_source_s"] = theirs;
  state.counters["ratio"] = ours / theirs;
  state.counters["client_msgs_per_s"] = kMessages / ours;
}
BENCHMARK(BM_ThousandMessagesOneConnection)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace smtp_bench
