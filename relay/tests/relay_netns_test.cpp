// Two endpoints on networks of their own that reach only the relay: namespaces A and B each
// have their loopback and a veth pair to namespace R, which holds the relay's address and
// forwards nothing, so A and B have no route to each other. Gossip with an app-sized
// payload crosses both ways through the relay program; the relay is killed and started
// again, both sides see the neighbour go, the side that dialled dials again, and the data
// crosses once more. The relay's log holds counts, not ids.
// Skipped where namespaces cannot be made (not root, no iproute2).
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "async/task.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/gossip.hpp"
#include "p2p/router.hpp"
#include "p2p/tests/netns_support.hpp"
#include "relay_process.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace avelin::p2p {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Kind = GossipEvent::Kind;
using netns::in_namespace;
using netns::run_io;
using netns::sh;

constexpr const char* kRelayIp = "10.79.0.1";

class RelayNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string id = std::to_string(getpid() % 100000);
    a = "avrla" + id, b = "avrlb" + id, r = "avrlr" + id;
    if (geteuid() != 0 || !sh("ip netns add " + r)) GTEST_SKIP() << "no network namespaces here";
    made = true;
    ASSERT_TRUE(sh("ip netns add " + a) && sh("ip netns add " + b));
    for (auto [ns, n] : {std::pair{a, 1}, std::pair{b, 2}}) {
      const std::string out = "rv" + std::to_string(n) + "x" + id, in = "nv" + std::to_string(n) + "x" + id;
      const std::string net = "10.79." + std::to_string(n) + ".";
      ASSERT_TRUE(sh("ip link add " + out + " type veth peer name " + in));
      ASSERT_TRUE(sh("ip link set " + out + " netns " + r) && sh("ip link set " + in + " netns " + ns));
      ASSERT_TRUE(sh("ip -n " + r + " addr add " + net + "1/24 dev " + out) &&
                  sh("ip -n " + ns + " addr add " + net + "2/24 dev " + in));
      ASSERT_TRUE(sh("ip -n " + r + " link set " + out + " up") && sh("ip -n " + ns + " link set " + in + " up"));
      ASSERT_TRUE(sh("ip -n " + ns + " link set lo up"));
      ASSERT_TRUE(sh("ip -n " + ns + " route add " + kRelayIp + "/32 via " + net + "1"));
    }
    ASSERT_TRUE(sh("ip -n " + r + " link set lo up") && sh("ip -n " + r + " addr add " + kRelayIp + "/32 dev lo"));
    ASSERT_TRUE(sh("ip netns exec " + r + " sysctl -qw net.ipv4.ip_forward=0"));
  }
  void TearDown() override {
    relay.stop(SIGKILL);
    if (!made) return;
    for (const auto& ns : {a, b, r}) sh("ip netns del " + ns);
    std::filesystem::remove_all(dir);
  }
  // Starts the relay program inside R: the child of the fork takes the namespace of the
  // thread that forks.
  bool start_relay(const std::string& listen = std::string(kRelayIp) + ":0") {
    int own = open("/proc/self/ns/net", O_RDONLY);
    int in_r = open(("/var/run/netns/" + r).c_str(), O_RDONLY);
    bool ok = own >= 0 && in_r >= 0 && setns(in_r, CLONE_NEWNET) == 0;
    if (ok) ok = relay.start(relay::testing::write_relay_config(dir, pki.cert_pem, pki.key_pem), dir / "relay.log", listen);
    if (own >= 0 && setns(own, CLONE_NEWNET) != 0) ok = false;
    if (own >= 0) close(own);
    if (in_r >= 0) close(in_r);
    return ok;
  }
  std::string url() const { return "https://" + std::string(kRelayIp) + ":" + std::to_string(relay.port()) + "/"; }

  std::string a, b, r;
  bool made = false;
  stream::testing::TestPki pki = stream::testing::make_test_pki({kRelayIp});
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("avelin-relay-netns-" + std::to_string(getpid()));
  relay::testing::RelayProcess relay;
};

