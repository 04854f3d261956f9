// Endpoints on real loopback sockets: the pinned id, ALPN, the one stream and its limits.
#include "async/task_fwd.hpp"
#include "p2p/endpoint.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <utility>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/text.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/tls_identity.hpp"
#include "stream/asio_stream.hpp"
#include "stream/tls.hpp"

namespace avelin::p2p {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

const std::string kAlpn = "/avelin/test";

// Gives each test a running runtime and endpoints that may dial each other over loopback.
class EndpointTest : public ::testing::Test {
 protected:
  EndpointTest() : rt({.worker_threads = 4, .blocking_threads = 2, .max_extra_workers = 0}) {
    rt.start();
    // The switch is global to the process and not part of an endpoint, so the destructor has to
    // clear it again for the tests that expect it off.
    set_allow_loopback(true);
  }
  ~EndpointTest() override {
    // The closes are coroutines that run on rt, so they must finish before the runtime stops.
    for (auto& e : endpoints) (void)async::block_on(rt, e->close());
    rt.stop();
    set_allow_loopback(false);
  }

  // An endpoint with no protocols named gets kAlpn. The fixture keeps a handle to each one, so an
  // endpoint outlives the test body and is closed in the destructor.
  std::shared_ptr<Endpoint> make(EndpointOptions o = {}) {
    if (o.alpns.empty()) o.alpns = {kAlpn};
    auto ep = async::block_on(rt, Endpoint::bind(rt.executor(), std::move(o)));
    EXPECT_TRUE(ep) << ep.error().to_string();
    endpoints.push_back(*ep);
    return *ep;
  }
  // The address of `ep` on loopback only.
  static NodeAddr loopback_addr(const Endpoint& ep) {
    return NodeAddr{ep.id(), std::nullopt, {tcp::endpoint(asio::ip::make_address("127.0.0.1"), ep.port())}};
  }

  // Blocks the test's own thread until the coroutine has ended on the runtime, and hands back its
  // result.
  template <class X>
  auto run(async::Awaitable<X> a) {
    return async::block_on(rt, std::move(a));
  }

  async::Runtime rt;
  std::vector<std::shared_ptr<Endpoint>> endpoints;
};

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The second term breaks the 256-byte period that i * 31 alone would have: v[0] is 0 but v[256]
  // is 1, since 7936 is a multiple of 256 and 256 / 251 adds one. A block lost or swapped in
  // transit therefore shows in the comparison.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + i / 251);
  return v;
}

TEST_F(EndpointTest, DialPinsThePeerAndCarriesOneStreamBothWays) {
  auto a = make(), b = make();
  const auto big = pattern(9 << 20);  // more than the receive buffer holds
  // The lambda takes what it needs as parameters, not captures: parameters are copied into the
  // coroutine's frame, while captures would go with the temporary lambda object at the end of this
  // statement, with the coroutine still running.
  auto server = async::spawn(rt, [](std::shared_ptr<Endpoint> b, std::vector<uint8_t> big,
                                    PeerId a_id) -> async::Task<void> {
    auto c = co_await b->accept();
    if (!c) co_return fail("no connection");
    EXPECT_EQ((*c)->remote_id(), a_id);
    EXPECT_EQ((*c)->alpn(), kAlpn);
    std::array<uint8_t, 5> hello{};
    AV_CO_CHECK(co_await (*c)->read_exact(hello));
    EXPECT_EQ(std::string(hello.begin(), hello.end()), "hello");
    AV_CO_CHECK(co_await (*c)->write_all(big));
    AV_CO_CHECK(co_await (*c)->finish());
    AV_CO_CHECK(co_await (*c)->stopped());
    std::array<uint8_t, 1> ack{};
    // This side has already finished its own direction, yet the ack still arrives: finish() ends
    // one direction and leaves the other open.
    AV_CO_CHECK(co_await (*c)->read_exact(ack));
    uint8_t more[1];
    auto end = co_await (*c)->read_some(more);  // the dialler finished
    EXPECT_TRUE(end && *end == 0);
    co_return ok();
  }(b, big, a->id()));

  auto got = run([](std::shared_ptr<Endpoint> a, NodeAddr to, size_t n) -> async::Task<std::vector<uint8_t>> {
    AV_CO_TRY(auto c, co_await a->connect(to, kAlpn));
    EXPECT_EQ(c->remote_id(), to.id);
    const std::string hello = "hello";
    AV_CO_CHECK(co_await c->write_all(std::span(reinterpret_cast<const uint8_t*>(hello.data()), 5)));
    std::vector<uint8_t> in(n);
    AV_CO_CHECK(co_await c->read_exact(in));
    uint8_t extra[1];
    // All n bytes have been read, so the next read must report the end as zero bytes; data here
    // would mean that the sender's stream was longer than what it wrote.
    auto end = co_await c->read_some(extra);
    if (!end || *end != 0) co_return fail("more than was sent");
    const uint8_t ack = 1;
    // Sent only after the end of the other direction was seen, so it travels on a half-closed
    // connection.
    AV_CO_CHECK(co_await c->write_all(std::span(&ack, 1)));
    AV_CO_CHECK(co_await c->finish());
    (void)co_await c->stopped();
    co_return in;
  }(a, loopback_addr(*b), big.size()));
  auto s = server.wait();
  // Expected rather than asserted, so that a failure of the server does not hide the dialler's
  // result below.
  EXPECT_TRUE(s) << s.error().to_string();
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE(*got == big);
}

