// Group state from member timestamps and rename times: two devices that apply the same
// group mails in different orders end equal, and replays change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "receive/group_changes.hpp"
#include "receive/test_support/receive_fixture.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::crlf;
using testing::ReceiveAccount;

// A participant with its own key pair, so that mails can carry fingerprints matching the address.
struct Member {
  std::string addr;
  KeyPair key;
};

// What one group mail states, for render() to turn into headers. The pointers refer to members of
// the fixture, which outlive the mail.
struct GroupMail {
  std::string mid;
  std::vector<std::pair<const Member*, int64_t>> to;    // recipients and their add times
  std::vector<std::pair<const Member*, int64_t>> past;  // past members and their removal times
  std::string name;
  std::optional<std::string> renamed_from;
  // 0 leaves the header out, and then the mail is no statement about the name unless
  // `renamed_from` is set.
  int64_t name_ts = 0;
  std::string extra = "";  // further inner headers
};

// Two devices of one account, Carol's, receive mails signed by Bob. Carol's key is taken from
// `device1`, so that field has to be declared before `carol`.
struct Convergence : ::testing::Test {
  Member bob{"bob@example.net", testing::new_keypair("bob@example.net")};
  ReceiveAccount device1{"carol@example.test"};
  ReceiveAccount device2{"carol@example.test"};
  Member carol{"carol@example.test", device1.key};
  Member dave{"dave@example.net", testing::new_keypair("dave@example.net")};
  Member erin{"erin@example.net", testing::new_keypair("erin@example.net")};
  Member frank{"frank@example.net", testing::new_keypair("frank@example.net")};
  // An hour back, so that offsets such as t0 + 400 still lie in the past and are not cut by the
  // limit on future times.
  int64_t t0 = unix_time_now() - 3600;

  void SetUp() override {
    // The second device holds the same key as the first, and only that one.
    ASSERT_TRUE(device2.ctx().sql.execute("DELETE FROM config WHERE keyname='key_id'"));
    ASSERT_TRUE(device2.ctx().sql.execute("DELETE FROM keypairs"));
    auto saved = save_self_keypair(device2.ctx(), device1.key);
    ASSERT_TRUE(saved) << saved.error().to_string();
  }

  // Builds an encrypted mail from Bob to Carol, with the group headers in the protected inner
  // part. `mid_suffix` gives a replay its own Message-ID.
  std::string render(const GroupMail& g, std::string_view mid_suffix = "") {
    auto join = [](const auto& list, auto f) {
      std::string out;
      for (const auto& e : list) out += (out.empty() ? "" : " ") + f(e);
      return out;
    };
    auto addrs = [&](const auto& list) {
      std::string out;
      for (const auto& [m, ts] : list) out += (out.empty() ? "" : ", ") + m->addr;
      return out;
    };
    std::string to = addrs(g.to);
    // Recipients come first and past members after them, the order update_member_timestamps
    // expects. The second mail of the order test yields t0, t0 and t0 + 200. The fingerprints
    // below use the same order.
    std::string stamps = join(g.to, [](const auto& e) { return std::to_string(e.second); });
    if (!g.past.empty())
      stamps += " " + join(g.past, [](const auto& e) { return std::to_string(e.second); });
    std::string fprs = join(g.to, [](const auto& e) { return key_fingerprint(e.first->key.public_key).hex(); });
    if (!g.past.empty())
      fprs += " " + join(g.past, [](const auto& e) { return key_fingerprint(e.first->key.public_key).hex(); });
    std::string mid = g.mid + std::string(mid_suffix);
    std::string outer = "From: bob@example.net\nTo: " + to + "\nSubject: [...]\nMessage-ID: <" +
                        mid + ">\nChat-Version: 1.0\nAutocrypt: " +
                        testing::autocrypt_value(bob.addr, bob.key.public_key) + "\n";
    std::string inner = "Content-Type: text/plain; charset=utf-8; protected-headers=v1\n"
                        "From: bob@example.net\nTo: " + to + "\nSubject: group\nMessage-ID: <" +
                        mid + ">\nChat-Version: 1.0\nChat-Group-ID: convergence01\n"
                        "Chat-Group-Name: " + g.name + "\nChat-Group-Member-Timestamps: " +
                        stamps + "\nChat-Group-Member-Fpr: " + fprs + "\n";
    if (!g.past.empty()) inner += "Chat-Group-Past-Members: " + addrs(g.past) + "\n";
    if (g.renamed_from) inner += "Chat-Group-Name-Changed: " + *g.renamed_from + "\n";
    if (g.name_ts) inner += "Chat-Group-Name-Timestamp: " + std::to_string(g.name_ts) + "\n";
    // Further headers must end with a newline of their own; the one added here is then the blank
    // line before the body.
    inner += g.extra + "\nhello group\n";
    return testing::pgp_mime(outer, crlf(inner), {carol.key.public_key}, &bob.key.secret);
  }

