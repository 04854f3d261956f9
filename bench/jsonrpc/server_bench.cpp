// The JSON-RPC endpoint and dispatcher against the bare work below them, in the same run:
// - 100,000 `get_config` requests through the stdio server against a loop that parses each
//   line, calls `Context::get_config` and writes the reply, both on the same pair of pipes;
// - a trivial method through `avelin-rpc-stdio` against a Node json-rpc-2.0 server, the same
//   client driving either over its pipes (the counter is their rate over ours);
// - 20,000 trivial requests one at a time (the client writes the next once the reply to the
//   one before came) through the stdio server on its descriptors against a bare C++ echo on
//   the same pipes, which reads each line and writes a reply of the same length at once, with
//   one read(2) and one write(2) as ours;
// - 100,000 events taken through `get_next_event` against the emitter's `recv` plus the
//   conversion to the API's event.
// The side that runs first alternates; ratios (ours / bare) as min, median and max.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <istream>
#include <string>
#include <thread>

#include "api/events.hpp"
#include "api_account.hpp"
#include "bench_sql.hpp"
#include "config/config.hpp"
#include "framing/stdio_server.hpp"
#include "peer_process.hpp"

namespace jsonrpc_server_bench {

using namespace avelin;
using bench::seconds_since;
namespace json = boost::json;

constexpr int kRequests = 100'000;

// Times both sides once, the one that ran first last time second.
template <class Ours, class Bare>
void alternate(bench::OursVsBare& times, bool& ours_first, Ours ours, Bare bare) {
  double a, b;
  if (ours_first) {
    a = ours();
    b = bare();
  } else {
    b = bare();
    a = ours();
  }
  ours_first = !ours_first;
  times.add(a, b);
}

// The requests as the lines a client writes.
std::string request_lines(int n, const std::string& method, const std::string& params) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":")" + method +
           R"(","params":)" + params + "}\n";
  return out;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t k = ::write(fd, s.data(), s.size());
    if (k <= 0) return false;
    s.remove_prefix(size_t(k));
  }
  return true;
}

// Reads from `fd` until `n` lines have come; false when it ends before.
bool read_lines(int fd, int n) {
  char buf[1 << 16];
  int lines = 0;
  while (lines < n) {
    ssize_t k = ::read(fd, buf, sizeof buf);
    if (k <= 0) return false;
    for (ssize_t i = 0; i < k; ++i) lines += buf[i] == '\n';
  }
  return true;
}

// One run of a line server on fresh pipes: `serve(in, out)` reads requests from the
// descriptor `in` until it ends and writes replies to `out`, on a thread of its own;
// `client(to_server, from_server)` is timed. The input is closed only after the client is
// done, so that no request is cut short.
template <class Serve, class Client>
double on_pipes(Serve serve, Client client) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) std::abort();
  std::thread server([&] {
    serve(in[0], out[1]);
    close(in[0]);
    close(out[1]);
  });
  const auto t0 = std::chrono::steady_clock::now();
  client(in[1], out[0]);
  const double secs = seconds_since(t0);
  close(in[1]);
  server.join();
  close(out[0]);
  return secs;
}

// `serve(is, os)` on the descriptors as a stream and a file of the C library; both stay open.
template <class Serve>
void on_streams(int in, int out, Serve serve) {
  __gnu_cxx::stdio_filebuf<char> buf(dup(in), std::ios::in);
  std::istream is(&buf);
  std::FILE* os = fdopen(dup(out), "w");
  serve(is, os);
  std::fclose(os);
}

// All requests written at once by one thread while another reads the `n` replies.
template <class Serve>
double over_pipes(const std::string& lines, int n, Serve serve) {
  return on_pipes(serve, [&](int to_server, int from_server) {
    std::thread writer([&] {
      if (!write_all(to_server, lines)) std::abort();
    });
    if (!read_lines(from_server, n)) std::abort();
    writer.join();
  });
}

