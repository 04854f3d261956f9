// One iteration: TCP connect, TLS handshake, one line echoed, close. "Full" offers no
// session; "Resumed" offers the ticket of the previous connection. The ratio of their
// times is the gain of the ticket store.
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "stream/asio_stream.hpp"
#include "stream/tls.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace net_tls_bench {

namespace asio = boost::asio;
using namespace avelin;
using stream::testing::TlsVersion;

// pki comes first because both the server and the client context are built from it.
struct Fixture {
  stream::testing::TestPki pki = stream::testing::make_test_pki({"localhost"});
  stream::testing::TlsEchoServer server{pki, TlsVersion::Tls13};
  asio::ssl::context ctx = stream::testing::client_context(pki, TlsVersion::Tls13);
};

// Built on the first call and shared by both benchmarks, before their timed loops start.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Makes one connection and returns true only if the echo came back and the session was resumed
// exactly when asked, so an unexpected resumption fails the full case too. The coroutine holds f
// and kept by reference; both must outlive it.
asio::awaitable<bool> once(Fixture& f, stream::TlsSession& kept, bool resume) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket s(ex);
  co_await s.async_connect({asio::ip::make_address("127.0.0.1"), f.server.port()}, asio::use_awaitable);
  stream::TlsOptions o;
  if (resume) o.resume = kept;
  // In TLS 1.3 tickets arrive after the handshake, so the client meets them while reading, here
  // during the echo. Each new one replaces kept and serves the next connection.
  o.on_session = [&](stream::TlsSession t) { kept = std::move(t); };
  auto op = stream::tls_client(stream::make_stream(std::move(s)), f.ctx, "localhost", std::move(o));
  auto t = co_await std::move(op);
  if (!t) co_return false;
  const uint8_t line[] = {'x', '\n'};
  uint8_t back[2];
  auto written = co_await (*t)->write_all(line);
  if (!written) co_return false;
  auto read = co_await stream::read_exact(**t, back);
  if (!read) co_return false;
  bool resumed = stream::tls_resumed(**t);
  co_await (*t)->close();
  co_return resumed == resume;
}

void run(benchmark::State& state, bool resume) {
  auto& f = fixture();
  stream::TlsSession kept;
  asio::io_context io;
  auto connect = [&] {
    auto fut = asio::co_spawn(io, once(f, kept, resume), asio::use_future);
    // run() leaves the context stopped once its work is done, so it needs a restart before each
    // further connection. When it returns the coroutine has finished, and get() does not wait but
    // rethrows what it threw.
    io.restart();
    io.run();
    return fut.get();
  };
  // kept is still empty here, so with resume set this connection cannot resume; its result is
  // ignored for that reason.
  connect();  // a first ticket
  for (auto _ : state) {
    if (!connect()) state.SkipWithError("handshake failed or did not resume as asked");
  }
}

void BM_TlsFullHandshake(benchmark::State& state) { run(state, false); }
void BM_TlsResumedHandshake(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_TlsFullHandshake)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_TlsResumedHandshake)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace net_tls_bench
