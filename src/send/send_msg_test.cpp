/*
 * Checks what sending and forwarding refuse, with the exact error texts, and when the donation
 * reminder fires. The fixture's chats are put into the wanted state with plain SQL, the call runs
 * to its end on the fixture's runtime, and its outcome comes back as one string. The texts are
 * part of what is tested, so rewording an error in the code breaks a test here.
 */
#include "send/send_msg.hpp"

#include <gtest/gtest.h>

#include "chat/chat_actions.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "send/forward.hpp"
#include "send/test_support/send_fixture.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::SendFixture;

struct SendMsgTest : SendFixture {
  // Gives "sent" on success and the error text otherwise, so that one comparison catches both an
  // unexpected success and a wrong reason.
  std::string send_error(ChatId chat_id, Message& msg) {
    auto r = run(send_msg(ctx(), chat_id, msg));
    return r ? "sent" : r.error().to_string();
  }
  std::string forward_error(std::vector<MsgId> ids, ChatId chat_id) {
    auto r = run(forward_msgs(ctx(), std::move(ids), chat_id));
    return r ? "sent" : r.error().to_string();
  }
};

TEST_F(SendMsgTest, RefusalsBeforeAnythingIsWritten) {
  // The same row count after the refusal shows that the check comes before the insert.
  const auto before = count("SELECT COUNT(*) FROM msgs");
  Message msg = Message::new_text("hi");
  EXPECT_EQ(send_error(ChatId{3}, msg), "chat_id cannot be a special chat: Chat#Trash");
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs"), before);
  auto member_removed = [] {
    Message m = Message::new_text("removed");
    m.param.set_cmd(SystemMessage::MemberRemovedFromGroup);
    return m;
  };
  struct Case {
    const char* what;
    ChatId chat;
    Message msg;
    std::string reason;  // empty: the check lets it through
  };
  // With blocked=2 the chat counts as a contact request.
  ASSERT_TRUE(ctx().sql.execute("UPDATE chats SET blocked=2 WHERE id=?", {single}));
  std::vector<Case> cases;
  cases.push_back({"contact request", single, Message::new_text("hi"),
                   "contact request chat should be accepted before sending messages"});
  cases.push_back({"read-only channel", in_broadcast, Message::new_text("hi"),
                   "Broadcast channel is read-only"});
  // A remove time one above the add time makes contact 1, the user, a past member.
  ASSERT_TRUE(ctx().sql.execute("UPDATE chats_contacts SET remove_timestamp=add_timestamp+1 "
                                "WHERE chat_id=? AND contact_id=1",
                                {promoted}));
  cases.push_back({"left group", promoted, Message::new_text("hi"), "not a member of the chat"});
  for (auto& c : cases) {
    EXPECT_EQ(send_error(c.chat, c.msg),
              "Cannot send to Chat#" + std::to_string(id_value(c.chat)) + ": " + c.reason)
        << c.what;
  }
  // The member-removed message passes the membership check (and fails later, at the mail).
  Message removed = member_removed();
  // Only the prefix of the check's refusals is looked for, so the later failure may have any other
  // text.
  EXPECT_EQ(send_error(promoted, removed).find("Cannot send to"), std::string::npos);
}

TEST_F(SendMsgTest, QuoteFromAnotherChatIsRefusedInGroups) {
  // The quoted message sits in `single`; the reply names it by in_reply_to and goes to another
  // chat.
  auto q = ctx().sql.insert(
      "INSERT INTO msgs (chat_id, from_id, state, txt, rfc724_mid) VALUES (?, ?, 10, 'x', "
      "'quoted@x')",
      {single, alice});
  ASSERT_TRUE(q && *q);
  Message msg = Message::new_text("reply");
  msg.param.set(Param::Quote, "x");
  msg.in_reply_to = "quoted@x";
  EXPECT_EQ(send_error(unencrypted, msg),
            "Quote of message from Chat#" + std::to_string(id_value(single)) +
                " cannot be sent to Chat#" + std::to_string(id_value(unencrypted)));
}

TEST_F(SendMsgTest, StaleFlagsAreDroppedAndStoredFirst) {
  auto id = ctx().sql.insert(
      "INSERT INTO msgs (chat_id, from_id, state, txt, param, rfc724_mid) VALUES (?, 1, 24, "
      "'x', 'c=1\nu=1', 'old@x')",
      {in_broadcast});
  ASSERT_TRUE(id && *id);
  Message msg = load(static_cast<MsgId>(**id));
  // The channel refuses the message, yet the stored parameters are empty afterwards: the flags are
  // dropped in the row before the refusal.
  EXPECT_NE(send_error(in_broadcast, msg), "sent");
  EXPECT_EQ(load(msg.id).param.to_string(), "");
}

TEST_F(SendMsgTest, DonationReminder) {
  ASSERT_TRUE(ctx().set_config(Config::DonationRequestNextCheck, std::nullopt));
  test_clock::Scope clock(1'000'000);
  for (int i = 0; i < 99; ++i)
    ASSERT_TRUE(ctx().sql.execute(
        "INSERT INTO msgs (chat_id, from_id, state, txt, rfc724_mid) VALUES (?, 1, 26, 'x', ?)",
        {promoted, "d" + std::to_string(i) + "@x"}));
  ASSERT_TRUE(check_donation_reminder(ctx()));
  // 99 rows are one short of the threshold, so only the next look moves, by 30 days: 30 * 86400 =
  // 2592000.
  EXPECT_EQ(ctx().get_config_i64(Config::DonationRequestNextCheck), 1'000'000 + 2592000);
  ASSERT_TRUE(check_donation_reminder(ctx()));  // not due: only read
  // The hundredth row has state 28 where the others have 26; both count.
  ASSERT_TRUE(ctx().sql.execute(
      "INSERT INTO msgs (chat_id, from_id, state, txt, rfc724_mid) VALUES (?, 1, 28, 'x', 'e@x')",
      {promoted}));
  // Exactly the stored time, so a check is due at that moment and not only after it.
  test_clock::set(1'000'000 + 2592000);
  ASSERT_TRUE(check_donation_reminder(ctx()));
  // The largest value puts the next look out of reach, so the request comes once.
  EXPECT_EQ(ctx().get_config_i64(Config::DonationRequestNextCheck),
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(count("SELECT COUNT(*) FROM msgs WHERE from_id=5"), 1);
}

TEST_F(SendMsgTest, ForwardingRefusals) {
  EXPECT_EQ(forward_error({}, promoted), "empty msgs_ids: nothing to forward");
  EXPECT_EQ(forward_error({MsgId{12}}, ChatId{3}), "can not forward to special chat");
  ASSERT_TRUE(ctx().sql.execute("UPDATE chats SET blocked=2 WHERE id=?", {single}));
  EXPECT_EQ(forward_error({MsgId{12}}, single),
            "cannot send to Chat#" + std::to_string(id_value(single)) +
                ": contact request chat should be accepted before sending messages");
  EXPECT_EQ(forward_error({MsgId{99999}}, promoted), "No message Msg#99999");
}

}  // namespace
}  // namespace avelin