  // Members are compared by address, because contact ids are local to each device's database.
  struct State {
    std::set<std::string> members;
    std::string name;
    friend bool operator==(const State&, const State&) = default;
  };
  State state(ReceiveAccount& d) {
    // A missing group fails the test and yields an empty state, so the code below need not check
    // again.
    auto chat = get_chat_id_by_grpid(d.ctx(), "convergence01");
    EXPECT_TRUE(chat && *chat);
    if (!chat || !*chat) return {};
    State s;
    s.name = Chat::load_from_db(d.ctx(), (*chat)->id)->name;
    auto members = get_chat_contacts(d.ctx(), (*chat)->id);
    EXPECT_TRUE(members);
    // This account is stored under a special id, so its address is put in by hand.
    for (ContactId id : members.value_or(std::vector<ContactId>{}))
      s.members.insert(id == contact_id::SELF ? carol.addr : Contact::get_by_id(d.ctx(), id)->addr);
    return s;
  }
};

TEST_F(Convergence, OrderOfArrivalDoesNotMatter) {
  std::vector<GroupMail> mails = {
      {"g1@example.net", {{&carol, t0}, {&dave, t0}, {&erin, t0}}, {}, "Alpha", std::nullopt, 0},
      {"g2@example.net", {{&carol, t0}, {&dave, t0}}, {{&erin, t0 + 200}}, "Beta", "Alpha", t0 + 200},
      {"g3@example.net", {{&carol, t0}, {&dave, t0}, {&frank, t0 + 300}}, {{&erin, t0 + 200}},
       "Beta", std::nullopt, t0 + 200},
      {"g4@example.net", {{&carol, t0}, {&dave, t0}}, {{&erin, t0 + 200}}, "Gamma", "Beta", t0 + 250},
      // Erin is added again after her removal, then a stale mail still lists her removal.
      {"g5@example.net", {{&carol, t0}, {&dave, t0}, {&erin, t0 + 400}}, {}, "Gamma", std::nullopt, t0 + 250},
  };
  // Rendered once, so both devices receive the very same bytes, in opposite orders.
  std::vector<std::string> rendered;
  for (const auto& g : mails) rendered.push_back(render(g));
  std::vector<size_t> order1(mails.size()), order2;
  for (size_t i = 0; i < order1.size(); ++i) order1[i] = i;
  order2.assign(order1.rbegin(), order1.rend());
  for (size_t i : order1) ASSERT_TRUE(device1.receive(rendered[i]));
  for (size_t i : order2) ASSERT_TRUE(device2.receive(rendered[i]));
  State s1 = state(device1), s2 = state(device2);
  EXPECT_EQ(s1, s2);
  // Gamma carries t0 + 250 and beats Beta at t0 + 200 whichever comes first. Alpha comes with no
  // rename header and no name time, so it cannot rename a chat that exists.
  EXPECT_EQ(s1.name, "Gamma");
  // Erin's addition at t0 + 400 outweighs her removal at t0 + 200 in either order. Frank stays
  // although later mails leave him out, since none lists him as a past member.
  EXPECT_EQ(s1.members, (std::set<std::string>{"carol@example.test", "dave@example.net",
                                               "erin@example.net", "frank@example.net",
                                               "bob@example.net"}));
  // Replays (the same mails fetched again under other ids, shuffled) change nothing.
  std::mt19937 rng(7);
  std::vector<size_t> order3 = order1;
  std::shuffle(order3.begin(), order3.end(), rng);
  // No replayed time is later than the stored one it would have to beat: Erin's removal at t0 +
  // 200, for instance, still meets her addition at t0 + 400.
  for (size_t i : order3) ASSERT_TRUE(device1.receive(render(mails[i], ".replay")));
  EXPECT_EQ(state(device1), s1);
}

