// The endpoints' relay client against the relay program: relayed streams by id with the
// credit window flowing, a refused dial, and the loss of the relay (killed mid-stream) seen
// by the streams and mended by reconnecting once it runs again. Then endpoints with that
// relay as their home: connections through it when no direct address answers, with the
// end-to-end handshake pinned to the dialled key whatever the relay forwards.
#include "p2p/relay_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "async/runtime.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/tls_identity.hpp"
#include "stream/tls.hpp"
#include "async/task.hpp"
#include "relay_process.hpp"
#include "stream_testing/tls_fixture.hpp"

namespace avelin::p2p {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

awaitable<Result<void>> relay_client_write(stream::Stream& s, size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i % 251);
  co_return co_await s.write_all(data);
}

// Reads until the end; fails on an error or a byte out of the pattern.
awaitable<Result<size_t>> relay_client_read_all(stream::Stream& s) {
  std::vector<uint8_t> buf(64 << 10);
  size_t total = 0;
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n) co_return fail(n.error());
    if (*n == 0) co_return total;
    for (size_t i = 0; i < *n; ++i)
      if (buf[i] != uint8_t((total + i) % 251)) co_return fail("byte " + std::to_string(total + i) + " differs");
    total += *n;
  }
}

class RelayClientTest : public ::testing::Test {
 protected:
  RelayClientTest()
      : rt({.worker_threads = 2, .blocking_threads = 1, .max_extra_workers = 0}),
        pki(stream::testing::make_test_pki({"localhost"})),
        trust(std::make_shared<asio::ssl::context>(
            stream::testing::client_context(pki, stream::testing::TlsVersion::Tls13))) {
    rt.start();
    dir = std::filesystem::temp_directory_path() / ("avelin-relay-client-test-" + std::to_string(getpid()));
    relay::testing::write_relay_config(dir, pki.cert_pem, pki.key_pem);
  }
  ~RelayClientTest() override {
    for (auto& c : clients) (void)async::block_on(rt, c->close());
    clients.clear();
    rt.stop();
    std::filesystem::remove_all(dir);
  }
  std::shared_ptr<RelayClient> client(const SecretKey& key) {
    RelayClientOptions o;
    o.url = "https://localhost:" + std::to_string(relay.port()) + "/";
    o.trust = trust;
    o.min_backoff = 20ms;
    o.max_backoff = 200ms;
    clients.push_back(RelayClient::start(rt.executor(), key, o));
    return clients.back();
  }
  template <class X>
  auto run(awaitable<X> a) {
    return async::block_on(rt, std::move(a));
  }

  async::Runtime rt;
  stream::testing::TestPki pki;
  std::shared_ptr<asio::ssl::context> trust;
  std::filesystem::path dir;
  relay::testing::RelayProcess relay;
  std::vector<std::shared_ptr<RelayClient>> clients;
};

TEST(RelayUrlTest, HostAndPort) {
  EXPECT_EQ(*relay_host_port("https://relay.example.org/"), std::pair(std::string("relay.example.org"), uint16_t(443)));
  EXPECT_EQ(*relay_host_port("https://relay.example.org:8443"), std::pair(std::string("relay.example.org"), uint16_t(8443)));
  EXPECT_EQ(*relay_host_port("https://[::1]:9/x?y"), std::pair(std::string("::1"), uint16_t(9)));
  for (const char* bad : {"http://relay.example.org/", "https://", "https://h:0/", "https://h:70000/", "https://u@h/",
                          "https://[::1/", "https://h:8x/"})
    EXPECT_FALSE(relay_host_port(bad)) << bad;
}