struct NetnsNode {
  std::shared_ptr<Endpoint> ep;
  std::shared_ptr<Gossip> gossip;
  std::shared_ptr<Router> router;
};

// An endpoint with the relay as its home and the gossip layer on it, once the relay knows it.
awaitable<std::optional<NetnsNode>> netns_node(asio::any_io_executor ex, SecretKey key, std::string url,
                                               const stream::testing::TestPki& pki) {
  EndpointOptions o;
  o.secret = key;
  o.alpns = {std::string(kGossipAlpn)};
  o.relay = RelayMode::Custom;
  o.relay_url = url;
  o.relay_trust = std::make_shared<asio::ssl::context>(
      stream::testing::client_context(pki, stream::testing::TlsVersion::Tls13));
  auto ep = co_await Endpoint::bind(ex, std::move(o));
  if (!ep) co_return std::nullopt;
  co_await (*ep)->relay_client()->wait_connects(1);
  NetnsNode n{*ep, Gossip::start(*ep, key, GossipOptions{.max_message_size = 131072}), nullptr};
  auto g = n.gossip;
  n.router = Router::start(n.ep, {{std::string(kGossipAlpn), [g](ConnectionPtr c) { g->handle_connection(c); }}});
  co_return n;
}

awaitable<GossipEvent> netns_next(GossipReceiver& r, Kind kind) {
  for (;;) {
    auto e = co_await r.next();
    if (e.kind == kind || e.kind == Kind::End) co_return e;
  }
}

