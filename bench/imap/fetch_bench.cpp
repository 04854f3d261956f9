// Downloading a folder of 10,000 small messages from a loopback Dovecot with one
// UID FETCH 1:* BODY.PEEK[], timed against Debian's mbsync pulling the same folder into a
// fresh Maildir in the same run. Counters: avelin_ms, mbsync_ms and their ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../libs/imap-proto/tests/connect.hpp"
#include "mailserver/mailserver.hpp"
#include "mbsync.hpp"

namespace imap_fetch_bench {

namespace asio = boost::asio;
using namespace avelin::imap_proto;
using avelin::imap_proto::testing::Security;
namespace mailserver = avelin::mailserver;

// The folder is filled once per process, then each iteration downloads it whole with our client
// and straight afterwards with mbsync. Every step of our client goes through run, which blocks
// until one coroutine has ended on an io_context of its own. A failure travels up as false or a
// null client and ends in SkipWithError, so a partial download by our client never counts as a
// time.
constexpr int kMessages = 10000;
const char* kFolder = "bench";

// An exception that leaves the coroutine is dropped by detached; ok then stays false, so the
// caller sees it as a plain failure.
template <class F>
bool run(F&& body) {
  asio::io_context io;
  bool ok = false;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { ok = co_await body(); }, asio::detached);
  io.run();
  return ok;
}

// Gives null if connecting, login or the capability query fails. The capabilities are asked for
// after login because a server may announce different ones then.
asio::awaitable<std::unique_ptr<Client>> logged_in(mailserver::MailServer& s,
                                                   asio::ssl::context& tls) {
  auto c =
      co_await avelin::imap_proto::testing::connect(s.host, s.ports.imap, Security::Plain, tls);
  if (!c) co_return nullptr;
  std::string user = s.user("alice").login, password = s.user("alice").password;
  auto login = co_await (*c)->login(user, password);
  if (!login) co_return nullptr;
  auto caps = co_await (*c)->capability();
  if (!caps) co_return nullptr;
  co_return std::move(*c);
}

bool populate(mailserver::MailServer& s, asio::ssl::context& tls) {
  return run([&]() -> asio::awaitable<bool> {
    auto c = co_await logged_in(s, tls);
    if (!c) co_return false;
    (void)co_await c->create(kFolder);
    // The result of create is ignored, since the folder may exist already; this select decides
    // whether it can be used.
    auto m = co_await c->select(kFolder);
    if (!m) co_return false;
    std::vector<std::string> flags;
    // Goes on from what the folder holds: with 4,000 messages there, numbers 4,000 to 9,999 are
    // added, and with 10,000 none. The filler grows from 200 to 499 bytes, then starts over:
    // message 299 gets 499, message 300 gets 200.
    for (uint32_t i = m->exists; i < kMessages; ++i) {
      std::string msg = fmt::format(
          "From: sender{}@example.test\r\nTo: me@example.test\r\nSubject: message {}\r\n"
          "Message-ID: <{}@bench.example.test>\r\nChat-Version: 1.0\r\n\r\n{}\r\n",
          i, i, i, std::string(200 + i % 300, 'x'));
      std::vector<uint8_t> bytes(msg.begin(), msg.end());
      auto appended = co_await c->append(kFolder, flags, std::nullopt, bytes);
      if (!appended) co_return false;
    }
    co_return true;
  });
}

bool fetch_all(mailserver::MailServer& s, asio::ssl::context& tls, size_t& bytes) {
  return run([&]() -> asio::awaitable<bool> {
    auto c = co_await logged_in(s, tls);
    if (!c) co_return false;
    auto selected = co_await c->select(kFolder);
    if (!selected) co_return false;
    // PEEK leaves the \Seen flag alone, so downloading doesn't change the folder for mbsync or the
    // next iteration.
    auto fetching = co_await c->uid_fetch("1:*", "(BODY.PEEK[])");
    if (!fetching) co_return false;
    size_t n = 0;
    while (true) {
      auto f = co_await c->next_fetch();
      if (!f) co_return false;
      // An empty result without an error marks the end of the fetch.
      if (!*f) break;
      if ((*f)->body()) bytes += (*f)->body()->size(), ++n;
    }
    (void)co_await c->logout();
    // The count must match exactly: a missing body or an extra message fails the run.
    co_return n == kMessages;
  });
}

bool mbsync(mailserver::MailServer& s, const std::filesystem::path& dir) {
  const auto& alice = s.user("alice");
  return avelin::bench::run_mbsync(
      avelin::bench::mbsync_config(dir, s.ports.imap, alice.login, alice.password, kFolder));
}

void BM_FetchFolderVsMbsync(benchmark::State& state) {
  static auto started = mailserver::MailServer::start();
  if (!started) {
    state.SkipWithError(started.error().to_string().c_str());
    return;
  }
  auto& server = *started;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // The result is kept as well, so a failed fill is not tried again in this process.
  static bool populated = populate(*server, tls);
  if (!populated) {
    state.SkipWithError("could not fill the folder");
    return;
  }
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/avelin-imap-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state) {
    size_t bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    bool ok = fetch_all(*server, tls, bytes);
    // Ends our span and starts mbsync's. Ours covers connecting, login, select, fetch and logout.
    auto t1 = std::chrono::steady_clock::now();
    bool ok2 = mbsync(*server, dir / "run");
    auto t2 = std::chrono::steady_clock::now();
    if (!ok || !ok2) {
      state.SkipWithError(!ok ? "fetch failed" : "mbsync failed");
      break;
    }
    double ours = std::chrono::duration<double>(t1 - t0).count();
    ours_total += ours;
    theirs_total += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(ours);
    benchmark::DoNotOptimize(bytes);
  }
  std::filesystem::remove_all(dir);
  if (state.iterations() > 0 && ours_total > 0) {
    double n = static_cast<double>(state.iterations());
    state.counters["avelin_ms"] = ours_total / n * 1000;
    state.counters["mbsync_ms"] = theirs_total / n * 1000;
    // The ratio of the sums: 2 s against 3 s over 5 iterations gives 400 ms, 600 ms and 1.5, so
    // above 1 our client is faster.
    state.counters["mbsync_over_avelin"] = theirs_total / ours_total;
  }
}
BENCHMARK(BM_FetchFolderVsMbsync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace imap_fetch_bench
