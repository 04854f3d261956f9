// The order a chat shows one sender's messages in, whatever order the server hands them
// over in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "chat/chat_info.hpp"
#include "chat/chat_lists.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "mimeparser/text/known_headers.hpp"
#include "receive/sort_order.hpp"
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

// The place among the sender's messages as it was found with one query for the earlier
// messages and one for the later ones, kept to hold the single statement to the same
// answers and the same moved rows.
Result<int64_t> sort_with_two_queries(Context& ctx, ChatId chat_id, ContactId from_id,
                                      int64_t sent, bool incoming, int64_t sort) {
  if (!incoming || chat_id_is_special(chat_id)) return sort;
  const auto fresh = static_cast<int64_t>(MessageState::InFresh);
  const int64_t since = sort - 2 * kDateLeadLimit;
  AV_TRY(auto earlier, ctx.sql.query_value<int64_t>(
                           "SELECT timestamp FROM msgs WHERE chat_id=? AND timestamp>=? AND "
                           "hidden=0 AND from_id=? AND timestamp_sent<=? "
                           "ORDER BY timestamp DESC LIMIT 1",
                           {chat_id, since, from_id, sent}));
  const int64_t after_earlier = earlier ? std::max(sort, *earlier) : sort;
  AV_TRY(auto later, ctx.sql.query_value<int64_t>(
                         "SELECT MIN(timestamp) FROM msgs WHERE chat_id=? AND timestamp>=? AND "
                         "hidden=0 AND from_id=? AND state=? AND timestamp_sent>? "
                         "HAVING COUNT(*) > 0",
                         {chat_id, since, from_id, fresh, sent}));
  if (!later || after_earlier < *later) return after_earlier;
  if (earlier && *earlier > *later) return after_earlier;
  const bool make_room = earlier && *earlier == *later;
  const int64_t place = make_room ? *later : *later - 1;
  AV_TRY(bool passes_seen, ctx.sql.exists("SELECT COUNT(*) FROM msgs WHERE chat_id=? AND "
                                          "timestamp>? AND hidden=0 AND state>?",
                                          {chat_id, place, fresh}));
  if (passes_seen) return after_earlier;
  if (make_room)
    AV_CHECK(ctx.sql.execute("UPDATE msgs SET timestamp=timestamp+1 WHERE chat_id=? AND "
                             "timestamp>=? AND hidden=0 AND from_id=? AND state=? AND "
                             "timestamp_sent>?",
                             {chat_id, *later, from_id, fresh, sent}));
  return place;
}

