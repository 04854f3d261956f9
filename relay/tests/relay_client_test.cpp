// The endpoints' relay client against the relay program: relayed streams by id with the
// credit window flowing, a refused dial, and the loss of the relay (killed mid-stream) seen
// by the streams and mended by reconnecting once it runs again.
#include "p2p/relay_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "async/runtime.hpp"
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
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "cert.pem") << pki.cert_pem;
    std::ofstream(dir / "key.pem") << pki.key_pem;
    std::ofstream(dir / "relay.conf") << "listen = \"127.0.0.1:0\"\ncert = \"" << (dir / "cert.pem").string()
                                      << "\"\nkey = \"" << (dir / "key.pem").string() << "\"\nstats-interval = 0\n";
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

}  // namespace
}  // namespace avelin::p2p