void BM_GetConfigOverStdioVsBare(benchmark::State& state) {
  bench::ApiAccount acc;
  if (!acc.ctx->set_config(Config::Displayname, std::string("Me Myself"))) std::abort();
  const std::string lines = request_lines(kRequests, "get_config", R"([1,"displayname"])");
  bench::OursVsBare times;
  bool ours_first = true;
  for (auto _ : state) {
    auto ours = [&] {
      return over_pipes(lines, kRequests, [&](int in, int out) { rpc::run_stdio_server(acc.api, acc.rt, in, out); });
    };
    auto bare = [&] {
      return over_pipes(lines, kRequests, [&](int in, int out) {
        on_streams(in, out, [&](std::istream& is, std::FILE* os) {
          for (std::string line; std::getline(is, line);) {
            json::object req = json::parse(line).as_object();
            const json::array& params = req.at("params").as_array();
            auto key = config_key_from_str(params.at(1).as_string());
            if (!key) std::abort();
            auto v = acc.ctx->get_config(*key);
            if (!v) std::abort();
            json::object reply{{"jsonrpc", "2.0"}, {"id", req.at("id")}};
            if (*v) reply["result"] = **v;
            else reply["result"] = nullptr;
            std::string text = json::serialize(reply);
            text.push_back('\n');
            std::fwrite(text.data(), 1, text.size(), os);
            std::fflush(os);
          }
        });
      });
    };
    alternate(times, ours_first, ours, bare);
  }
  times.report(state);
}
BENCHMARK(BM_GetConfigOverStdioVsBare)->Unit(benchmark::kMillisecond)->Iterations(6);

// One request in flight: seconds for `n` round trips through `serve`, the client writing the
// next request once the reply to the one before came.
template <class Serve>
double one_at_a_time(int n, Serve serve) {
  return on_pipes(serve, [n](int to_server, int from_server) {
    std::FILE* replies = fdopen(dup(from_server), "r");
    char* line = nullptr;
    size_t cap = 0;
    for (int i = 0; i < n; ++i) {
      const std::string req = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                              R"(,"method":"check_email_validity","params":["alice@example.org"]})" "\n";
      if (!write_all(to_server, req) || getline(&line, &cap, replies) <= 0) std::abort();
    }
    std::free(line);
    std::fclose(replies);
  });
}

constexpr int kRoundTrips = 20'000;

void BM_OneInFlightVsBareEcho(benchmark::State& state) {
  bench::ApiAccount acc;
  bench::OursVsBare times;
  bool ours_first = true;
  for (auto _ : state) {
    auto ours = [&] {
      return one_at_a_time(kRoundTrips, [&](int in, int out) { rpc::run_stdio_server(acc.api, acc.rt, in, out); });
    };
    // The floor of any server on these pipes: a line in, a reply out, nothing between. It
    // reads and writes as ours does: one read(2) takes what the pipe holds, one write(2)
    // carries the replies to the complete lines in it.
    auto bare = [&] {
      return one_at_a_time(kRoundTrips, [&](int in, int out) {
        std::string buf;
        char chunk[1 << 16];
        for (ssize_t k; (k = ::read(in, chunk, sizeof chunk)) > 0;) {
          buf.append(chunk, size_t(k));
          std::string replies;
          size_t from = 0;
          for (size_t nl; (nl = buf.find('\n', from)) != std::string::npos; from = nl + 1) {
            const std::string_view line(buf.data() + from, nl - from);
            const size_t at = line.find(R"("id":)") + 5;
            replies += R"({"jsonrpc":"2.0","id":)";
            replies += line.substr(at, line.find(',', at) - at);
            replies += R"(,"result":true})" "\n";
          }
          buf.erase(0, from);
          if (!write_all(out, replies)) std::abort();
        }
      });
    };
    alternate(times, ours_first, ours, bare);
  }
  times.report(state);
  state.counters["ours_us"] = times.ours / double(state.iterations()) / kRoundTrips * 1e6;
  state.counters["bare_us"] = times.bare / double(state.iterations()) / kRoundTrips * 1e6;
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load_avg"] = load[0];
}
BENCHMARK(BM_OneInFlightVsBareEcho)->Unit(benchmark::kMillisecond)->Iterations(6);