// Crafted chats, each stored twice: the two forms must give the same sort time and leave
// the same rows. The rows mix the sender's messages sent before, at and after the new one,
// fresh, noticed, seen and hidden, with own messages, info messages and another sender's,
// some before the window the sender's earlier messages are looked for in; the new message
// comes in and (which changes nothing) goes out. Two more copies hold the chat's place
// for a received message and the sender's places read together to the two read apart.
TEST(SortOrderForms, OneStatementPlacesAsTheTwoQueriesDid) {
  test_clock::Scope clock{kNow};
  testing::ReceiveAccount alice{"alice@example.test"};
  Context& ctx = alice.ctx();
  constexpr ContactId kSender{11};
  const ContactId kFrom[] = {kSender, kSender, kSender, ContactId{12}, contact_id::SELF,
                             contact_id::INFO};
  const MessageState kState[] = {MessageState::InFresh, MessageState::InFresh,
                                 MessageState::InNoticed, MessageState::InSeen,
                                 MessageState::OutDelivered};
  const int64_t window = 2 * kDateLeadLimit;
  std::mt19937 pick(20231114);
  auto any = [&](uint32_t n) { return static_cast<int64_t>(pick() % n); };
  struct Row {
    ContactId from;
    int64_t timestamp, sent;
    MessageState state;
    bool hidden;
  };
  auto rows_of = [&](ChatId chat) {
    auto got = ctx.sql.query_list(
        "SELECT id, timestamp FROM msgs WHERE chat_id=? ORDER BY id", {chat},
        [](const avelin::Row& r) -> Result<int64_t> { return r.get<int64_t>(1); });
    EXPECT_TRUE(got) << got.error().to_string();
    return got.value_or(std::vector<int64_t>{});
  };
  int placed_before_later = 0, made_room = 0, kept_after_seen = 0, raised_by_chat = 0;
  for (int c = 0; c < 1000; ++c) {
    const int64_t sort = kNow + any(4);
    const int64_t sent = kNow - 2 + any(6);
    const bool incoming = any(8) != 0;
    // Half the chats hold only the sender's fresh messages, where the new one most often
    // has to find its place between them.
    const bool mixed = any(2) == 0;
    std::vector<Row> rows;
    for (int64_t n = any(6); n > 0; --n) {
      const int64_t at = any(10) == 0 ? sort - window - 1 - any(2) : sort - 2 + any(7);
      if (mixed)
        rows.push_back({kFrom[any(6)], at, sent - 2 + any(5), kState[any(5)], any(6) == 0});
      else
        rows.push_back({kSender, at, sent - 2 + any(5), MessageState::InFresh, any(12) == 0});
    }
    const ChatId two{static_cast<uint32_t>(1000 + 4 * c)}, one{static_cast<uint32_t>(1001 + 4 * c)};
    const ChatId apart{static_cast<uint32_t>(1002 + 4 * c)},
        together{static_cast<uint32_t>(1003 + 4 * c)};
    for (ChatId chat : {two, one, apart, together})
      for (size_t i = 0; i < rows.size(); ++i)
        ASSERT_TRUE(ctx.sql.execute(
            "INSERT INTO msgs (rfc724_mid, chat_id, from_id, timestamp, timestamp_sent, state, "
            "hidden) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {"c" + std::to_string(c) + "r" + std::to_string(i) + "@" +
                 std::to_string(id_value(chat)),
             chat, rows[i].from, rows[i].timestamp, rows[i].sent,
             static_cast<int64_t>(rows[i].state), rows[i].hidden}));
    const auto before = rows_of(one);
    auto old_place = sort_with_two_queries(ctx, two, kSender, sent, incoming, sort);
    auto new_place = sort_before_later_sent(ctx, one, kSender, sent, incoming, sort);
    ASSERT_TRUE(old_place && new_place);
    EXPECT_EQ(*new_place, *old_place) << "case " << c;
    const auto after = rows_of(one);
    EXPECT_EQ(after, rows_of(two)) << "case " << c;
    if (*new_place < sort) ++placed_before_later;
    if (after != before) ++made_room;
    if (incoming && *new_place == sort &&
        std::ranges::any_of(rows, [&](const Row& r) {
          return r.from == kSender && r.state == MessageState::InFresh && !r.hidden &&
                 r.sent > sent && r.timestamp <= sort && r.timestamp >= sort - window;
        }))
      ++kept_after_seen;

    auto chat_place = calc_sort_timestamp(ctx, sent, apart, false, true, incoming);
    ASSERT_TRUE(chat_place);
    if (*chat_place > std::min(sent, ctx.smeared_timestamp().current())) ++raised_by_chat;
    auto read_apart = sort_before_later_sent(ctx, apart, kSender, sent, incoming, *chat_place);
    auto read_together = received_sort_timestamp(ctx, together, kSender, sent, incoming);
    ASSERT_TRUE(read_apart && read_together);
    EXPECT_EQ(*read_together, *read_apart) << "case " << c;
    EXPECT_EQ(rows_of(together), rows_of(apart)) << "case " << c;
  }
  // The table reaches each way out: before the later messages, with them moved on, and
  // staying put with later fresh messages at or above the place.
  EXPECT_GT(placed_before_later, 20) << placed_before_later;
  EXPECT_GT(made_room, 20) << made_room;
  EXPECT_GT(kept_after_seen, 20) << kept_after_seen;
  EXPECT_GT(raised_by_chat, 20) << raised_by_chat;
}

}  // namespace
}  // namespace avelin
