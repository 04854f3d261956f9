// Realtime channels between two accounts in one process, over real loopback sockets, and
// the topic and peer records as tables.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "async/task.hpp"
#include "transport/login_param.hpp"
#include "configure/transports.hpp"
#include "context/metadata_relay.hpp"
#include "context/context.hpp"
#include "p2p/direct_addrs.hpp"
#include "peer_channels/channels.hpp"
#include "peer_channels/endpoint.hpp"
#include "peer_channels/topics.hpp"
#include "scheduler/server_state.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using namespace std::chrono_literals;
using namespace avelin::testing;

const MsgId kApp{10};

ChannelTopic topic_of(uint8_t b) {
  ChannelTopic t;
  t.bytes.fill(b);
  return t;
}

// The next WebxdcRealtimeData of the account, within `limit`.
std::optional<event::WebxdcRealtimeData> next_data(TestContext& t, std::chrono::seconds limit = 10s) {
  auto r = run_task([](TestContext& t, std::chrono::seconds limit) -> async::Task<event::WebxdcRealtimeData> {
    auto wait = [](TestContext& t) -> async::Task<event::WebxdcRealtimeData> {
      for (;;) {
        auto e = co_await t.emitter->recv();
        if (!e) co_return fail("events closed");
        if (auto* d = std::get_if<event::WebxdcRealtimeData>(&e->typ)) co_return *d;
      }
    };
    co_return co_await async::with_timeout(limit, wait(t));
  }(t, limit));
  if (!r) return std::nullopt;
  return *r;
}

class PeerChannelsTest : public ::testing::Test {
 protected:
  PeerChannelsTest() { p2p::set_allow_loopback(true); }
  ~PeerChannelsTest() override {
    for (auto* t : {&a, &b}) (void)run_task((*t)->stop_io());
    p2p::set_allow_loopback(false);
  }
  // A joins the app's channel; B learns A as from an advertisement and joins with A as its
  // bootstrap peer, until its channel is joined. A's address.
  PeerAddress join_both(const ChannelTopic& topic) {
    EXPECT_TRUE(insert_topic_stub(*a, kApp, topic));
    EXPECT_TRUE(insert_topic_stub(*b, kApp, topic));
    auto pa = run_task(get_or_init_peer_channels(*a));
    EXPECT_TRUE(pa) << pa.error().to_string();
    if (!pa) return {};
    const auto a_addr = (*pa)->get_node_address();
    auto first_join = run_task(join_realtime_channel(pa->channels(), *a, kApp));
    EXPECT_TRUE(first_join && *first_join);
    EXPECT_TRUE(run_task(add_gossip_peer_from_header(*b, kApp, p2p::to_json(a_addr))));
    auto pb = run_task(get_or_init_peer_channels(*b));
    EXPECT_TRUE(pb);
    if (!pb) return a_addr;
    (*pb)->router->endpoint()->add_node_addr(a_addr);
    auto joined = run_task(join_realtime_channel(pb->channels(), *b, kApp));
    EXPECT_TRUE(joined && *joined);
    if (!joined || !*joined) return a_addr;
    auto fired = run_task([](JoinNotification n) -> async::Task<bool> { co_return co_await n.receive(); }(std::move(**joined)));
    EXPECT_TRUE(fired);
    return a_addr;  // the references go, so no read access is held
  }
  TestContext a, b;
};

TEST(TopicHeaderTest, EncodingAndDecodingTable) {
  EXPECT_EQ(encode_topic_header(topic_of(0)), std::string(52, 'a'));
  auto back = decode_topic_header(std::string(52, 'A'));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, topic_of(0));
  const auto t = create_random_topic();
  EXPECT_EQ(decode_topic_header(encode_topic_header(t)).value(), t);
  for (const std::string& bad : {std::string(51, 'a'), std::string(53, 'a'),
                                 std::string(51, 'a') + "1", std::string()}) {
    auto r = decode_topic_header(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "Wrong gossip topic header");
  }
}