// Seconds for `n` requests through a server program on its pipes, written by one thread while
// another reads the replies.
double through_program(std::vector<std::string> argv, const std::string& lines, int n) {
  auto peer = bench::PeerProcess::start(std::move(argv));
  if (!peer) std::abort();
  // A first request that has its answer shows that the server is up.
  if (!peer->send_line(R"({"jsonrpc":"2.0","id":-1,"method":"check_email_validity","params":["a@b.org"]})") ||
      !peer->read_line())
    std::abort();
  const auto t0 = std::chrono::steady_clock::now();
  std::thread client([&] {
    if (!peer->send_line(std::string_view(lines).substr(0, lines.size() - 1))) std::abort();
  });
  for (int i = 0; i < n; ++i)
    if (!peer->read_line()) std::abort();
  const double secs = seconds_since(t0);
  client.join();
  return secs;
}

void BM_TrivialMethodVsNodeServer(benchmark::State& state) {
  bench::TempDir dir;
  const std::string lines = request_lines(kRequests, "check_email_validity", R"(["alice@example.org"])");
  const std::vector<std::string> ours_argv{AVELIN_RPC_STDIO, (dir.path / "accounts").string()};
  const std::vector<std::string> node_argv{"node", AVELIN_NODE_SERVER, AVELIN_JSON_RPC_PACKAGE};
  bench::OursVsBare times;
  bool ours_first = true;
  for (auto _ : state) {
    alternate(
        times, ours_first, [&] { return through_program(ours_argv, lines, kRequests); },
        [&] { return through_program(node_argv, lines, kRequests); });
  }
  times.report(state);  // here a ratio below 1 is ours being faster: the aim is at most 1/1.5
  state.counters["ours_per_s"] = kRequests * double(state.iterations()) / times.ours;
  state.counters["node_per_s"] = kRequests * double(state.iterations()) / times.bare;
}
BENCHMARK(BM_TrivialMethodVsNodeServer)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_NextEventVsRecv(benchmark::State& state) {
  bench::ApiAccount acc;
  // The channel holds 10,000 events: fill it, then drain it, ten times per side.
  constexpr int kBatch = 10'000;
  constexpr int kBatches = kRequests / kBatch;
  auto fill = [&] {
    for (int i = 0; i < kBatch; ++i) acc.ctx->emit_event(event::Info{"an event of the benchmark"});
  };
  // Whatever the account emitted while it was set up goes before the timed runs.
  while (acc.api->event_emitter().try_recv()) {
  }
  bench::OursVsBare times;
  bool ours_first = true;
  for (auto _ : state) {
    auto ours = [&] {
      double secs = 0;
      for (int b = 0; b < kBatches; ++b) {
        fill();
        auto t0 = std::chrono::steady_clock::now();
        auto r = async::block_on(acc.rt, [](std::shared_ptr<api::RpcApi> a) -> async::Task<void> {
          for (int i = 0; i < kBatch; ++i) {
            auto o = co_await api::dispatch_request(*a, "get_next_event", "[]");
            if (!o) std::abort();
            benchmark::DoNotOptimize(o);
          }
          co_return ok();
        }(acc.api));
        if (!r) std::abort();
        secs += seconds_since(t0);
      }
      return secs;
    };
    auto bare = [&] {
      double secs = 0;
      for (int b = 0; b < kBatches; ++b) {
        fill();
        auto t0 = std::chrono::steady_clock::now();
        auto r = async::block_on(acc.rt, [](std::shared_ptr<api::RpcApi> a) -> async::Task<void> {
          const EventEmitter& emitter = a->event_emitter();
          for (int i = 0; i < kBatch; ++i) {
            auto recv = emitter.recv();
            std::optional<Event> ev = co_await std::move(recv);
            if (!ev) std::abort();
            json::value v = api::api_event_from_core(ev->id, ev->typ);
            benchmark::DoNotOptimize(v);
          }
          co_return ok();
        }(acc.api));
        if (!r) std::abort();
        secs += seconds_since(t0);
      }
      return secs;
    };
    alternate(times, ours_first, ours, bare);
  }
  times.report(state);
}
BENCHMARK(BM_NextEventVsRecv)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace jsonrpc_server_bench
