// What received messages change besides their own rows: reactions, the chat's
// disappearing-message timer, positions sent along or streamed, and the sender's status and
// last-seen time.
#include <gtest/gtest.h>

#include "chat/chat_info.hpp"
#include "context/context.hpp"
#include "receive/stored_changes.hpp"
#include "mime/builder.hpp"
#include "receive/test_support/receive_fixture.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::crlf;
using testing::plain_mail;

struct Effects : ::testing::Test {
  testing::ReceiveAccount alice{"alice@example.test"};
  Message first;
  void SetUp() override {
    first = alice.receive_msg(plain_mail("From: bob@example.net\nTo: alice@example.test\n"
                                         "Subject: s\nMessage-ID: <b1@example.net>\n"
                                         "Chat-Version: 1.0\n",
                                         "first words"));
    // Accepted, so that later mails of the sender are no contact requests.
    ASSERT_TRUE(alice.ctx().sql.execute("UPDATE chats SET blocked=0 WHERE id=?", {first.chat_id}));
  }
  std::string head(std::string_view mid, std::string_view extra) {
    return "From: bob@example.net\nTo: alice@example.test\nSubject: s\nMessage-ID: <" +
           std::string(mid) + ">\nChat-Version: 1.0\n" + std::string(extra);
  }
};

TEST_F(Effects, ReactionReplacesTheSendersEarlierOne) {
  auto react = [&](std::string_view mid, std::string_view text) {
    return crlf(head(mid, "In-Reply-To: <b1@example.net>\n") +
                "Content-Type: text/plain; charset=utf-8\nContent-Disposition: reaction\n\n" +
                std::string(text) + "\n");
  };
  auto r = alice.receive(react("r1@example.net", "\U0001F44D  \U0001F44D \u2764\uFE0F"));
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->hidden);
  auto stored = [&] {
    return alice.ctx().sql.query_value<std::string>(
        "SELECT reaction FROM reactions WHERE msg_id=?", {first.id});
  };
  EXPECT_EQ(*stored(), "\u2764\uFE0F \U0001F44D");
  ASSERT_TRUE(alice.receive(react("r2@example.net", "")));
  EXPECT_FALSE(*stored());
  EXPECT_EQ(normalize_reaction("\U0001F600\n-- \nsignature"), "\U0001F600");
}

TEST_F(Effects, TimerOfTheChatFollowsTheSender) {
  Message m = alice.receive_msg(plain_mail(head("t1@example.net", "Ephemeral-Timer: 60\n"), "soon gone"));
  auto timer = ephemeral_timer_load_for_chat(alice.ctx(), m.chat_id);
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->duration, 60u);
  EXPECT_EQ(m.ephemeral_timer.duration, 60u);
  EXPECT_EQ(m.ephemeral_timestamp, 0);  // fresh rows start when seen
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE chat_id=? AND param LIKE '%S=10%'",
                        {m.chat_id}),
            1u);
  // The same timer again finds the chat holding it: no second change (which would add
  // another info message), and the message keeps it.
  Message again = alice.receive_msg(plain_mail(head("t2@example.net", "Ephemeral-Timer: 60\n"), "also"));
  EXPECT_EQ(again.ephemeral_timer.duration, 60u);
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE chat_id=? AND param LIKE '%S=10%'",
                        {m.chat_id}),
            1u);
}

TEST_F(Effects, PositionSentAlongIsStored) {
  std::string kml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
      "\n<Document>\n<Placemark><Timestamp><when>2020-01-02T03:04:05Z</when></Timestamp><Point>"
      "<coordinates>13.4,52.5</coordinates></Point></Placemark></Document>\n</kml>\n";
  Message m = alice.receive_msg(crlf(
      head("l1@example.net", "") +
      "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nhere\n"
      "--b\nContent-Type: application/vnd.google-earth.kml+xml\n"
      "Content-Disposition: attachment; filename=\"message.kml\"\n\n" + kml + "--b--\n"));
  EXPECT_NE(m.location_id, 0u);
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM locations WHERE independent=1 AND from_id=?",
                        {m.from_id}),
            1u);
}

// Every mail of a stream carries the sender's newest point again: it is stored once.
TEST_F(Effects, AStreamPointSentAgainIsStoredOnce) {
  const std::string kml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">"
      "\n<Document addr=\"bob@example.net\">\n<Placemark><Timestamp><when>2020-01-02T03:04:05Z"
      "</when></Timestamp><Point><coordinates>13.4,52.5</coordinates></Point></Placemark>"
      "</Document>\n</kml>\n";
  for (const char* mid : {"s1@example.net", "s2@example.net"}) {
    alice.receive_msg(crlf(
        head(mid, "") +
        "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\nhi\n"
        "--b\nContent-Type: application/vnd.google-earth.kml+xml\n"
        "Content-Disposition: attachment; filename=\"location.kml\"\n\n" + kml + "--b--\n"));
  }
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM locations WHERE independent=0 AND from_id=?",
                        {first.from_id}),
            1u);
}

// The sender's status is the footer of its latest-sent mail (an earlier-sent one arriving
// later changes nothing, one sent at the same time does), also along a profile image; its
// last-seen time only moves forward; it is a bot as its latest mail arrived says.
TEST(SenderEffects, StatusLastSeenAndBotFlagFollowTheSendersMails) {
  constexpr int64_t kT = 1700000000;
  test_clock::Scope clock{kT + 1000};
  testing::ReceiveAccount alice{"alice@example.test"};
  struct Step {
    int64_t date;
    std::string extra, body, status;
    int64_t last_seen;
    bool bot;
  };
  const Step steps[] = {
      {kT + 100, "", "hi\n-- \nat work", "at work", kT + 100, false},
      {kT + 50, "Auto-Submitted: auto-generated\n", "older\n-- \non holiday", "at work",
       kT + 100, true},
      {kT + 100, "", "same time\n-- \nback", "back", kT + 100, false},
      {kT + 200, "Chat-User-Avatar: 0\n", "no image\n-- \nimage gone", "image gone", kT + 200,
       false},
      {kT + 250, "Chat-User-Avatar: 0\nAuto-Submitted: auto-generated\n", "image again", "",
       kT + 250, true},
      {kT + 300, "", "no footer", "", kT + 300, false},
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.body);
    const std::string mid = "st" + std::to_string(++n) + "@example.net";
    Message m = alice.receive_msg(plain_mail(
        "From: bob@example.net\nTo: alice@example.test\nSubject: s\nMessage-ID: <" + mid +
            ">\nChat-Version: 1.0\nDate: " + *mime::format_date(step.date) + "\n" + step.extra,
        step.body));
    auto row = alice.ctx().sql.query_row(
        "SELECT ifnull(status,''), last_seen, is_bot FROM contacts WHERE id=?", {m.from_id},
        [](const Row& r) -> Result<std::tuple<std::string, int64_t, bool>> {
          AV_TRY(auto status, r.get<std::string>(0));
          AV_TRY(auto seen, r.get<int64_t>(1));
          AV_TRY(auto bot, r.get<bool>(2));
          return std::tuple{status, seen, bot};
        });
    ASSERT_TRUE(row) << row.error().to_string();
    EXPECT_EQ(*row, std::tuple(step.status, step.last_seen, step.bot));
  }
}

}  // namespace
}  // namespace avelin