TEST_F(EndpointTest, DialToAWrongKeyFailsAndDeliversNothing) {
  auto a = make(), b = make();
  NodeAddr wrong = loopback_addr(*b);
  // Only the id is wrong: the address still leads to b, so the failure has to come from comparing
  // the key that b shows with the one asked for.
  wrong.id = SecretKey::generate().public_key();
  auto c = run(a->connect(wrong, kAlpn));
  ASSERT_FALSE(c);
  // The text is matched to tell the refused key from a dial that failed for another reason, such
  // as a timeout.
  EXPECT_NE(c.error().to_string().find("not the one dialled"), std::string::npos)
      << c.error().to_string();
  // b sees the dialler go; the right key still gets through afterwards.
  auto right = run(a->connect(loopback_addr(*b), kAlpn));
  ASSERT_TRUE(right) << right.error().to_string();
  auto first = run(b->accept());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((**first)->remote_id(), a->id());
}

TEST_F(EndpointTest, UnknownProtocolIsRefused) {
  auto a = make(), b = make();
  auto c = run(a->connect(loopback_addr(*b), "/avelin/other"));
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().is(stream::StreamErrc::Io)) << c.error().to_string();
  // An endpoint without protocols accepts nothing.
  EndpointOptions none;
  // One other protocol is set because make() fills an empty list with kAlpn, and the dial below
  // would then get through.
  none.alpns = {"/avelin/x"};
  auto d = make(none);
  auto e = run(a->connect(loopback_addr(*d), kAlpn));
  EXPECT_FALSE(e);
}

TEST_F(EndpointTest, NoDialToSelfLoopbackWithoutTheSwitchOrAnEmptyAddress) {
  auto a = make(), b = make();
  EXPECT_FALSE(run(a->connect(loopback_addr(*a), kAlpn)));
  // Must run before b's address is added to a further down: with an id alone and nothing learnt,
  // there is nowhere to dial.
  EXPECT_FALSE(run(a->connect(NodeAddr{b->id(), std::nullopt, {}}, kAlpn)));
  // Turned off with both endpoints already bound, so the switch is seen to act at each dial and
  // each node_addr() call, not just at bind.
  set_allow_loopback(false);
  auto c = run(a->connect(loopback_addr(*b), kAlpn));
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().to_string().find("no address to dial"), std::string::npos);
  for (const auto& e : b->node_addr().direct_addresses) EXPECT_FALSE(e.address().is_loopback());
  // Needed again before the learnt address is used, as that is a loopback address too.
  set_allow_loopback(true);
  // Learnt addresses are dialled by id alone.
  a->add_node_addr(loopback_addr(*b));
  // The same id without addresses that failed near the top of the test now connects, because a
  // remembers what it was given.
  auto d = run(a->connect(NodeAddr{b->id(), std::nullopt, {}}, kAlpn));
  EXPECT_TRUE(d) << d.error().to_string();
}