TEST_F(RelayClientTest, StreamsCrossTheRelayAndComeBackAfterItsRestart) {
  ASSERT_TRUE(relay.start(dir / "relay.conf", dir / "relay.log"));
  const auto ka = SecretKey::generate(), kb = SecretKey::generate();
  auto a = client(ka), b = client(kb);
  (void)run(a->wait_connects(1));
  (void)run(b->wait_connects(1));

  // A peer that is not there: the stream fails with the relay's reason.
  auto nobody = run(a->dial(SecretKey::generate().public_key()));
  ASSERT_TRUE(nobody);
  auto none = run(relay_client_read_all(**nobody));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().to_string().find("not connected to the relay"), std::string::npos) << none.error().to_string();

  // Four windows' worth from A to B: it only arrives whole if B's credit flows back.
  auto s = run(a->dial(kb.public_key()));
  ASSERT_TRUE(s) << s.error().to_string();
  auto in = run(b->accept());
  ASSERT_TRUE(in && *in);
  EXPECT_EQ((*in)->first, ka.public_key());
  const size_t n = 4 * kRelayWindow + 12345;
  auto sent = asio::co_spawn(rt.executor(), relay_client_write(**s, n), asio::use_future);
  std::vector<uint8_t> buf(n);
  auto got = run(stream::read_exact(*(*in)->second, buf));
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_TRUE(sent.get());
  for (size_t i = 0; i < n; i += 4099) ASSERT_EQ(buf[i], uint8_t(i % 251)) << i;
  (void)run((*s)->close());
  auto end = run(relay_client_read_all(*(*in)->second));
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 0u);

  // The relay dies under an open stream: the stream fails, both clients count a loss, and
  // once the relay runs again on its address they are back without being asked.
  auto s2 = run(a->dial(kb.public_key()));
  ASSERT_TRUE(s2);
  auto in2 = run(b->accept());
  ASSERT_TRUE(in2 && *in2);
  const std::string address = relay.address();
  relay.stop(SIGKILL);
  EXPECT_FALSE(run(relay_client_read_all(*(*in2)->second)));
  EXPECT_FALSE(run(relay_client_read_all(**s2)));
  EXPECT_EQ(a->losses(), 1u);
  ASSERT_TRUE(relay.start(dir / "relay.conf", dir / "relay.log", address));
  (void)run(a->wait_connects(2));
  (void)run(b->wait_connects(2));
  auto s3 = run(a->dial(kb.public_key()));
  ASSERT_TRUE(s3);
  auto in3 = run(b->accept());
  ASSERT_TRUE(in3 && *in3);
  ASSERT_TRUE(run(relay_client_write(*(*in3)->second, 1000)));
  (void)run((*in3)->second->close());
  auto back = run(relay_client_read_all(**s3));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, 1000u);
}

const std::string kRelayedAlpn = "/avelin/relayed-test";

class RelayEndpointTest : public RelayClientTest {
 protected:
  RelayEndpointTest() { set_allow_loopback(true); }
  ~RelayEndpointTest() override {
    for (auto& e : endpoints) (void)run(e->close());
    endpoints.clear();
    set_allow_loopback(false);
  }
  std::string url() const { return "https://localhost:" + std::to_string(relay.port()) + "/"; }
  std::shared_ptr<Endpoint> endpoint(SecretKey key = SecretKey::generate()) {
    EndpointOptions o;
    o.secret = key;
    o.alpns = {kRelayedAlpn};
    o.relay = RelayMode::Custom;
    o.relay_url = url();
    o.relay_trust = trust;
    auto ep = run(Endpoint::bind(rt.executor(), std::move(o)));
    EXPECT_TRUE(ep) << ep.error().to_string();
    endpoints.push_back(*ep);
    (void)run((*ep)->relay_client()->wait_connects(1));
    return *ep;
  }
  // `ep`'s address with its direct addresses swapped for a loopback port nobody listens on:
  // a dial to it is refused, so only the relay can carry the connection.
  static NodeAddr relay_only(const Endpoint& ep) {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto dead = probe.local_endpoint();
    probe.close();
    auto a = ep.node_addr();
    a.direct_addresses = {dead};
    return a;
  }

  std::vector<std::shared_ptr<Endpoint>> endpoints;
};

awaitable<Result<void>> relayed_echo_back(std::shared_ptr<Endpoint> b, size_t n) {
  auto c = co_await b->accept();
  if (!c) co_return fail("no connection");
  std::vector<uint8_t> buf(n);
  AV_CO_CHECK(co_await (*c)->read_exact(buf));
  AV_CO_CHECK(co_await (*c)->write_all(buf));
  AV_CO_CHECK(co_await (*c)->finish());
  co_return co_await (*c)->stopped();
}

