// The reply from a notification over two accounts on the loopback Dovecot and Postfix: it
// quotes the message, goes into the chat that message is in, and reaches the other side.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/shell_facade.hpp"
#include "dispatch/mail_api_fixture.hpp"

namespace avelin::shell {
namespace {

namespace json = boost::json;

class NotificationReply : public avelin::testing::MailApiTest {
 protected:
  Result<void> reply(uint32_t account, uint32_t msg, std::string text) {
    return async::block_on(rt, api::shell_facade::reply_to_message(*api, account, msg, std::move(text)));
  }
  // The account's chat with the address, accepted.
  std::string reply_chat_with(const std::string& account, const std::string& addr) {
    json::value contact = ok("create_contact", "[" + account + ", " + quoted(addr) + ", null]");
    return json::serialize(ok("create_chat_by_contact_id", "[" + account + ", " + json::serialize(contact) + "]"));
  }
  // The fresh message of the account with the text, or 0.
  uint32_t fresh_with_text(const std::string& account, const std::string& text) {
    const json::value fresh = ok("get_fresh_msgs", "[" + account + "]");
    for (const auto& id : fresh.as_array()) {
      json::value m = ok("get_message", "[" + account + ", " + json::serialize(id) + "]");
      if (m.at("text") == text.c_str()) return uint32_t(id.to_number<int64_t>());
    }
    return 0;
  }
  json::object message(const std::string& account, uint32_t id) {
    return ok("get_message", "[" + account + ", " + std::to_string(id) + "]").as_object();
  }
};

TEST_F(NotificationReply, QuotesTheMessageInItsChatAndArrives) {
  const auto ann = fresh_user("reply-ann"), ben = fresh_user("reply-ben");
  const std::string a = connected_account(ann), b = connected_account(ben);
  const std::string a_to_b = reply_chat_with(a, ben.address);
  reply_chat_with(b, ann.address);
  ok("send_msg", "[" + a + ", " + a_to_b + R"(, {"text": "where are you?"})" + "]");
  uint32_t asked = 0;
  wait_for([&] { return (asked = fresh_with_text(b, "where are you?")) != 0; });
  const json::value chat = message(b, asked).at("chatId");

  ASSERT_TRUE(reply(uint32_t(std::stoul(b)), asked, "at home"));
  // The reply is the chat's newest message, quoting the question.
  json::array ids = ok("get_message_ids", "[" + b + ", " + json::serialize(chat) + ", false, false]").as_array();
  ASSERT_FALSE(ids.empty());
  json::object sent = message(b, uint32_t(ids.back().to_number<int64_t>()));
  EXPECT_EQ(sent.at("text"), "at home");
  ASSERT_TRUE(sent.at("quote").is_object());
  EXPECT_EQ(sent.at("quote").at("messageId").to_number<int64_t>(), int64_t(asked));
  // Ann receives it with the quote of her question.
  uint32_t answer = 0;
  wait_for([&] { return (answer = fresh_with_text(a, "at home")) != 0; });
  json::object got = message(a, answer);
  EXPECT_EQ(got.at("chatId").to_number<int64_t>(), std::stoll(a_to_b));
  EXPECT_EQ(got.at("quote").at("text"), "where are you?");
}

TEST_F(NotificationReply, FailsForAMissingAccountOrMessage) {
  const auto cid = fresh_user("reply-cid");
  const std::string c = connected_account(cid);
  auto no_account = reply(9999, 1, "hello");
  ASSERT_FALSE(no_account);
  EXPECT_EQ(no_account.error().to_string(), "account not found");
  EXPECT_FALSE(reply(uint32_t(std::stoul(c)), 999'999, "hello"));
}

}  // namespace
}  // namespace avelin::shell
