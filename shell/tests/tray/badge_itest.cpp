// The unread badge over two accounts on the loopback Dovecot and Postfix: each writes to the
// other, and what the tray counts leaves out every account whose "is_muted" is "1".
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "dispatch/mail_api_fixture.hpp"
#include "state/tray_manager.hpp"

namespace avelin::shell {
namespace {

namespace json = boost::json;

class TrayBadge : public avelin::testing::MailApiTest {
 protected:
  uint64_t badge_count() {
    auto n = async::block_on(rt, unread_badge_count(*api));
    EXPECT_TRUE(n) << n.error().to_string();
    return n ? *n : ~uint64_t(0);
  }
  // Every fresh message of the account (its device messages among them), and those of one chat.
  uint64_t fresh(const std::string& account) { return ok("get_fresh_msgs", "[" + account + "]").as_array().size(); }
  int64_t fresh_in(const std::string& account, const std::string& chat) {
    return ok("get_fresh_msg_cnt", "[" + account + ", " + chat + "]").to_number<int64_t>();
  }
  // The account's chat with the address, accepted: mail from it is fresh there, not a request.
  std::string chat_with(const std::string& account, const std::string& addr) {
    json::value contact = ok("create_contact", "[" + account + ", " + quoted(addr) + ", null]");
    return json::serialize(ok("create_chat_by_contact_id", "[" + account + ", " + json::serialize(contact) + "]"));
  }
  void send(const std::string& account, const std::string& chat, const std::string& text) {
    ok("send_msg", "[" + account + ", " + chat + R"(, {"text": )" + quoted(text) + "}]");
  }
  void mute(const std::string& account, std::optional<std::string> value) {
    ok("set_config", "[" + account + R"(, "is_muted", )" + (value ? quoted(*value) : "null") + "]");
  }
};

TEST_F(TrayBadge, MutedAccountsNeverCount) {
  const auto ann = fresh_user("badge-ann"), ben = fresh_user("badge-ben");
  const std::string a = connected_account(ann), b = connected_account(ben);
  const std::string a_to_b = chat_with(a, ben.address), b_to_a = chat_with(b, ann.address);
  send(a, a_to_b, "one");
  send(a, a_to_b, "two");
  send(b, b_to_a, "three");
  wait_for([&] { return fresh_in(b, b_to_a) == 2 && fresh_in(a, a_to_b) == 1; });

  struct Row {
    std::optional<std::string> a_muted, b_muted;
    bool a_counts, b_counts;
  } rows[] = {
      {std::nullopt, std::nullopt, true, true},
      {"1", std::nullopt, false, true},
      {std::nullopt, "1", true, false},
      {"1", "1", false, false},
      {"0", "1", true, false},  // only "1" mutes
      {"0", "0", true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a_muted.value_or("-")) + " " + r.b_muted.value_or("-"));
    mute(a, r.a_muted);
    mute(b, r.b_muted);
    const uint64_t want = (r.a_counts ? fresh(a) : 0) + (r.b_counts ? fresh(b) : 0);
    const uint64_t n = badge_count();
    EXPECT_EQ(n, want);
    EXPECT_EQ(tray_icon_name(n), want ? "avelin-unread" : "avelin");
  }

  // Mail that arrives while its account is muted stays out too; with both muted nothing counts.
  mute(a, "1");
  mute(b, "1");
  send(a, a_to_b, "four");
  wait_for([&] { return fresh_in(b, b_to_a) == 3; });
  EXPECT_EQ(badge_count(), 0u);
  EXPECT_EQ(tray_icon_name(badge_count()), "avelin");
  mute(b, std::nullopt);
  EXPECT_EQ(badge_count(), fresh(b));
  EXPECT_GE(fresh(b), 3u);
}

}  // namespace
}  // namespace avelin::shell