// A peer that completes the handshake and then goes silent: the connection fails with a
// timeout instead of hanging; one that never starts the handshake is cut off too.
TEST_F(EndpointTest, SilentPeersRunIntoTheInactivityLimit) {
  EndpointOptions o;
  // Both limits are short because the test waits them out in turn, once on the raw socket and once
  // on the silent TLS connection.
  o.idle_timeout = 600ms;
  o.dial_timeout = 600ms;
  auto b = make(o);
  auto r = run([](std::shared_ptr<Endpoint> b) -> async::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    // Never a handshake: the listener closes the socket.
    tcp::socket raw(ex);
    co_await raw.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), b->port()),
                               asio::use_awaitable);
    uint8_t byte;
    // as_tuple hands the error back as a value instead of throwing. An orderly close and a reset
    // both set ec, so either counts as cut off; the read has no limit of its own and would wait on
    // if the listener kept the socket.
    auto [ec, n] = co_await raw.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    EXPECT_TRUE(ec) << "the listener kept a silent socket";
    // A handshake, then silence: our own identity, no frames.
    auto key = SecretKey::generate();
    AV_CO_TRY(auto ctx, make_tls_context(key));
    tcp::socket s(ex);
    co_await s.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), b->port()),
                             asio::use_awaitable);
    stream::TlsOptions to;
    // This side plays a bare TLS client that does not pin b's key, so the certificate is not
    // checked against the name "peer".
    to.verify = false;
    to.alpn = {kAlpn};
    // tls must stay in scope until the read below has ended: dropping it would close the socket,
    // and b would see a lost connection where the test wants silence.
    AV_CO_TRY(auto tls, co_await stream::tls_client(stream::make_stream(std::move(s)), *ctx, "peer", to));
    auto c = co_await b->accept();
    if (!c) co_return fail("no connection");
    uint8_t buf[1];
    auto read = co_await (*c)->read_some(buf);
    // The read has to fail. A result of zero bytes would mean that the peer had ended its stream
    // in order, which it did not.
    EXPECT_FALSE(read);
    if (!read) {
      EXPECT_TRUE(read.error().is(stream::StreamErrc::Timeout)) << read.error().to_string();
    }
    (void)tls;
    co_return ok();
  }(b));
  EXPECT_TRUE(r) << r.error().to_string();
}

TEST_F(EndpointTest, AnIdleConnectionStaysUpOnKeepAlives) {
  EndpointOptions o, p;
  // Both sides get the limit, so keep-alives have to pass in both directions: either end could cut
  // the connection.
  o.idle_timeout = p.idle_timeout = 300ms;
  auto a = make(o), b = make(p);
  auto r = run([](std::shared_ptr<Endpoint> a, std::shared_ptr<Endpoint> b, NodeAddr to) -> async::Task<void> {
    AV_CO_TRY(auto c, co_await a->connect(to, kAlpn));
    auto s = co_await b->accept();
    if (!s) co_return fail("no connection");
    // Three times the limit without data: only keep-alives pass.
    asio::steady_timer t(co_await asio::this_coro::executor, 900ms);
    co_await t.async_wait(asio::use_awaitable);
    const uint8_t x = 7;
    // One byte taken from end to end shows that the connection still stands; had either side cut
    // it, this write or the read after it would fail.
    AV_CO_CHECK(co_await c->write_all(std::span(&x, 1)));
    uint8_t y = 0;
    AV_CO_CHECK(co_await (*s)->read_exact(std::span(&y, 1)));
    EXPECT_EQ(y, 7);
    co_return ok();
  }(a, b, loopback_addr(*b)));
  EXPECT_TRUE(r) << r.error().to_string();
}

