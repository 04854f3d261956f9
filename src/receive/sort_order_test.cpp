// The order a chat shows one sender's messages in, whatever order the server hands them
// over in.
#include <gtest/gtest.h>

#include "chat/chat_lists.hpp"
#include "mime/builder.hpp"
#include "receive/test_support/receive_fixture.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::plain_mail;

constexpr int64_t kNow = 1800000000;

struct SortOrder : ::testing::Test {
  test_clock::Scope clock{kNow};
  testing::ReceiveAccount alice{"alice@example.test"};
  ChatId chat{};

  // A chat message from Bob with the text `name`, dated `date`.
  Message receive(const std::string& name, int64_t date, bool seen = false) {
    const std::string mail = plain_mail(
        "From: bob@example.net\nTo: alice@example.test\nSubject: s\nMessage-ID: <" + name +
            "@example.net>\nDate: " + *mime::format_date(date) + "\nChat-Version: 1.0\n",
        name);
    Message m = alice.receive_msg(mail, seen);
    chat = m.chat_id;
    return m;
  }
  // The texts of the chat in the order shown.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    auto entries = get_chat_msgs(alice.ctx(), chat, false, false);
    EXPECT_TRUE(entries) << entries.error().to_string();
    for (const auto& e : *entries)
      if (const auto* id = std::get_if<MsgId>(&e))
        out.push_back(Message::load_from_db(alice.ctx(), *id)->text);
    return out;
  }
};

// Dates a little ahead of the receiver's clock, as a sender's smeared times are, all capped
// to the same now: the arrival order must not decide.
TEST_F(SortOrder, ABurstShowsInTheOrderSent) {
  const int arrival[] = {7, 2, 9, 0, 5, 1, 8, 3, 6, 4};
  for (int i : arrival) receive("m" + std::to_string(i), kNow + 20 + i);
  std::vector<std::string> sent;
  for (int i = 0; i < 10; ++i) sent.push_back("m" + std::to_string(i));
  EXPECT_EQ(shown(), sent);
}

// A message the user has seen stays where it was seen: an earlier-sent message arriving
// after it goes below it.
TEST_F(SortOrder, AnEarlierSentMessageNeverGoesAboveASeenOne) {
  receive("later", kNow + 20, true);
  receive("earlier", kNow + 10);
  EXPECT_EQ(shown(), (std::vector<std::string>{"later", "earlier"}));
}

// A Date far in the future sorts at the present, never below the mail that follows it.
TEST_F(SortOrder, AFutureDateNeverSortsBelowLaterMail) {
  Message ahead = receive("ahead", kNow + 3600);
  EXPECT_LE(ahead.timestamp_sort, kNow + 30);  // the receiver's present, at most lent ahead
  test_clock::set(kNow + 300);
  receive("next", kNow + 300);
  EXPECT_EQ(shown(), (std::vector<std::string>{"ahead", "next"}));
}

}  // namespace
}  // namespace avelin
