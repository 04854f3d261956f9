// One configuration (discovery through the autoconfiguration document, IMAP and SMTP
// login over TLS, saving the transport) against the loopback servers, on a fresh account
// each round. There is no peer to compare with: the counters give the time in seconds as
// min, median and max over the rounds (the aim is under 2 s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_support.hpp"
#include "configure/configure.hpp"
#include "configure/discovery.hpp"
#include "test_support/https_server.hpp"
#include "mailserver/mailserver.hpp"
#include "net/dns.hpp"
#include "test_support/test_context.hpp"

namespace {

using namespace avelin;

constexpr int kRounds = 5;

void BM_Configure(benchmark::State& state) {
  auto started = mailserver::MailServer::start();
  if (!started) {
    state.SkipWithError(("mail servers: " + started.error().to_string()).c_str());
    return;
  }
  auto& server = **started;
  setenv("SSL_CERT_FILE", server.ca_file.c_str(), 1);
  std::ifstream in(server.ca_file);
  std::stringstream pem;
  pem << in.rdbuf();
  net::add_trusted_root_for_tests(pem.str());
  // The certificate also names localhost, which the SMTP client resolves without the
  // override.
  const std::string host = "localhost";
  net::set_resolver_override(
      [host](std::string_view h) -> std::optional<Result<std::vector<net::address>>> {
        if (h == host || h == avelin::testing::kDocumentHost)
          return std::vector<net::address>{boost::asio::ip::make_address("127.0.0.1")};
        if (h.ends_with(".test")) return fail("could not resolve " + std::string(h));
        return std::nullopt;
      });
  avelin::testing::DocumentServer docs;
  set_isp_autoconfig_base_url(docs.base() + "/isp");
  docs.put("/isp/v1.1/" + server.domain,
           "<clientConfig><emailProvider id=\"x\"><incomingServer type=\"imap\"><hostname>" +
               host + "</hostname><port>" + std::to_string(server.ports.imaps) +
               "</port><socketType>SSL</socketType><username>%EMAILADDRESS%</username>"
               "</incomingServer><outgoingServer type=\"smtp\"><hostname>" + host +
               "</hostname><port>" + std::to_string(server.ports.submissions) +
               "</port><socketType>SSL</socketType><username>%EMAILADDRESS%</username>"
               "</outgoingServer></emailProvider></clientConfig>");
  const auto& alice = server.user("alice");
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  std::vector<double> seconds;
  for (auto _ : state) {
    for (int i = 0; i < kRounds; ++i) {
      avelin::testing::TestContext t;
      EnteredLoginParam e;
      e.addr = alice.address;
      e.imap.password = alice.password;
      const auto begin = std::chrono::steady_clock::now();
      auto r = async::block_on(rt, add_or_update_transport(*t, e));
      const auto end = std::chrono::steady_clock::now();
      if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        break;
      }
      seconds.push_back(std::chrono::duration<double>(end - begin).count());
    }
  }
  net::set_resolver_override(nullptr);
  (void)server.stop();
  bench::spread_counters(state, "seconds", std::move(seconds));
}
BENCHMARK(BM_Configure)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
