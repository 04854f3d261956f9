// The handshake between accounts that write to each other through the real builder and
// incoming pipeline (no network): contact verification, group and channel joins with the
// inviter's second device, and the inputs that must not get through.
#include "securejoin/securejoin.hpp"

#include <gtest/gtest.h>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "mimeparser/mime_parser.hpp"
#include "securejoin/link.hpp"
#include "securejoin/token.hpp"
#include "sql/sql.hpp"
#include "test_support/test_net.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::NetAccount;
using testing::net_runtime;
using testing::pass_queued;

struct Progress {
  std::vector<int> joiner;   // progress values of SecurejoinJoinerProgress
  std::vector<std::string> inviter;  // "chat_type/chat_id/progress"
  std::vector<std::string> warnings;
};

// Drains the account's events.
Progress progress_of(NetAccount& a) {
  Progress p;
  while (auto e = a.t.emitter->try_recv()) {
    if (auto* j = std::get_if<event::SecurejoinJoinerProgress>(&e->typ)) p.joiner.push_back(j->progress);
    if (auto* i = std::get_if<event::SecurejoinInviterProgress>(&e->typ))
      p.inviter.push_back(std::to_string(static_cast<int>(i->chat_type)) + "/" +
                          std::to_string(id_value(i->chat_id)) + "/" + std::to_string(i->progress));
    if (auto* w = std::get_if<event::Warning>(&e->typ)) p.warnings.push_back(w->msg.substr(w->msg.find(' ') + 1));
  }
  return p;
}

void configure(NetAccount& a, std::string_view name) {
  ASSERT_TRUE(a.ctx().set_config(Config::ConfiguredAddr, a.addr));
  ASSERT_TRUE(a.ctx().set_config(Config::Displayname, name));
}

template <class T>
T run(async::Task<T> task) {
  auto r = async::block_on(net_runtime(), std::move(task));
  EXPECT_TRUE(r) << r.error().to_string();
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

std::string link_of(NetAccount& a, std::optional<ChatId> chat = std::nullopt) {
  return run(get_securejoin_qr(a.ctx(), chat));
}

ContactId contact_of(NetAccount& in, const NetAccount& peer) {
  auto id = in.ctx().sql.query_value<ContactId>(
      "SELECT id FROM contacts WHERE addr=? AND fingerprint=?",
      {peer.addr, key_fingerprint(peer.key.public_key).hex()});
  EXPECT_TRUE(id && *id) << "no key-contact of " << peer.addr;
  return id && *id ? **id : ContactId{};
}

bool verified(NetAccount& in, const NetAccount& peer) {
  auto c = Contact::get_by_id(in.ctx(), contact_of(in, peer));
  return c && c->is_verified(in.ctx()).value_or(false);
}

size_t visible_step_messages(NetAccount& a) {
  return *a.ctx().sql.count(
      "SELECT COUNT(*) FROM msgs WHERE chat_id>9 AND hidden=0 AND txt LIKE 'Secure-Join:%'");
}

TEST(SecureJoin, ContactVerificationThenEncryptionBothWays) {
  NetAccount alice("alice@example.org"), bob("bob@example.net");
  configure(alice, "Alice");
  configure(bob, "Bob");
  std::string link = link_of(alice);
  progress_of(alice);

  ChatId bob_chat = run(join_securejoin(bob.ctx(), link));
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM bobstate"), 1u);
  // The waiting note stands in the one-to-one chat until Alice answers.
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM msgs WHERE chat_id=? AND param LIKE '%S=14%'",
                                 {id_value(bob_chat)}),
            1u);
  ASSERT_EQ(pass_queued(bob, {&alice}), 1u);    // vc-request
  ASSERT_EQ(pass_queued(alice, {&bob}), 1u);    // vc-auth-required
  EXPECT_EQ(progress_of(bob).joiner, std::vector<int>{400});
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM bobstate"), 0u);
  ASSERT_EQ(pass_queued(bob, {&alice}), 1u);    // vc-request-with-auth
  auto a = progress_of(alice);
  ASSERT_EQ(a.inviter.size(), 1u);
  EXPECT_TRUE(a.inviter[0].starts_with("100/")) << a.inviter[0];
  EXPECT_TRUE(a.inviter[0].ends_with("/1000"));
  ASSERT_EQ(pass_queued(alice, {&bob}), 1u);    // vc-contact-confirm
  EXPECT_EQ(progress_of(bob).joiner, std::vector<int>{1000});

  EXPECT_TRUE(verified(alice, bob));
  EXPECT_TRUE(verified(bob, alice));
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM msgs WHERE param LIKE '%S=14%' AND chat_id=?",
                                 {id_value(bob_chat)}),
            0u);
  for (NetAccount* acc : {&alice, &bob}) {
    EXPECT_EQ(visible_step_messages(*acc), 0u) << acc->addr;
    auto blocked = acc->ctx().sql.count("SELECT COUNT(*) FROM chats WHERE id>9 AND type=100 AND blocked!=0");
    EXPECT_EQ(*blocked, 0u) << acc->addr;
  }

  // From now on every message between them is end-to-end encrypted, both ways.
  std::string to_alice = bob.write(bob.chat_with(alice), "hello Alice");
  EXPECT_NE(to_alice.find("multipart/encrypted"), std::string::npos);
  EXPECT_EQ(to_alice.find("hello Alice"), std::string::npos);
  std::string to_bob = alice.write(alice.chat_with(bob), "hello Bob");
  EXPECT_NE(to_bob.find("multipart/encrypted"), std::string::npos);
  EXPECT_EQ(to_bob.find("hello Bob"), std::string::npos);
}

