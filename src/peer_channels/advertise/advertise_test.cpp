// The advertisement carries the user's addresses, so it goes only into encrypted chats.
#include "peer_channels/advertise/advertise.hpp"

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "p2p/direct_addrs.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using namespace avelin::testing;

// Runs the advertisement for an app in an unencrypted chat and checks both halves of the result:
// the channel is joined, yet no message row is added.
TEST(AdvertiseTest, NoAdvertisementIntoAChatThatDoesNotEncrypt) {
  p2p::set_allow_loopback(true);
  {
    TestContext t;
    // Bob gets an address but no key, so his chat does not count as encrypted.
    ASSERT_TRUE(t->sql.execute("INSERT INTO contacts (id, name, addr) VALUES (20, 'bob', 'bob@example.org')"));
    ASSERT_TRUE(t->sql.execute("INSERT INTO chats (id, type, name) VALUES (20, 100, 'bob')"));
    ASSERT_TRUE(t->sql.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (20, 20)"));
    ASSERT_TRUE(t->sql.execute(
        "INSERT INTO msgs (id, chat_id, from_id, to_id, type, state, rfc724_mid, timestamp) "
        "VALUES (10, 20, 1, 20, 80, 26, 'app@example.org', 1)"));
    ChannelTopic topic;
    topic.bytes.fill(9);
    // The join needs a stored topic; without this row it fails before the encryption check is
    // reached.
    ASSERT_TRUE(insert_topic_stub(*t, MsgId{10}, topic));
    const auto before = t->sql.query_value<int64_t>("SELECT COUNT(*) FROM msgs").value();
    auto r = run_task(send_realtime_advertisement(*t, MsgId{10}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_TRUE(*r);  // the channel is joined all the same
    EXPECT_EQ(t->sql.query_value<int64_t>("SELECT COUNT(*) FROM msgs").value(), before);
    bool warned = false;
    // The warning proves that the encryption check stopped the sending, which the unchanged row
    // count alone would not show.
    for (const auto& e : t.take_events())
      warned |= e.starts_with("W: ") && e.find("its chat is not encrypted") != std::string::npos;
    EXPECT_TRUE(warned);
    (void)run_task(t->stop_io());
  }
  p2p::set_allow_loopback(false);
}

}  // namespace
}  // namespace avelin