// A waiting reader is resumed in place by what arrives; one that its caller gives up on must
// end at once all the same, and leave nothing behind that takes the next read's data.
TEST_F(EndpointTest, AReadGivenUpOnEndsAndTheNextGetsTheData) {
  auto a = make(), b = make();
  auto r = run([](std::shared_ptr<Endpoint> a, std::shared_ptr<Endpoint> b, NodeAddr to) -> async::Task<void> {
    AV_CO_TRY(auto c, co_await a->connect(to, kAlpn));
    auto s = co_await b->accept();
    if (!s) co_return fail("no connection");
    // Three rounds with a different byte each, so that a byte left over from an earlier round is
    // not taken for the right one.
    for (uint8_t round = 1; round <= 3; ++round) {
      uint8_t y = 0;
      auto early = co_await async::with_timeout(20ms, (*s)->read_exact(std::span(&y, 1)));
      if (early) co_return fail("a read of nothing sent gave data");
      // The error must be the one of with_timeout, not StreamErrc::Timeout, which would mean that
      // the connection itself had failed and not just this read.
      EXPECT_TRUE(early.error().is(async::AsyncError::Timeout)) << early.error().to_string();
      AV_CO_CHECK(co_await c->write_all(std::span(&round, 1)));
      // Were the abandoned read still waiting, it could take the byte just sent and this read
      // would get nothing.
      AV_CO_CHECK(co_await (*s)->read_exact(std::span(&y, 1)));
      EXPECT_EQ(y, round);
    }
    co_return ok();
  }(a, b, loopback_addr(*b)));
  EXPECT_TRUE(r) << r.error().to_string();
}

TEST_F(EndpointTest, DroppingTheLastHandleEndsTheConnection) {
  auto a = make(), b = make();
  auto r = run([](std::shared_ptr<Endpoint> a, std::shared_ptr<Endpoint> b, NodeAddr to) -> async::Task<void> {
    {
      // c is the only handle and goes at the closing brace, while the endpoint a lives on: the
      // connection must end by its handle alone.
      AV_CO_TRY(auto c, co_await a->connect(to, kAlpn));
    }
    auto s = co_await b->accept();
    if (!s) co_return fail("no connection");
    uint8_t buf[1];
    auto n = co_await (*s)->read_some(buf);
    // An error and an end of zero bytes both pass, as either tells b that the peer has gone; only
    // data would be wrong.
    EXPECT_FALSE(n && *n > 0);
    co_return ok();
  }(a, b, loopback_addr(*b)));
  EXPECT_TRUE(r) << r.error().to_string();
}

// The protocol as a stock TLS client sees it.
TEST_F(EndpointTest, OpensslClientSeesTheProtocol) {
  auto b = make();
  // The process id keeps test runs at the same time from sharing a directory and overwriting each
  // other's key.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("p2p-sclient-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  // Needs the openssl command on the path; without it the shell's exit status is not 0 and the
  // test stops here. The key is Ed25519, the kind that peer ids are made of.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ed25519 -nodes -subj /CN=t -days 1 -keyout " +
                         key + " -out " + cert + " >/dev/null 2>&1").c_str()),
            0);
  auto sclient = [&](const std::string& alpn) {
    // The echo gives s_client one line and then the end of its input, so it quits after the
    // handshake; timeout bounds a hang at 20 seconds. Errors are merged into the output because
    // the alert searched for below may be printed there.
    std::string cmd = "echo | timeout 20 openssl s_client -connect 127.0.0.1:" +
                      std::to_string(b->port()) + " -tls1_3 -alpn " + alpn + " -cert " + cert +
                      " -key " + key + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
  };
  EXPECT_NE(sclient(kAlpn).find("ALPN protocol: " + kAlpn), std::string::npos);
  const auto other = sclient("/avelin/other");
  EXPECT_EQ(other.find("ALPN protocol:"), std::string::npos);
  // The missing ALPN line alone would also fit a client that never reached the port; the alert
  // shows that the server answered and refused.
  EXPECT_NE(other.find("alert"), std::string::npos) << other;
  std::filesystem::remove_all(dir);
}