TEST_F(RelayEndpointTest, PeersWithoutADirectPathConnectThroughTheRelay) {
  ASSERT_TRUE(relay.start(dir / "relay.conf", dir / "relay.log"));
  auto a = endpoint(), b = endpoint();
  EXPECT_EQ(b->node_addr().relay_url, url());
  // More than the relay's credit window both ways, so that it only arrives whole with the
  // window flowing under the end-to-end stream.
  const size_t n = 3 * kRelayWindow + 777;
  auto echo = asio::co_spawn(rt.executor(), relayed_echo_back(b, n), asio::use_future);
  auto c = run(a->connect(relay_only(*b), kRelayedAlpn));
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ((*c)->remote_id(), b->id());
  EXPECT_TRUE((*c)->relayed());
  std::vector<uint8_t> data(n), back(n);
  for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i * 7 + i / 253);
  ASSERT_TRUE(run((*c)->write_all(data)));
  ASSERT_TRUE(run((*c)->read_exact(back)));
  EXPECT_TRUE(back == data);
  auto done = echo.get();
  EXPECT_TRUE(done) << done.error().to_string();

  // Without a relay in the peer's address only the refused direct path is left.
  auto direct_only = relay_only(*b);
  direct_only.relay_url.reset();
  auto refused = run(a->connect(direct_only, kRelayedAlpn));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string().find("relay"), std::string::npos) << refused.error().to_string();
}

TEST_F(RelayEndpointTest, TheHandshakeInsideTheRelayIsPinnedToTheDialledKey) {
  ASSERT_TRUE(relay.start(dir / "relay.conf", dir / "relay.log"));
  auto a = endpoint(), b = endpoint();
  // The relay knows this client as `named`, but its end-to-end TLS shows another key.
  const auto named = SecretKey::generate(), shown = SecretKey::generate();
  auto impostor = client(named);
  (void)run(impostor->wait_connects(1));
  auto shown_tls = make_tls_context(shown);
  ASSERT_TRUE(shown_tls);

  // A dials `named`: the handshake shows `shown`, and the dial fails.
  auto serve = [](std::shared_ptr<RelayClient> r, asio::ssl::context& ctx) -> awaitable<Result<void>> {
    auto in = co_await r->accept();
    if (!in) co_return fail("no stream");
    stream::TlsServerOptions so;
    so.alpn = {kRelayedAlpn};
    so.require_client_cert = true;
    AV_CO_TRY(auto tls, co_await stream::tls_server(std::move(in->second), ctx, so));
    std::array<uint8_t, 1> one{};
    (void)co_await tls->read_some(one);
    co_return ok();
  };
  auto served = asio::co_spawn(rt.executor(), serve(impostor, **shown_tls), asio::use_future);
  NodeAddr to{named.public_key(), url(), {}};
  auto c = run(a->connect(to, kRelayedAlpn));
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().to_string().find("not the one dialled"), std::string::npos) << c.error().to_string();
  (void)served.get();

  // The impostor dials B as `named` with `shown`'s certificate: B drops it, and the next
  // connection B hands out is A's.
  auto s = run(impostor->dial(b->id()));
  ASSERT_TRUE(s);
  stream::TlsOptions co;
  co.verify = false;
  co.send_sni = false;
  co.alpn = {kRelayedAlpn};
  auto tls = run(stream::tls_client(std::move(*s), **shown_tls, "peer", co));
  if (tls) {
    std::array<uint8_t, 1> one{};
    auto r = run((*tls)->read_some(one));
    EXPECT_TRUE(!r || *r == 0);
  }
  auto next = asio::co_spawn(rt.executor(), b->accept(), asio::use_future);
  auto ok_conn = run(a->connect(relay_only(*b), kRelayedAlpn));
  ASSERT_TRUE(ok_conn) << ok_conn.error().to_string();
  auto got = next.get();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)->remote_id(), a->id());
}

}  // namespace
}  // namespace avelin::p2p
