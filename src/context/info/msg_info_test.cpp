/*
 * Compares the information text with exact strings, first for an incoming message that fills
 * nearly every optional line, then for outgoing, info and missing messages where lines drop out.
 * Rows come from MsgFixture and are adjusted by SQL; its messages have the sort time 1000, which
 * shows wherever a specific time is 0.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "context/context.hpp"
#include "context/info/msg_info.hpp"
#include "message/message.hpp"
#include "message/message_test_util.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::MsgFixture;

TEST(MsgInfo, IncomingMessage) {
  MsgFixture f;
  f.exec(
      "INSERT INTO transports (id, addr, entered_param, configured_param, add_timestamp) "
      "VALUES (1, 'me@example.org', '{}', '{}', 0)");
  // Without a name, Carol is shown by her bare address.
  f.exec("INSERT INTO contacts (id, name, addr) VALUES (11, '', 'carol@example.com')");
  MsgId id = f.add_msg("in@x", ContactId{10}, MessageState::InSeen,
                       "c=1\nw=800\nh=0\nd=1500\nf=$BLOBDIR/a.png");
  // The sent time 100 is used as it is, while the receive time 0 falls back to 1000.
  f.exec(
      "UPDATE msgs SET type=20, timestamp_sent=100, timestamp_rcvd=0, ephemeral_timer=60, "
      "error='oops', location_id=4, hop_info='Hop: relay' WHERE id=?",
      {id});
  // Contact 99 has no row, so its receipt must keep the time and end in an empty name.
  f.exec(
      "INSERT INTO msgs_mdns (msg_id, contact_id, timestamp_sent) VALUES (?, 11, 200), (?, 99, "
      "300)",
      {id, id});
  // The second row holds two emoji parted by a space, which count separately: thumbs-up 2, heart
  // 1.
  f.exec(
      "INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?, 10, '👍'), (?, 11, '👍 "
      "❤️')",
      {id, id});
  // Only transport 1 has a row in `transports`, so the copy at transport 2 gives no Server-URL
  // line.
  f.exec(
      "INSERT INTO imap (transport_id, rfc724_mid, folder, uid, uidvalidity, target) VALUES "
      "(1, 'in@x', 'INBOX', 7, 1, 'INBOX'), (2, 'in@x', 'INBOX', 9, 1, 'INBOX')");
  // The temporary stream closes at the end of this statement, so all 5 bytes are on disk before
  // the report reads the size.
  std::ofstream(f.t->get_blobdir() / "a.png", std::ios::binary) << "12345";

  auto info = get_msg_info(*f.t, id);
  ASSERT_TRUE(info) << info.error().to_string();
  // The times are formatted by the function the report uses, so the comparison does not depend on
  // their format.
  std::string expected = "Sent: " + timestamp_to_str(100) +
                         " by Alice (alice@example.org)\n"
                         "Received: " +
                         timestamp_to_str(1000) +
                         "\n"
                         "Ephemeral timer: 60\n"
                         "Read: " +
                         timestamp_to_str(200) +
                         " by carol@example.com\n"
                         "Read: " +
                         timestamp_to_str(300) +
                         " by \n"
                         "State: Seen, Location sent, Encrypted\n"
                         "Reactions: 👍2 ❤️1\n"
                         "Error: oops\n"
                         "\nFile: " +
                         (f.t->get_blobdir() / "a.png").string() +
                         ", name: a.png, 5 bytes\n"
                         "Type: Image\n"
                         "Mimetype: image/png\n"
                         "Dimension: 800 x 0\n"
                         "Duration: 1500 ms\n"
                         "\nMessage-ID: in@x\n"
                         "Server-URL: <me@example.org/INBOX/;UID=7>\n\nHop: relay";
  EXPECT_EQ(*info, expected);
}

TEST(MsgInfo, OutgoingInfoAndBareMessages) {
  MsgFixture f;
  // The empty Message-ID drops that line and the URLs, and the own contact as sender drops
  // "Received".
  MsgId out = f.add_msg("", ContactId{1}, MessageState::OutDelivered, "O=Bot name");
  f.exec("UPDATE msgs SET timestamp_sent=0 WHERE id=?", {out});
  // The own contact's address is the configured one, not its row's.
  ASSERT_TRUE(f.t->set_config(Config::ConfiguredAddr, "me@example.org"));
  EXPECT_EQ(*get_msg_info(*f.t, out), "Sent: " + timestamp_to_str(1000) +
                                          " by ~Bot name (me@example.org)\n"
                                          "State: Delivered\n\n\nNo Hop Info");
  MsgId info = f.add_msg("i@x", ContactId{2}, MessageState::InSeen);
  f.exec("UPDATE msgs SET ephemeral_timestamp=5000 WHERE id=?", {info});
  auto text = *get_msg_info(*f.t, info);
  // The text must end right after the last time line: state and hop info do not follow for the
  // info contact.
  EXPECT_TRUE(text.ends_with("Expires: " + timestamp_to_str(5000) + "\n")) << text;
  EXPECT_EQ(text.find("State:"), std::string::npos);
  // The error of loading the message comes through unchanged.
  EXPECT_EQ(get_msg_info(*f.t, MsgId(999)).error().to_string(), "Message Msg#999 does not exist");
}

}  // namespace
}  // namespace avelin