TEST(PeerIdTest, HexFormAndKeyValidity) {
  auto key = SecretKey::generate();
  const auto hex = key.public_key().to_hex();
  EXPECT_EQ(hex.size(), 64u);
  // Digits are lower case only, so an id has one written form from to_hex.
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto back = PeerId::from_hex(hex);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, key.public_key());
  EXPECT_NE(SecretKey::generate().public_key(), key.public_key());
  // y = 2 is not on the curve; 32 bytes of 0xff are above the field prime.
  std::array<uint8_t, 32> bad{};
  // The encoding is little-endian, so setting the first byte alone makes y = 2.
  bad[0] = 2;
  EXPECT_FALSE(PeerId::from_bytes(bad));
  bad.fill(0xff);
  EXPECT_FALSE(PeerId::from_bytes(bad));
  // One digit short, and in the next line one byte short: a wrong length is refused, not padded.
  EXPECT_FALSE(PeerId::from_hex(hex.substr(1)));
  EXPECT_FALSE(PeerId::from_bytes(std::span(bad).first(31)));
  // y = 2 + k 2^248: keys that differ in their last byte alone, on the curve or not (as
  // computed apart), each asked twice, so that one that passed before decides nothing.
  const std::pair<uint8_t, bool> near_two[] = {{1, true},  {5, false}, {2, true},  {6, false},
                                               {9, true},  {0, false}, {11, true}, {12, false},
                                               {13, true}, {14, false}};
  for (int round = 0; round < 2; ++round)
    for (auto [k, on_curve] : near_two) {
      std::array<uint8_t, 32> y{};
      y[0] = 2;
      // The last byte is the highest, so k adds k times 2^248. These values stay below 128 and
      // leave the top bit, the sign of x, clear; k = 0 gives the same bytes as the first bad key
      // above.
      y[31] = k;
      EXPECT_EQ(bool(PeerId::from_bytes(y)), on_curve) << int(k) << " round " << round;
    }
  // Signatures bind key and message.
  const std::vector<uint8_t> msg{1, 2, 3};
  auto sig = key.sign(msg);
  EXPECT_TRUE(verify_signature(key.public_key(), msg, sig));
  EXPECT_FALSE(verify_signature(key.public_key(), std::vector<uint8_t>{1, 2, 4}, sig));
  EXPECT_FALSE(verify_signature(SecretKey::generate().public_key(), msg, sig));
}

// Keys whose seeds differ in the last byte alone, more of them than a signer keeps made,
// each signing twice in turn: every signature is by its own key and by no other.
TEST(PeerIdTest, EachKeySignsAsItself) {
  std::vector<SecretKey> keys;
  std::array<uint8_t, 32> seed{};
  for (uint8_t i = 0; i < 12; ++i) {
    // Just the last byte changes, so a lookup of made keys that compared only part of the seed
    // would mix them up.
    seed[31] = i;
    keys.push_back(SecretKey::from_bytes(seed));
  }
  const std::vector<uint8_t> msg{4, 5, 6};
  // The second round comes back to key 0 after eleven others have signed, so a key that was
  // dropped in between has to be made again correctly.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto sig = keys[i].sign(msg);
      EXPECT_TRUE(verify_signature(keys[i].public_key(), msg, sig)) << i;
      // The neighbour's key must refuse the signature; the remainder wraps around, so key 11 is
      // checked against key 0.
      EXPECT_FALSE(verify_signature(keys[(i + 1) % keys.size()].public_key(), msg, sig)) << i;
    }
}

// Keys of small order are no keys: OpenSSL alone takes a signature of zeros "by" the key
// y = 0 for about one message in four. None of the eight points (either sign of x) is a
// peer id, and no signature by one passes, for any of 16 messages.
TEST(PeerIdTest, KeysOfSmallOrderAreRefused) {
  const char* small_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000080",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  const std::array<uint8_t, 64> zeros{};
  for (const char* hex : small_order) {
    EXPECT_FALSE(PeerId::from_hex(hex)) << hex;
    PeerId id;  // as a frame's origin could name it without the check
    auto raw = text::from_hex(hex);
    ASSERT_TRUE(raw);
    // Fills the id byte by byte, past the check in from_hex, so that verify_signature has to
    // refuse the key by itself.
    std::copy(raw->begin(), raw->end(), id.bytes.begin());
    // Where about one message in four passes, 16 refusals in a row would come by luck only about
    // once in a hundred (0.75 to the 16th is 0.01), so one message would prove little.
    for (uint8_t m = 0; m < 16; ++m)
      EXPECT_FALSE(verify_signature(id, std::vector<uint8_t>{m}, zeros)) << hex << " " << int(m);
  }
}