TEST(TopicRowsTest, StubsPeersAndBadRows) {
  TestContext t;
  EXPECT_EQ(load_gossip_topic(*t, kApp).value(), std::nullopt);
  EXPECT_EQ(require_gossip_topic(std::nullopt, kApp).error().to_string(),
            "Message Msg#10 has no gossip topic");
  ASSERT_TRUE(insert_topic_stub(*t, kApp, topic_of(3)));
  EXPECT_EQ(load_gossip_topic(*t, kApp).value(), topic_of(3));
  EXPECT_TRUE(load_gossip_peers(*t, kApp).value().empty());
  const auto peer = p2p::SecretKey::generate().public_key();
  ASSERT_TRUE(insert_gossip_peer(*t, kApp, topic_of(3), peer, std::string("https://relay.example/")));
  // Rows that no endpoint can have: a 31-byte key, a point off the curve, a bad relay URL.
  ASSERT_TRUE(t->sql.execute("INSERT INTO iroh_gossip_peers VALUES (10, ?, ?, NULL)",
                             {std::vector<uint8_t>(32, 3), std::vector<uint8_t>(31, 1)}));
  std::vector<uint8_t> off_curve(32, 0);
  off_curve[0] = 2;
  ASSERT_TRUE(t->sql.execute("INSERT INTO iroh_gossip_peers VALUES (10, ?, ?, NULL)",
                             {std::vector<uint8_t>(32, 3), off_curve}));
  const auto other = p2p::SecretKey::generate().public_key();
  ASSERT_TRUE(insert_gossip_peer(*t, kApp, topic_of(3), other, std::string("not a url")));
  auto peers = load_gossip_peers(*t, kApp);
  ASSERT_TRUE(peers) << peers.error().to_string();
  ASSERT_EQ(peers->size(), 1u);
  EXPECT_EQ((*peers)[0].id, peer);
  EXPECT_EQ((*peers)[0].relay_url, "https://relay.example/");
  // A stored topic of 31 bytes.
  ASSERT_TRUE(t->sql.execute("INSERT INTO iroh_gossip_peers VALUES (11, ?, ?, NULL)",
                             {std::vector<uint8_t>(31, 3), std::vector<uint8_t>(13, 'x')}));
  EXPECT_EQ(load_gossip_topic(*t, MsgId{11}).error().to_string(), "Could not convert stored topic ID");
  // A resend keeps the topic and the one stub.
  auto again = topic_for_outgoing_app(*t, kApp, load_gossip_topic(*t, kApp).value());
  EXPECT_EQ(again.value(), topic_of(3));
  EXPECT_EQ(t->sql.query_value<int64_t>(
                    "SELECT COUNT(*) FROM iroh_gossip_peers WHERE msg_id=10 AND public_key=?",
                    {std::vector<uint8_t>(kTopicStubKey.begin(), kTopicStubKey.end())})
                .value(),
            1);
}

TEST(RealtimePayloadTest, TrailerIsCheckedAgainstTheSigner) {
  const auto me = p2p::SecretKey::generate().public_key();
  const auto other = p2p::SecretKey::generate().public_key();
  std::vector<uint8_t> msg{1, 2, 3, 1, 0, 0, 0};
  msg.insert(msg.end(), me.bytes.begin(), me.bytes.end());
  EXPECT_EQ(realtime_payload(msg, me).value(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(realtime_payload(msg, other));  // the trailer names someone else
  EXPECT_EQ(realtime_payload(std::span(msg).subspan(3), me).value(), std::vector<uint8_t>{});
  EXPECT_FALSE(realtime_payload(std::span(msg).subspan(4), me));  // 35 bytes
}

TEST_F(PeerChannelsTest, DisabledRealtimeStartsNothing) {
  ASSERT_TRUE(a->set_config(Config::WebxdcRealtimeEnabled, "0"));
  ASSERT_TRUE(insert_topic_stub(*a, kApp, topic_of(1)));
  const std::vector<uint8_t> data{1, 2, 3};
  EXPECT_TRUE(run_task(send_realtime_data(*a, kApp, data)));
  EXPECT_FALSE(run_task(get_running_peer_channels(*a)).value());
  auto pc = run_task(get_or_init_peer_channels(*a));
  ASSERT_FALSE(pc);
  EXPECT_EQ(pc.error().to_string(), kRealtimeDisabled);
  EXPECT_TRUE(run_task(leave_realtime_channel(*a, kApp)));
}

TEST_F(PeerChannelsTest, DataReachesTheOtherAccountWithTrailersAndSequenceNumbers) {
  const auto topic = topic_of(5);
  const auto a_addr = join_both(topic);
  {
    auto pa = run_task(get_or_init_peer_channels(*a));
    ASSERT_TRUE(pa);
    EXPECT_FALSE(run_task(join_realtime_channel(pa->channels(), *a, kApp)).value());  // joined already
    EXPECT_EQ(next_sequence_number(pa->channels(), topic), 1u);
  }
  const std::vector<uint8_t> data{1, 2, 3};
  ASSERT_TRUE(run_task(send_realtime_data(*a, kApp, data)));
  auto got = next_data(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->msg_id, kApp);
  EXPECT_EQ(got->data, data);
  ASSERT_TRUE(run_task(send_realtime_data(*b, kApp, {})));  // 36 bytes on the wire
  auto empty = next_data(a);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->data.empty());
  // After leaving, B emits nothing more: A's next message is not delivered, while a message
  // B sends itself still goes out.
  ASSERT_TRUE(run_task(leave_realtime_channel(*b, kApp)));
  ASSERT_TRUE(run_task(send_realtime_data(*a, kApp, data)));
  EXPECT_FALSE(next_data(b, 2s));
  // A stop gives a new identity next time.
  (void)run_task(a->stop_io());
  auto again = run_task(get_or_init_peer_channels(*a));
  ASSERT_TRUE(again);
  EXPECT_NE((*again)->public_key, a_addr.id);
}

// Frames that are too short, or whose trailer names another sender than the one who signed
// them, are dropped: the channel goes on and later data still arrives.
TEST_F(PeerChannelsTest, ABadFrameDoesNotEndTheChannel) {
  const auto topic = topic_of(6);
  join_both(topic);
  const auto stranger = p2p::SecretKey::generate().public_key();
  std::vector<uint8_t> forged{7, 7, 1, 0, 0, 0};
  forged.insert(forged.end(), stranger.bytes.begin(), stranger.bytes.end());
  for (std::vector<uint8_t> frame : {std::vector<uint8_t>{9, 9, 9}, forged}) {
    auto sent = run_task([](TestContext& t, ChannelTopic topic, std::vector<uint8_t> frame) -> async::Task<void> {
      auto pc = co_await get_running_peer_channels(*t);
      if (!pc) co_return fail("no endpoint");
      auto lock = co_await (*pc)->channels_lock.read();
      auto it = (*pc)->channels.find(topic);
      if (it == (*pc)->channels.end()) co_return fail("not joined");
      co_return co_await it->second.sender.broadcast(std::move(frame));
    }(a, topic, std::move(frame)));
    ASSERT_TRUE(sent) << sent.error().to_string();
  }
  // B has dropped both before the good data is sent.
  auto dropped = run_task([](TestContext& t) -> async::Task<int> {
    auto wait = [](TestContext& t) -> async::Task<int> {
      int n = 0;
      while (n < 2) {
        auto e = co_await t.emitter->recv();
        if (!e) co_return fail("events closed");
        if (auto* w = std::get_if<event::Warning>(&e->typ))
          n += w->msg.find("Dropping a realtime message") != std::string::npos;
      }
      co_return n;
    };
    co_return co_await async::with_timeout(std::chrono::seconds(10), wait(t));
  }(b));
  ASSERT_TRUE(dropped) << dropped.error().to_string();
  const std::vector<uint8_t> data{4, 5, 6};
  ASSERT_TRUE(run_task(send_realtime_data(*a, kApp, data)));
  auto got = next_data(b);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data, data);
}

