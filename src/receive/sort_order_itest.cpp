// A burst from one sender through the loopback Postfix and Dovecot: Postfix delivers it in
// an order of its own, and the sender's Dates run ahead of the receiver's clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "async/testing.hpp"
#include "chat/chat.hpp"
#include "chat/chat_lists.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "send/send_msg.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using async::testing::eventually;

class Burst : public testing::LoopbackServerTest {
 protected:
  void TearDown() override {
    if (!IsSkipped()) stop({&a, &b});
  }

  // B's chat with A as shown: the index of each text "burst N" and its stored Date.
  struct Shown {
    std::vector<int> index;
    std::vector<int64_t> sent;
  };
  Shown shown_in(ChatId chat) {
    Shown out;
    auto entries = get_chat_msgs(*b, chat, false, false);
    EXPECT_TRUE(entries) << entries.error().to_string();
    if (!entries) return out;
    for (const auto& e : *entries) {
      const auto* id = std::get_if<MsgId>(&e);
      if (!id) continue;
      auto m = Message::load_from_db(*b, *id);
      if (!m || !m->text.starts_with("burst ")) continue;
      out.index.push_back(std::stoi(m->text.substr(6)));
      out.sent.push_back(m->timestamp_sent);
    }
    return out;
  }
  int64_t received_count() {
    auto n = b->sql.query_value<int64_t>(
        "SELECT COUNT(*) FROM msgs WHERE txt LIKE 'burst %' AND from_id>9 AND chat_id>9", {});
    return n && *n ? **n : 0;
  }

  // Sends `n` texts from A to B back to back and checks the order B shows them in.
  void burst(int n) {
    configure(a, fresh_user("ba"));
    configure(b, fresh_user("bb"));
    // Mail already in the inbox at its first look counts as old and is not fetched.
    ASSERT_TRUE(eventually([&] {
      return testing::has_event_ending(
          b.take_events(), "IDLE entering wait-on-remote state in folder \"INBOX\".");
    }, std::chrono::seconds(60)));
    auto contact = Contact::create_ex(*a, false, "", b->get_configured_addr().value_or(""));
    ASSERT_TRUE(contact) << contact.error().to_string();
    auto chat = create_chat_for_contact(*a, *contact);
    ASSERT_TRUE(chat) << chat.error().to_string();
    // Each message's time is the clock when it was sent, or one after the one before when
    // that is later: ahead of the clock only as far as strictly increasing times take.
    int64_t previous = a->smeared_timestamp().current() - 1;
    for (int i = 0; i < n; ++i) {
      Message m = Message::new_text("burst " + std::to_string(i));
      const int64_t before = unix_time_now();
      auto id = async::block_on(rt, send_msg(*a, *chat, m));
      const int64_t after = unix_time_now();
      ASSERT_TRUE(id) << id.error().to_string();
      EXPECT_GT(m.timestamp_sort, previous) << "message " << i;
      EXPECT_LE(m.timestamp_sort, std::max(after, previous + 1)) << "message " << i;
      EXPECT_GE(m.timestamp_sort, before) << "message " << i;
      previous = m.timestamp_sort;
    }
    ASSERT_TRUE(eventually([&] { return received_count() >= n; }, std::chrono::minutes(5)));
    auto b_chat = b->sql.query_value<ChatId>(
        "SELECT chat_id FROM msgs WHERE txt='burst 0' AND from_id>9 AND chat_id>9", {});
    ASSERT_TRUE(b_chat && *b_chat);
    const Shown s = shown_in(**b_chat);
    ASSERT_EQ(s.index.size(), static_cast<size_t>(n));
    EXPECT_EQ(std::set<int>(s.index.begin(), s.index.end()).size(), static_cast<size_t>(n));
    EXPECT_TRUE(std::is_sorted(s.sent.begin(), s.sent.end()));
    size_t swapped = 0;
    for (size_t i = 1; i < s.index.size(); ++i)
      if (s.index[i - 1] > s.index[i]) ++swapped;
    // The order they were stored in, which the chat would show without regard to the Dates.
    std::vector<int> arrival;
    auto rows = b->sql.query_list(
        "SELECT txt FROM msgs WHERE txt LIKE 'burst %' AND from_id>9 ORDER BY id", {},
        [](const Row& r) { return r.get<std::string>(0); });
    ASSERT_TRUE(rows) << rows.error().to_string();
    for (const auto& text : *rows) arrival.push_back(std::stoi(text.substr(6)));
    size_t swapped_on_arrival = 0;
    for (size_t i = 1; i < arrival.size(); ++i)
      if (arrival[i - 1] > arrival[i]) ++swapped_on_arrival;
    distinct_dates = std::set<int64_t>(s.sent.begin(), s.sent.end()).size();
    in_order = std::is_sorted(s.index.begin(), s.index.end());
    std::cout << n << " messages with " << distinct_dates << " distinct Dates: " << swapped
              << " swapped neighbours (" << swapped_on_arrival
              << " as delivered)\n";
  }

  testing::TestContext a, b;
  size_t distinct_dates = 0;
  bool in_order = false;
};

// Sent back to back, a burst shows in the order sent, although Postfix delivers it in an
// order of its own and every Date is ahead of the receiver's clock.
TEST_F(Burst, TenMessagesShowInTheOrderSent) {
  burst(10);
  EXPECT_EQ(distinct_dates, 10u);
  EXPECT_TRUE(in_order);
}

// Two hundred back to back run the sender's times far ahead of its clock; they still never
// repeat, and the receiver shows the burst in the order sent whatever order Postfix
// delivers it in.
TEST_F(Burst, TwoHundredMessagesShowInTheOrderSent) {
  burst(200);
  EXPECT_EQ(distinct_dates, 200u);
  EXPECT_TRUE(in_order);
}

}  // namespace
}  // namespace avelin