TEST(NodeAddrTest, JsonFormIsOrderedAndReadBack) {
  auto id = SecretKey::generate().public_key();
  NodeAddr a{id, std::nullopt, {}};
  // Compared as a whole: a missing relay is written as null and an empty list as [], neither is
  // left out.
  EXPECT_EQ(to_json(a), "{\"node_id\":\"" + id.to_hex() +
                            "\",\"relay_url\":null,\"direct_addresses\":[]}");
  // Inserted out of order on purpose: the form below must come out sorted by address and then
  // port, with IPv6 after IPv4.
  for (const char* t : {"[2001:db8::1]:9", "10.0.0.2:7", "10.0.0.1:8", "10.0.0.1:7"})
    a.direct_addresses.insert(*parse_addr(t));
  a.relay_url = "https://relay.example/";
  const auto json = to_json(a);
  EXPECT_NE(json.find("[\"10.0.0.1:7\",\"10.0.0.1:8\",\"10.0.0.2:7\",\"[2001:db8::1]:9\"]"),
            std::string::npos)
      << json;
  auto back = node_addr_from_json(json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->id, id);
  EXPECT_EQ(back->relay_url, a.relay_url);
  EXPECT_EQ(back->direct_addresses, a.direct_addresses);
  std::string many = "{\"node_id\":\"" + id.to_hex() + "\",\"relay_url\":null,\"direct_addresses\":[";
  // Each of the 17 addresses is well formed and differs from the others, so the refusal can only
  // come from their number.
  for (int i = 0; i < 17; ++i) many += (i ? ",\"" : "\"") + std::string("10.0.0.") + std::to_string(i + 1) + ":1\"";
  many += "]}";
  // In turn: not an object, an id that is too short, too many addresses, an address without a
  // port, and an IPv6 address without brackets.
  for (const std::string& bad :
       {std::string("[]"), std::string("{\"node_id\":\"00\"}"), many,
        "{\"node_id\":\"" + id.to_hex() + "\",\"direct_addresses\":[\"10.0.0.1\"]}",
        "{\"node_id\":\"" + id.to_hex() + "\",\"direct_addresses\":[\"::1:5\"]}"})
    EXPECT_FALSE(node_addr_from_json(bad)) << bad;
}

TEST(DirectAddrsTest, NeverLinkLocalLoopbackOnlyUnderTheSwitch) {
  using asio::ip::make_address;
  // Set here and not assumed, since the switch is global and this test has no fixture to set it.
  set_allow_loopback(false);
  EXPECT_FALSE(dialable(make_address("127.0.0.1")));
  EXPECT_FALSE(dialable(make_address("::1")));
  // Loopback written as an IPv4-mapped IPv6 address has to be recognised as well, or it would slip
  // past the IPv4 rule.
  EXPECT_FALSE(dialable(make_address("::ffff:127.0.0.1")));
  EXPECT_FALSE(dialable(make_address("169.254.1.2")));
  EXPECT_FALSE(dialable(make_address("fe80::1")));
  EXPECT_FALSE(dialable(make_address("0.0.0.0")));
  EXPECT_TRUE(dialable(make_address("192.168.1.2")));
  // Holds for an empty set too, so a machine without a network passes.
  for (const auto& e : local_direct_addrs(5, true)) EXPECT_FALSE(e.address().is_loopback());
  set_allow_loopback(true);
  EXPECT_TRUE(dialable(make_address("127.0.0.1")));
  // The switch opens loopback and nothing else; link-local stays refused.
  EXPECT_FALSE(dialable(make_address("fe80::1")));
  auto with = local_direct_addrs(5, false);
  // The port passed in comes back on the address, so the set can be handed to a dialler as it is.
  EXPECT_TRUE(with.contains(tcp::endpoint(make_address("127.0.0.1"), 5)));
  set_allow_loopback(false);
}

}  // namespace
}  // namespace avelin::p2p