TEST_F(PeerChannelsTest, ConcurrentFirstUsesShareOneEndpoint) {
  auto both = run_task([](Context& c) -> async::Task<bool> {
    auto one = async::spawn(get_or_init_peer_channels(c));
    auto two = async::spawn(get_or_init_peer_channels(c));
    auto x = co_await one.join();
    auto y = co_await two.join();
    if (!x || !y) co_return fail("no endpoint");
    co_return (*x)->public_key == (*y)->public_key;
  }(*a));
  ASSERT_TRUE(both);
  EXPECT_TRUE(*both);
}

// The home relay comes from the primary transport's server metadata, else from the build's
// fallback; none without a usable one, so that a bad URL never keeps the endpoint from
// starting. A relay the metadata names wins over the fallback, even one that cannot be used.
TEST(PeerChannelsRelayTest, TheServerMetadataOrTheFallbackNamesTheHomeRelay) {
  struct Case {
    std::optional<std::string> metadata_relay;  // none: no metadata at all
    std::string fallback;                       // empty: none
    std::optional<std::string> home;
  };
  const std::string named = "https://127.0.0.1:1/", fallback = "https://127.0.0.1:2/";
  struct ResetFallback {
    ~ResetFallback() { set_fallback_relay_url(""); }
  } reset;
  for (const auto& c : {Case{named, "", named}, Case{std::nullopt, "", std::nullopt},
                        Case{"http://127.0.0.1:1/", "", std::nullopt}, Case{std::nullopt, fallback, fallback},
                        Case{named, fallback, named}, Case{"http://127.0.0.1:1/", fallback, std::nullopt},
                        Case{std::nullopt, "ftp://x/", std::nullopt}}) {
    TestContext t;
    set_fallback_relay_url(c.fallback);
    ConfiguredLoginParamJson p;
    p.addr = "relayed@x.example";
    ASSERT_TRUE(save_transport(*t, {}, p, 1));
    auto primary = load_configured_transport(*t);
    ASSERT_TRUE(primary && *primary);
    if (c.metadata_relay) {
      ServerMetadata md;
      md.relay_url = c.metadata_relay;
      t->server_records().metadata_slot((*primary)->id)->value = md;
    }
    auto pc = run_task(get_or_init_peer_channels(*t));
    ASSERT_TRUE(pc) << pc.error().to_string();
    EXPECT_EQ((*pc)->get_node_address().relay_url, c.home)
        << c.metadata_relay.value_or("no metadata") << " / " << c.fallback;
    pc = fail("done");
    (void)run_task(t->stop_io());
  }
}

}  // namespace
}  // namespace avelin