std::vector<std::string> chat_texts(NetAccount& a, ChatId chat) {
  auto texts = a.ctx().sql.query_list("SELECT txt FROM msgs WHERE chat_id=? AND hidden=0 ORDER BY timestamp, id",
                                      {id_value(chat)}, [](const Row& r) { return r.get<std::string>(0); });
  return texts.value_or(std::vector<std::string>{});
}

struct GroupJoin {
  NetAccount alice{"alice@example.org"};
  NetAccount alice2{alice, NetAccount::SecondDevice{}};
  NetAccount bob{"bob@example.net"};
  GroupJoin() {
    configure(alice, "Alice");
    configure(alice2, "Alice");
    configure(bob, "Bob");
    EXPECT_TRUE(alice.ctx().set_config_bool(Config::BccSelf, true));
  }
  // Runs the handshake to its end; the chat on Bob's side.
  ChatId join(ChatId alice_chat) {
    std::string l = link_of(alice, alice_chat);
    ChatId bob_chat = run(join_securejoin(bob.ctx(), l));
    EXPECT_EQ(pass_queued(bob, {&alice}), 1u);           // vg-request
    EXPECT_EQ(pass_queued(alice, {&bob, &alice2}), 1u);  // vg-auth-required
    EXPECT_EQ(pass_queued(bob, {&alice}), 1u);           // vg-request-with-auth
    EXPECT_EQ(pass_queued(alice, {&bob, &alice2}), 1u);  // the member-added message
    return bob_chat;
  }
};

TEST(SecureJoin, GroupJoinWithTheInvitersSecondDevice) {
  GroupJoin g;
  ChatId group = *create_group(g.alice.ctx(), "G");
  progress_of(g.alice2);
  ChatId bob_group = g.join(group);

  auto chat = Chat::load_from_db(g.bob.ctx(), bob_group);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->typ, Chattype::Group);
  EXPECT_EQ(chat->name, "G");
  auto texts = chat_texts(g.bob, bob_group);
  auto find = [&](std::string_view needle) {
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  int invited = find("invited you to join this group"), replied = find("replied, waiting for being added");
  EXPECT_GE(invited, 0);
  EXPECT_GT(replied, invited);
  EXPECT_TRUE(*is_contact_in_chat(g.bob.ctx(), bob_group, contact_id::SELF));
  EXPECT_TRUE(*is_contact_in_chat(g.bob.ctx(), bob_group, contact_of(g.bob, g.alice)));
  auto bob_progress = progress_of(g.bob);
  EXPECT_EQ(bob_progress.joiner, (std::vector<int>{400, 1000}));
  EXPECT_TRUE(verified(g.bob, g.alice));
  EXPECT_TRUE(verified(g.alice, g.bob));
  EXPECT_TRUE(*is_contact_in_chat(g.alice.ctx(), group, contact_of(g.alice, g.bob)));

  // The second device learnt the outcome from the member-added message.
  EXPECT_TRUE(verified(g.alice2, g.bob));
  auto a2 = progress_of(g.alice2);
  EXPECT_EQ(a2.inviter, std::vector<std::string>{"120/0/1000"});
  EXPECT_EQ(visible_step_messages(g.bob), 0u);
}

TEST(SecureJoin, ChannelJoinKeepsTheSecret) {
  GroupJoin g;
  ChatId channel = *create_broadcast(g.alice.ctx(), "News");
  ChatId bob_channel = g.join(channel);
  auto chat = Chat::load_from_db(g.bob.ctx(), bob_channel);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->typ, Chattype::InBroadcast);
  EXPECT_EQ(chat->name, "News");
  auto secret = get_broadcast_secret(g.bob.ctx(), bob_channel);
  ASSERT_TRUE(secret && *secret) << "no channel secret";
  EXPECT_EQ(**secret, **get_broadcast_secret(g.alice.ctx(), channel));
  EXPECT_TRUE(*is_contact_in_chat(g.bob.ctx(), bob_channel, contact_id::SELF));
  EXPECT_EQ(progress_of(g.bob).joiner, (std::vector<int>{400, 1000}));

  // Joining again: already a member, nothing is sent.
  std::string again = link_of(g.alice, channel);
  EXPECT_EQ(run(join_securejoin(g.bob.ctx(), again)), bob_channel);
  EXPECT_TRUE(g.bob.take_queued().empty());
  EXPECT_EQ(progress_of(g.bob).joiner, std::vector<int>{1000});
}

}  // namespace
}  // namespace avelin
