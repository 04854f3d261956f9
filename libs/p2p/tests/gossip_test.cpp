// Gossip between real endpoints on loopback: joining through bootstrap peers, the
// neighbour exchange, flooding, signatures, size limits and subscription counting.
#include "p2p/gossip.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstring>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/task_fwd.hpp"
#include "async/testing.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/router.hpp"

namespace avelin::p2p {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Kind = GossipEvent::Kind;

struct Node {
  SecretKey key = SecretKey::generate();
  std::shared_ptr<Endpoint> ep;
  std::shared_ptr<Gossip> gossip;
  std::shared_ptr<Router> router;
  NodeAddr addr() const {
    return NodeAddr{ep->id(), std::nullopt, {tcp::endpoint(asio::ip::make_address("127.0.0.1"), ep->port())}};
  }
};

// Fills the whole id with one byte, so different numbers give different topics and two nodes get
// the same topic by passing the same number.
TopicId topic_of(uint8_t b) {
  TopicId t;
  t.bytes.fill(b);
  return t;
}

std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class GossipTest : public ::testing::Test {
 protected:
  GossipTest() : rt({.worker_threads = 4, .blocking_threads = 2, .max_extra_workers = 0}) {
    rt.start();
    // This switch is set through a free function and not held by the fixture, so it outlasts a
    // test unless the destructor turns it off. It goes on before node() can bind an endpoint, as
    // these nodes reach each other over 127.0.0.1.
    set_allow_loopback(true);
  }
  // Each shutdown runs as a task on `rt`, so the runtime has to stop last. A test may have shut a
  // node's gossip down already, and this calls shutdown() on it again.
  ~GossipTest() override {
    for (auto& n : nodes) {
      (void)async::block_on(rt, n->gossip->shutdown());
      (void)async::block_on(rt, n->router->shutdown());
    }
    rt.stop();
    set_allow_loopback(false);
  }
  // Binds an endpoint, starts gossip on it and routes incoming gossip connections to that gossip.
  // The returned reference stays valid as further nodes are added, because the vector holds
  // pointers and growing it does not move a Node.
  Node& node(GossipOptions o = {}) {
    auto n = std::make_unique<Node>();
    EndpointOptions eo;
    // The endpoint and the gossip get the same key. The tests rely on this when they compare a
    // message's origin with `ep->id()`.
    eo.secret = n->key;
    eo.alpns = {std::string(kGossipAlpn)};
    auto ep = async::block_on(rt, Endpoint::bind(rt.executor(), eo));
    EXPECT_TRUE(ep);
    n->ep = *ep;
    n->gossip = Gossip::start(n->ep, n->key, o);
    // The handler holds its own shared_ptr, so the gossip lives at least as long as the router can
    // call it.
    auto g = n->gossip;
    n->router = Router::start(n->ep, {{std::string(kGossipAlpn), [g](ConnectionPtr c) { g->handle_connection(c); }}});
    nodes.push_back(std::move(n));
    return *nodes.back();
  }
  // `boot` carries ids without addresses, so a test first puts the address of a bootstrap peer
  // into the node's address book with add_node_addr().
  Subscription subscribe(Node& n, TopicId t, std::vector<PeerId> boot = {}) {
    auto s = async::block_on(rt, n.gossip->subscribe(t, std::move(boot)));
    EXPECT_TRUE(s);
    return std::move(*s);
  }
  // The next event of `r` that is not about neighbours coming and going.
  GossipEvent next_of(GossipReceiver& r, std::initializer_list<Kind> kinds) {
    // Events of other kinds are taken off the receiver and lost, so a test has to ask for events
    // in the order they arrive. The wait has no time limit here. A failed read records a test
    // failure and gives back an empty event.
    for (;;) {
      // The receiver is passed as a parameter, so the coroutine's frame keeps the reference itself
      // and needs nothing from the lambda object.
      auto e = async::block_on(rt, [](GossipReceiver& r) -> async::Task<GossipEvent> {
        co_return co_await r.next();
      }(r));
      EXPECT_TRUE(e);
      if (!e) return {};
      for (auto k : kinds)
        if (e->kind == k) return std::move(*e);
    }
  }
  void broadcast(Subscription& s, std::vector<uint8_t> b) {
    auto r = async::block_on(rt, s.sender.broadcast(std::move(b)));
    EXPECT_TRUE(r) << r.error().to_string();
  }

  // Declared before `nodes`, so it is destroyed after them and the endpoints never outlive the
  // runtime they were bound on.
  async::Runtime rt;
  std::vector<std::unique_ptr<Node>> nodes;
};

TEST_F(GossipTest, JoinsThroughABootstrapPeerAndFloodsAcrossTheSwarm) {
  auto &a = node(), &b = node(), &c = node();
  const auto t = topic_of(1);
  auto sa = subscribe(a, t);
  b.ep->add_node_addr(a.addr());
  auto sb = subscribe(b, t, {a.ep->id()});
  // Waiting for Joined on both sides proves the link is up before anything is sent. The neighbour
  // list must hold exactly the other node.
  auto jb = next_of(sb.receiver, {Kind::Joined});
  EXPECT_EQ(jb.neighbors, std::vector<PeerId>{a.ep->id()});
  auto ja = next_of(sa.receiver, {Kind::Joined});
  EXPECT_EQ(ja.neighbors, std::vector<PeerId>{b.ep->id()});
  // C knows only B.
  c.ep->add_node_addr(b.addr());
  auto sc = subscribe(c, t, {b.ep->id()});
  next_of(sc.receiver, {Kind::Joined});
  // C was given B's address alone, so A's message tests that the swarm carries a frame past the
  // sender's first neighbour. The origin must still be A, whichever node handed the frame over.
  broadcast(sa, bytes("from a"));
  for (auto* s : {&sb, &sc}) {
    auto e = next_of(s->receiver, {Kind::Received});
    EXPECT_EQ(e.content, bytes("from a"));
    EXPECT_EQ(e.origin, a.ep->id());
  }
  broadcast(sc, bytes("from c"));
  auto e = next_of(sa.receiver, {Kind::Received});
  EXPECT_EQ(e.content, bytes("from c"));
  EXPECT_EQ(e.origin, c.ep->id());
  // The neighbour exchange told C about A: its address book has it now.
  EXPECT_TRUE(c.ep->known_addr(a.ep->id()));
}

// Our frames' ids come from a pool of random bytes that is drawn again after 64 ids: a run
// of frames past two draws, alike but for their number, all arrive, once and in order.
TEST_F(GossipTest, EveryFrameOfALongRunArrives) {
  auto &a = node(), &b = node();
  const auto t = topic_of(3);
  auto sa = subscribe(a, t);
  b.ep->add_node_addr(a.addr());
  auto sb = subscribe(b, t, {a.ep->id()});
  next_of(sb.receiver, {Kind::Joined});
  next_of(sa.receiver, {Kind::Joined});
  // Ids are drawn 64 at a time, so 150 frames use up two draws (128) and go 22 into a third. The
  // count also fits the uint8_t that numbers the frames.
  constexpr uint8_t kRun = 150;
  for (uint8_t i = 0; i < kRun; ++i) broadcast(sa, {i, 0, 0, 0});
  // Lagged is asked for as well, so that a receiver falling behind fails the comparison at that
  // frame instead of being skipped without notice.
  for (uint8_t i = 0; i < kRun; ++i)
    EXPECT_EQ(next_of(sb.receiver, {Kind::Received, Kind::Lagged}).content, (std::vector<uint8_t>{i, 0, 0, 0}));
}

TEST_F(GossipTest, FramesOfOtherTopicsAndOversizeBroadcastsGoNowhere) {
  GossipOptions o;
  o.max_message_size = 1000;
  auto &a = node(o), &b = node(o);
  const auto t1 = topic_of(1), t2 = topic_of(2);
  auto sa1 = subscribe(a, t1), sa2 = subscribe(a, t2);
  b.ep->add_node_addr(a.addr());
  auto sb2 = subscribe(b, t2, {a.ep->id()});
  next_of(sb2.receiver, {Kind::Joined});
  next_of(sa2.receiver, {Kind::Joined});
  broadcast(sa1, bytes("only t1"));  // b is no neighbour on t1
  // The payload alone equals the limit, so with 145 bytes of framing it comes to 1145 and the
  // sender must get an error.
  auto too_big = async::block_on(rt, sa2.sender.broadcast(std::vector<uint8_t>(1000, 1)));
  EXPECT_FALSE(too_big);
  // The 145 bytes are type 1, topic 32, id 16, and 96 for origin and signature together. The four
  // length bytes in front are not counted. 855 + 145 = 1000.
  broadcast(sa2, std::vector<uint8_t>(1000 - 145, 2));  // exactly at the limit with framing
  // The t1 message was sent first, so if it or the oversize one had reached this receiver, its
  // content would show up here in place of the expected one.
  auto e = next_of(sb2.receiver, {Kind::Received});
  EXPECT_EQ(e.content, std::vector<uint8_t>(1000 - 145, 2));
}

// A neighbour that forges frames: a wrong signature, another origin's id, a frame over the
// size limit. All are dropped; the next good frame arrives.
TEST_F(GossipTest, ForgedAndOversizeFramesAreDropped) {
  GossipOptions o;
  o.max_message_size = 2000;
  auto& a = node(o);
  const auto t = topic_of(7);
  auto sa = subscribe(a, t);
  auto forger_key = SecretKey::generate();
  EndpointOptions eo;
  eo.secret = forger_key;
  auto fep = async::block_on(rt, Endpoint::bind(rt.executor(), eo));
  ASSERT_TRUE(fep);
  auto victim = SecretKey::generate();  // someone whose frames the forger fakes
  // The forger speaks the wire format by hand over a plain connection, since a real Gossip would
  // not send such frames. Everything it needs comes in as parameters, which the coroutine's frame
  // keeps.
  auto r = async::block_on(rt, [](std::shared_ptr<Endpoint> fep, NodeAddr to, TopicId t, SecretKey me,
                                  SecretKey victim) -> async::Task<void> {
    AV_CO_TRY(auto c, co_await fep->connect(to, std::string(kGossipAlpn)));
    // Frames a message as a big-endian length, the type, the topic and the body. The length covers
    // all but its own four bytes: a join with no body has length 33, one for the type and 32 for
    // the topic.
    auto msg = [&](uint8_t type, std::vector<uint8_t> body) {
      const size_t len = 33 + body.size();
      std::vector<uint8_t> m{uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len), type};
      m.insert(m.end(), t.bytes.begin(), t.bytes.end());
      m.insert(m.end(), body.begin(), body.end());
      return m;
    };
    // The signature covers topic, id and payload, while the body carries id, claimed origin,
    // signature and payload. Signer and claimed origin are separate arguments, so a frame can name
    // someone who did not sign it.
    auto data = [&](const SecretKey& signer, const PeerId& claimed, std::vector<uint8_t> payload) {
      std::vector<uint8_t> id(16);
      // A new random id for each frame keeps one from being taken for a repeat of another.
      for (auto& x : id) x = uint8_t(rand());
      std::vector<uint8_t> signed_part(t.bytes.begin(), t.bytes.end());
      signed_part.insert(signed_part.end(), id.begin(), id.end());
      signed_part.insert(signed_part.end(), payload.begin(), payload.end());
      auto sig = signer.sign(signed_part);
      std::vector<uint8_t> body = id;
      body.insert(body.end(), claimed.bytes.begin(), claimed.bytes.end());
      body.insert(body.end(), sig.begin(), sig.end());
      body.insert(body.end(), payload.begin(), payload.end());
      return msg(6, body);
    };
    AV_CO_CHECK(co_await c->write_all(msg(1, {})));  // join
    AV_CO_CHECK(co_await c->write_all(data(me, victim.public_key(), bytes("forged origin"))));
    auto bad_sig = data(me, me.public_key(), bytes("bad signature"));
    // The payload comes last in the frame, so this changes its final byte after signing: the 'e'
    // of "signature" becomes 'd' and the signature no longer matches.
    bad_sig.back() ^= 1;
    AV_CO_CHECK(co_await c->write_all(bad_sig));
    // 3000 + 145 = 3145 is over the limit of 2000. The good frame follows on the same stream, so
    // the receiver has to get past this one and keep the connection.
    AV_CO_CHECK(co_await c->write_all(data(me, me.public_key(), std::vector<uint8_t>(3000, 9))));
    AV_CO_CHECK(co_await c->write_all(data(me, me.public_key(), bytes("good"))));
    uint8_t b[1];
    (void)co_await c->read_some(b);  // keep the link until a answered
    (void)co_await c->finish();
    co_return ok();
  }(*fep, a.addr(), t, forger_key, victim));
  EXPECT_TRUE(r) << r.error().to_string();
  // The first Received event must be the good frame, which shows that none of the three before it
  // was delivered.
  auto e = next_of(sa.receiver, {Kind::Received});
  EXPECT_EQ(e.content, bytes("good"));
  EXPECT_EQ(e.origin, forger_key.public_key());
  (void)async::block_on(rt, (*fep)->close());
}

TEST_F(GossipTest, SubscriptionsAreCountedAndShutdownEndsThem) {
  auto& a = node();
  const auto t = topic_of(3);
  // Held by pointer so that the test can end this subscription early with reset() while the second
  // one lives on.
  auto first = std::make_unique<Subscription>(subscribe(a, t));
  auto second = subscribe(a, t);
  EXPECT_EQ(a.gossip->subscriptions(t), 2u);
  first.reset();
  // The count may drop a little after the subscription is destroyed, so it is polled. The check
  // that follows reports the actual number if it never reaches 1.
  async::testing::eventually([&] { return a.gossip->subscriptions(t) == 1; });
  EXPECT_EQ(a.gossip->subscriptions(t), 1u);
  (void)async::block_on(rt, a.gossip->shutdown());
  // Shutdown must wake a receiver that is still subscribed with End, and its sender must then
  // refuse to broadcast.
  auto e = next_of(second.receiver, {Kind::End});
  EXPECT_EQ(e.kind, Kind::End);
  EXPECT_FALSE(async::block_on(rt, second.sender.broadcast(bytes("x"))));
}

}  // namespace
}  // namespace avelin::p2p