// Removals named by header show their texts; a sender removing itself has left, quietly.
TEST_F(Convergence, RemovalAndLeavingShowTheirTexts) {
  Message created = device1.receive_msg(
      render({"h1@example.net", {{&carol, t0}, {&dave, t0}, {&erin, t0}}, {}, "Team", std::nullopt, 0}));
  // No fingerprint header for the removed member is given, so Erin is found by her address.
  Message removal = device1.receive_msg(render(
      {"h2@example.net", {{&carol, t0}, {&dave, t0}}, {{&erin, t0 + 100}}, "Team", std::nullopt, 0,
       "Chat-Group-Member-Removed: erin@example.net\n"}));
  EXPECT_EQ(removal.chat_id, created.chat_id);
  // Erin is not the sender, which selects this wording and not the one for leaving.
  EXPECT_NE(removal.text.find("removed by"), std::string::npos) << removal.text;
  EXPECT_FALSE(state(device1).members.contains("erin@example.net"));
  // The removed member's contact id travels with the message.
  EXPECT_EQ(removal.param.get_int(Param::ContactId).value_or(0) != 0, true);
  // The sender was added when its first mail arrived (now); it leaves after that.
  Message left = device1.receive_msg(render(
      {"h3@example.net", {{&carol, t0}, {&dave, t0}}, {{&bob, unix_time_now() + 30}, {&erin, t0 + 100}}, "Team",
       std::nullopt, 0, "Chat-Group-Member-Removed: bob@example.net\n"}));
  // Now + 30 is later than Bob's addition on arrival and still within the minute allowed for
  // future times, so it is applied uncut and removes him.
  EXPECT_NE(left.text.find("left"), std::string::npos) << left.text;
  // A quiet change arrives as already seen.
  EXPECT_EQ(left.state, MessageState::InSeen);
  EXPECT_FALSE(state(device1).members.contains("bob@example.net"));
  // A removal from somebody who is no member changes nothing and shows nothing.
  auto stranger = device1.receive(render(
      {"h4@example.net", {{&carol, t0}}, {{&dave, t0 + 300}}, "Team", std::nullopt, 0,
       "Chat-Group-Member-Removed: dave@example.net\n"}));
  ASSERT_TRUE(stranger && *stranger);
  // Bob has left while this account is still a member, so he no longer counts as one: his message
  // gets an empty text and goes to the trash.
  EXPECT_EQ((*stranger)->chat_id, kTrashChatId);
  // The time t0 + 300 alone would beat Dave's addition at t0, but the member times of a non-member
  // are not applied.
  EXPECT_TRUE(state(device1).members.contains("dave@example.net"));
}

TEST(MemberTimestamps, ParsingAndTheWrongCount) {
  ReceiveAccount a{"alice@example.test"};
  auto m = a.parse(crlf("From: b@example.net\nTo: alice@example.test\nChat-Version: 1.0\n"
                        "Chat-Group-Member-Timestamps: 5 +6 x 99999999999\n\nx\n"));
  ASSERT_TRUE(m) << m.error().to_string();
  auto stamps = member_timestamps(*m);
  ASSERT_TRUE(stamps);
  // Of the four items "x" is dropped, while "+6" is read as 6 and the huge value is kept but cut.
  ASSERT_EQ(stamps->size(), 3u);
  EXPECT_EQ((*stamps)[1], 6);
  // An upper bound and not an equality, since the clock may move on between parsing and this
  // check.
  EXPECT_LE((*stamps)[2], unix_time_now() + 60);
  // Drops the events so far, so that the warning looked for below can only come from the next
  // call.
  a.t.take_events();
  // Two recipients and one past member need three times, but two are given. The count is checked
  // before the database is touched, so neither the chat nor the contacts have to exist.
  auto changed = update_member_timestamps(a.ctx(), ChatId{10}, std::nullopt,
                                          {ContactId{1}, ContactId{2}}, {ContactId{3}}, {1, 2});
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed);
  EXPECT_TRUE(testing::has_event_ending(
      a.t.take_events(), "Chat-Group-Member-Timestamps has wrong number of timestamps, got 2, expected 3."));
}

}  // namespace
}  // namespace avelin
