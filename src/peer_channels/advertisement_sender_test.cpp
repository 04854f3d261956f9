// A received advertisement plants a peer that the endpoint dials, so it counts only from a
// member of the app's chat, in mail that member signed.
#include <gtest/gtest.h>

#include "context/context.hpp"
#include "p2p/keys.hpp"
#include "p2p/node_addr.hpp"
#include "peer_channels/topics.hpp"
#include "receive/test_support/receive_fixture.hpp"

namespace avelin {
namespace {

using testing::crlf;

TEST(RealtimeAdvertisement, TakenOnlyFromAMemberInSignedMail) {
  testing::ReceiveAccount alice{"alice@example.test"};
  const KeyPair bob = testing::new_keypair("bob@example.net");
  const KeyPair carol = testing::new_keypair("carol@example.net");
  alice.store_peer_key(bob.public_key);
  alice.store_peer_key(carol.public_key);
  // The headers inside the encryption, or in the clear when not signed.
  auto mail = [&](std::string_view from, const KeyPair* signer, std::string_view mid,
                  std::string_view extra) {
    const std::string h = "From: " + std::string(from) + "\nTo: alice@example.test\nSubject: s\n"
                          "Message-ID: <" + std::string(mid) + ">\nChat-Version: 1.0\n";
    if (!signer) return testing::plain_mail(h + std::string(extra), "ad");
    const std::string inner = crlf("Content-Type: text/plain; charset=utf-8; protected-headers=v1\n" +
                                   h + std::string(extra) + "\nad\n");
    return testing::pgp_mime(h, inner, {alice.key.public_key}, &signer->secret);
  };
  // Bob's signed mail makes his key-contact and the chat the app goes into.
  Message hello = alice.receive_msg(mail("bob@example.net", &bob, "h1@example.net", ""));
  ASSERT_TRUE(hello.shows_padlock());
  ASSERT_TRUE(alice.ctx().sql.execute(
      "INSERT INTO msgs (id, chat_id, from_id, to_id, type, state, rfc724_mid, timestamp) "
      "VALUES (100, ?, 1, ?, 80, 26, 'app@example.test', 1)",
      {hello.chat_id, hello.from_id}));
  ChannelTopic topic;
  topic.bytes.fill(4);
  ASSERT_TRUE(insert_topic_stub(alice.ctx(), MsgId{100}, topic));

  struct Case {
    std::string from;
    const KeyPair* signer;
    bool taken;
  };
  const Case cases[] = {
      {"carol@example.net", &carol, false},  // signed, but no member of the chat
      {"bob@example.net", nullptr, false},   // a member's address, not signed
      {"bob@example.net", &bob, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    p2p::NodeAddr addr;
    addr.id = p2p::SecretKey::generate().public_key();
    const std::string extra = "In-Reply-To: <app@example.test>\nIroh-Node-Addr: " + p2p::to_json(addr) + "\n";
    const std::string mid = "ad" + std::to_string(++n) + "@example.net";
    auto r = alice.receive(mail(c.from, c.signer, mid, extra));
    ASSERT_TRUE(r) << r.error().to_string();
    const std::vector<uint8_t> key(addr.id.bytes.begin(), addr.id.bytes.end());
    EXPECT_EQ(alice.count("SELECT COUNT(*) FROM iroh_gossip_peers WHERE msg_id=100 AND public_key=?", {key}),
              c.taken ? 1u : 0u)
        << c.from << (c.signer ? " signed" : " unsigned");
    bool announced = false;
    while (auto e = alice.t.emitter->try_recv())
      announced |= std::holds_alternative<event::WebxdcRealtimeAdvertisementReceived>(e->typ);
    EXPECT_EQ(announced, c.taken) << c.from;
  }
}

}  // namespace
}  // namespace avelin