std::vector<uint8_t> netns_payload(uint8_t seed) {
  std::vector<uint8_t> p(100'000);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31 + seed + i / 997);
  return p;
}

TEST_F(RelayNetnsTest, GossipCrossesBetweenNetworksThroughTheRelayAndAfterItsRestart) {
  ASSERT_TRUE(start_relay());
  const auto key_a = SecretKey::generate(), key_b = SecretKey::generate();
  TopicId topic;
  topic.bytes.fill(7);
  int to_b[2], to_test[2];
  ASSERT_EQ(pipe(to_b), 0);
  ASSERT_EQ(pipe(to_test), 0);
  const int b_reads = to_b[0], a_writes = to_b[1], test_reads = to_test[0], b_writes = to_test[1];
  const std::string relay_url = url();

  // A subscribes, tells B its address, answers B's frame and ends when B has gone.
  // A side that waits for what never comes is ended by the alarm and fails the test.
  pid_t pa = in_namespace(a, [&] {
    alarm(120);
    close(b_reads);
    close(test_reads);
    close(b_writes);
    return run_io([&](asio::any_io_executor ex, int& rc) -> awaitable<void> {
      auto n = co_await netns_node(ex, key_a, relay_url, pki);
      if (!n) co_return;
      auto sub = co_await n->gossip->subscribe(topic, {});
      if (!sub) co_return;
      const auto json = to_json(n->ep->node_addr()) + "\n";
      if (write(a_writes, json.data(), json.size()) != ssize_t(json.size())) co_return;
      rc = 0;
      for (int round = 0; round < 2 && rc == 0; ++round) {
        // Between the rounds the relay restarts: B goes and comes back.
        if (round == 1 && (co_await netns_next(sub->receiver, Kind::NeighborDown)).kind != Kind::NeighborDown) rc = 25;
        if (round == 1 && rc == 0 && (co_await netns_next(sub->receiver, Kind::NeighborUp)).peer != key_b.public_key())
          rc = 26;
        if (rc != 0) break;
        auto got = co_await netns_next(sub->receiver, Kind::Received);
        rc = got.kind != Kind::Received ? 20 : got.origin != key_b.public_key() ? 21 : got.content != netns_payload(2 + round) ? 22 : 0;
        if (rc == 0 && !co_await sub->sender.broadcast(netns_payload(10 + round))) rc = 23;
      }
      if (rc == 0 && (co_await netns_next(sub->receiver, Kind::NeighborDown)).kind != Kind::NeighborDown) rc = 24;
      co_await n->gossip->shutdown();
      co_await n->router->shutdown();
    });
  });
  close(a_writes);
  // B joins with A as its bootstrap peer: A's direct address has no route from here.
  pid_t pb = in_namespace(b, [&] {
    alarm(120);
    std::string json;
    char ch;
    while (read(b_reads, &ch, 1) == 1 && ch != '\n') json += ch;
    auto addr = node_addr_from_json(json);
    if (!addr) return 10;
    if (addr->relay_url != relay_url || addr->direct_addresses.empty()) return 11;
    for (const auto& to : addr->direct_addresses) {
      asio::io_context io;
      asio::ip::tcp::socket s(io);
      boost::system::error_code ec;
      s.connect(to, ec);
      if (!ec) return 17;  // a path to A that the relay was meant to replace
    }
    return run_io([&](asio::any_io_executor ex, int& rc) -> awaitable<void> {
      auto n = co_await netns_node(ex, key_b, relay_url, pki);
      if (!n) co_return;
      n->ep->add_node_addr(*addr);
      std::vector<PeerId> bootstrap{addr->id};
      auto sub = co_await n->gossip->subscribe(topic, std::move(bootstrap));
      if (!sub) co_return;
      auto joined = co_await netns_next(sub->receiver, Kind::Joined);
      rc = joined.kind != Kind::Joined ? 12 : 0;
      for (int round = 0; round < 2 && rc == 0; ++round) {
        if (round == 1) {
          // The test restarts the relay now; the channel reports the loss and is mended.
          if (write(b_writes, "k", 1) != 1) rc = 30;
          if (rc == 0 && (co_await netns_next(sub->receiver, Kind::NeighborDown)).kind != Kind::NeighborDown) rc = 31;
          if (rc == 0 && (co_await netns_next(sub->receiver, Kind::NeighborUp)).peer != key_a.public_key()) rc = 32;
          if (rc == 0 && n->ep->relay_client()->losses() < 1) rc = 33;
          if (rc != 0) break;
        }
        if (!co_await sub->sender.broadcast(netns_payload(2 + round))) {
          rc = 13;
          break;
        }
        auto got = co_await netns_next(sub->receiver, Kind::Received);
        rc = got.kind != Kind::Received ? 14 : got.origin != key_a.public_key() ? 15 : got.content != netns_payload(10 + round) ? 16 : 0;
      }
      co_await n->gossip->shutdown();
      co_await n->router->shutdown();
    });
  });
  close(b_reads);
  close(b_writes);
  // B has had the first round: the relay dies under the open streams and comes back on its
  // address.
  char k = 0;
  const bool first_round = read(test_reads, &k, 1) == 1;
  close(test_reads);
  if (first_round) {
    const std::string address = relay.address();
    relay.stop(SIGKILL);
    EXPECT_TRUE(start_relay(address));
  }
  int st_a = 0, st_b = 0;
  waitpid(pb, &st_b, 0);
  waitpid(pa, &st_a, 0);
  EXPECT_TRUE(WIFEXITED(st_b) && WEXITSTATUS(st_b) == 0) << WEXITSTATUS(st_b);
  EXPECT_TRUE(WIFEXITED(st_a) && WEXITSTATUS(st_a) == 0) << WEXITSTATUS(st_a);

  // The relay carried it, and its log tells how much but not who.
  EXPECT_EQ(relay.stop(SIGTERM), 0);
  std::stringstream log;
  log << std::ifstream(dir / "relay.log").rdbuf();
  std::smatch m;
  const std::string text = log.str();
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"((\d+) streams opened, (\d+) bytes forwarded)"))) << text;
  EXPECT_GE(std::stoul(m[1]), 1u);
  EXPECT_GT(std::stoull(m[2]), 200'000u);  // the second round's, after the restart
  for (const auto& k : {key_a, key_b}) {
    EXPECT_EQ(text.find(k.public_key().to_hex()), std::string::npos);
    EXPECT_EQ(text.find(k.public_key().short_hex()), std::string::npos);
  }
}

}  // namespace
}  // namespace avelin::p2p
