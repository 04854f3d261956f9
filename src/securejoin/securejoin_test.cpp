// The handshake between accounts that write to each other through the real builder and
// incoming pipeline (no network): contact verification, group and channel joins with the
// inviter's second device, and the inputs that must not get through.
#include "securejoin/securejoin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "mimeparser/mime_parser.hpp"
#include "qr/apply.hpp"
#include "qr/join.hpp"
#include "securejoin/link.hpp"
#include "token/token.hpp"
#include "sql/sql.hpp"
#include "test_support/test_net.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::NetAccount;
using testing::test_runtime;
using testing::pass_queued;

struct Progress {
  std::vector<int> joiner;   // progress values of SecurejoinJoinerProgress
  std::vector<std::string> inviter;  // "chat_type/chat_id/progress"
  std::vector<std::string> warnings;
};

// Drains the account's events.
Progress progress_of(NetAccount& a) {
  Progress p;
  // Reading removes the events, so a second call returns only what happened in between; some tests
  // call this just to discard earlier events.
  while (auto e = a.t.emitter->try_recv()) {
    if (auto* j = std::get_if<event::SecurejoinJoinerProgress>(&e->typ)) p.joiner.push_back(j->progress);
    if (auto* i = std::get_if<event::SecurejoinInviterProgress>(&e->typ))
      p.inviter.push_back(std::to_string(static_cast<int>(i->chat_type)) + "/" +
                          std::to_string(id_value(i->chat_id)) + "/" + std::to_string(i->progress));
    // Drops the text up to the first space. Without a space find returns npos, and npos + 1 wraps
    // to 0, so the whole message is kept.
    if (auto* w = std::get_if<event::Warning>(&e->typ)) p.warnings.push_back(w->msg.substr(w->msg.find(' ') + 1));
  }
  return p;
}

void configure(NetAccount& a, std::string_view name) {
  ASSERT_TRUE(a.ctx().set_config(Config::ConfiguredAddr, a.addr));
  ASSERT_TRUE(a.ctx().set_config(Config::Displayname, name));
}

// Blocks until the task ends. A failed task is recorded as a test failure and yields a default
// value, so the caller carries on, for example with an empty link.
template <class T>
T run(async::Task<T> task) {
  auto r = async::block_on(test_runtime(), std::move(task));
  EXPECT_TRUE(r) << r.error().to_string();
  if constexpr (!std::is_void_v<T>) return r ? std::move(*r) : T{};
}

std::string link_of(NetAccount& a, std::optional<ChatId> chat = std::nullopt) {
  return run(get_securejoin_qr(a.ctx(), chat));
}

ContactId contact_of(NetAccount& in, const NetAccount& peer) {
  // Address and fingerprint must both match, so a contact that has the address but another key, or
  // no key, is not returned. The outer test is for a failed query, the inner one for no row.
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

// The LIKE pattern follows the prefix written by joiner_step_text. Callers expect 0: the steps are
// technical messages and must not appear in a chat.
size_t visible_step_messages(NetAccount& a) {
  return *a.ctx().sql.count(
      "SELECT COUNT(*) FROM msgs WHERE chat_id>9 AND hidden=0 AND txt LIKE 'Secure-Join:%'");
}

// Walks the full contact handshake one message at a time. The asserted result of each pass_queued
// is the number of messages passed on, so it also shows that no step sends anything extra. Bob's
// progress is drained between the steps, which ties 400 to Alice's first answer and 1000 to her
// confirmation.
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
  auto b = progress_of(bob);
  EXPECT_EQ(b.joiner, std::vector<int>{400});
  // removing the waiting note is an ordinary change: nothing to warn about
  EXPECT_EQ(b.warnings, std::vector<std::string>{});
  // The row goes as soon as Alice's first answer is handled, before she has confirmed.
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM bobstate"), 0u);
  ASSERT_EQ(pass_queued(bob, {&alice}), 1u);    // vc-request-with-auth
  auto a = progress_of(alice);
  ASSERT_EQ(a.inviter.size(), 1u);
  // Only the chat type and the final value are compared; the chat id between them is left open.
  EXPECT_TRUE(a.inviter[0].starts_with("100/")) << a.inviter[0];
  EXPECT_TRUE(a.inviter[0].ends_with("/1000"));
  ASSERT_EQ(pass_queued(alice, {&bob}), 1u);    // vc-contact-confirm
  EXPECT_EQ(progress_of(bob).joiner, std::vector<int>{1000});

  EXPECT_TRUE(verified(alice, bob));
  EXPECT_TRUE(verified(bob, alice));
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM msgs WHERE param LIKE '%S=14%' AND chat_id=?",
                                 {id_value(bob_chat)}),
            0u);
  // Neither side may be left with a blocked one-to-one chat after a contact join.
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
  // The id breaks ties between equal timestamps, which keeps the order stable for tests that
  // compare positions.
  auto texts = a.ctx().sql.query_list("SELECT txt FROM msgs WHERE chat_id=? AND hidden=0 ORDER BY timestamp, id",
                                      {id_value(chat)}, [](const Row& r) { return r.get<std::string>(0); });
  return texts.value_or(std::vector<std::string>{});
}

// Shared setting of the group and channel tests: Alice with two devices, and Bob as the joiner.
// alice2 is built from alice, so alice must be declared first, because members are initialized in
// declaration order.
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
    // Alice's messages are handed to her second device too, which learns the result of the join
    // from them.
    EXPECT_EQ(pass_queued(alice, {&bob, &alice2}), 1u);  // vg-auth-required
    EXPECT_EQ(pass_queued(bob, {&alice}), 1u);           // vg-request-with-auth
    EXPECT_EQ(pass_queued(alice, {&bob, &alice2}), 1u);  // the member-added message
    return bob_chat;
  }
};

// Applying one's own link toggles it: the first call withdraws the invitation, the second revives
// it. While it is withdrawn, Bob's request causes a warning on Alice's side and gets no answer.
TEST(SecureJoin, AWithdrawnInvitationFailsUntilRevived) {
  NetAccount alice("alice@example.org"), bob("bob@example.net");
  configure(alice, "Alice");
  configure(bob, "Bob");
  std::string l = link_of(alice);
  run(set_config_from_qr(alice.ctx(), l));  // withdraw
  run(join_securejoin(bob.ctx(), l));
  ASSERT_EQ(pass_queued(bob, {&alice}), 1u);
  EXPECT_TRUE(alice.take_queued().empty());
  auto warnings = progress_of(alice).warnings;
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.starts_with("Secure-join denied (bad invitenumber).");
  }));

  run(set_config_from_qr(alice.ctx(), l));  // revive
  run(join_securejoin(bob.ctx(), l));
  ASSERT_EQ(pass_queued(bob, {&alice}), 1u);
  ASSERT_EQ(pass_queued(alice, {&bob}), 1u);
  // The first join was never answered and its row is still there, so after the second join one
  // answer from Alice releases two requests with auth.
  ASSERT_EQ(pass_queued(bob, {&alice}), 2u);  // one request for each waiting join
  ASSERT_GE(pass_queued(alice, {&bob}), 1u);
  EXPECT_TRUE(verified(alice, bob));
  EXPECT_TRUE(verified(bob, alice));
}

// A joiner who already has the inviter verified skips the first round.
TEST(SecureJoin, TheShortcutOfAKnownKey) {
  NetAccount alice("alice@example.org"), bob("bob@example.net");
  configure(alice, "Alice");
  configure(bob, "Bob");
  std::string l = link_of(alice);
  run(join_securejoin(bob.ctx(), l));
  pass_queued(bob, {&alice});
  pass_queued(alice, {&bob});
  pass_queued(bob, {&alice});
  pass_queued(alice, {&bob});
  progress_of(bob);
  // The first handshake has given Bob a contact with Alice's fingerprint and her key, so joining
  // her group starts at once with the step that carries the auth code.
  ChatId group = *create_group(alice.ctx(), "Later");
  run(join_securejoin(bob.ctx(), link_of(alice, group)));
  EXPECT_EQ(progress_of(bob).joiner, std::vector<int>{400});
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM bobstate"), 0u);
  auto sent = bob.take_queued();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("multipart/encrypted"), std::string::npos);
  ASSERT_TRUE(alice.receive(sent[0]));
  ASSERT_EQ(pass_queued(alice, {&bob}), 1u);
  EXPECT_TRUE(*is_contact_in_chat(alice.ctx(), group, contact_of(alice, bob)));
}

// Besides Bob's chat this checks what a mere observer derives: alice2 is handed only the messages
// Alice sends, yet must end up with Bob verified and one progress event.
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
  // Gives the position of the first message that contains the text, or -1. As invited must be at
  // least 0, replied > invited also proves that the second text exists.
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
  // Chat type 120, 0 in the place of the chat id, and progress 1000: the observing device reports
  // the end of the join exactly once.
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
  // The link carries a new auth code, but the membership test in join_securejoin_invite returns
  // the existing chat before any step is sent, with 1000 as the only progress value.
  EXPECT_EQ(run(join_securejoin(g.bob.ctx(), again)), bob_channel);
  EXPECT_TRUE(g.bob.take_queued().empty());
  EXPECT_EQ(progress_of(g.bob).joiner, std::vector<int>{1000});
}

// --- inputs that must not get through ------------------------------------------------------

struct Inviter {
  // Hand-built parsed messages go straight to Alice's handler, so a single header or signature can
  // be wrong while the rest fits. Bob is only an address and a key here; he never receives
  // anything.
  NetAccount alice{"alice@example.org"};
  NetAccount bob{"bob@example.net"};
  std::string inv, auth;
  ContactId bob_id{};
  Inviter() {
    configure(alice, "Alice");
    // Called for its side effect: it stores the invitation number and the auth code that are read
    // back below.
    link_of(alice);
    inv = **lookup_token(alice.ctx(), TokenNamespace::InviteNumber, std::nullopt);
    auth = **lookup_token(alice.ctx(), TokenNamespace::Auth, std::nullopt);
    // Alice gets Bob's key and a contact with its fingerprint, because the handler is given that
    // contact's id and a valid step must be able to verify him.
    alice.store_peer_key(bob.key.public_key);
    bob_id = Contact::add_or_lookup_ex(alice.ctx(), "", bob.addr,
                                       key_fingerprint(bob.key.public_key).hex(), Origin::IncomingFrom)
                 ->id;
    progress_of(alice);
  }
  // A step from Bob as the parser hands it on: signed by `signer` (none: unsigned), with the
  // own key gossiped unless `gossip` is false.
  ParsedMessage step(std::string name, std::map<std::string, std::string> headers,
                     std::optional<PublicKey> signer, bool gossip = true) {
    ParsedMessage m;
    m.incoming = true;
    m.from.addr = bob.addr;
    m.autocrypt_fingerprint = key_fingerprint(bob.key.public_key).hex();
    m.headers["secure-join"] = name;
    for (auto& [k, v] : headers) m.headers[k] = v;
    if (signer) m.signature_fingerprint = key_fingerprint(*signer);
    if (gossip) m.gossiped_keys[alice.addr] = GossipedKey{alice.key.public_key, true};
    return m;
  }
  HandshakeOutcome handle(const ParsedMessage& m, ContactId from) {
    return run(handle_securejoin_handshake(alice.ctx(), m, from));
  }
};

TEST(SecureJoinBadInput, EachIsRefusedWithItsWarningAndSendsNothing) {
  KeyPair carol = testing::new_keypair("carol@example.org");
  struct Case {
    std::string name;
    // A function rather than a finished message, because the headers need the tokens of the
    // Inviter that is made anew for each case.
    std::function<ParsedMessage(Inviter&)> make;
    HandshakeOutcome outcome;
    std::vector<std::string> warnings;  // each must end a warning, in this order
    size_t sent;
  };
  // An empty auth leaves the header out, which is how the missing code is made; the fingerprint is
  // always Bob's.
  auto with_auth = [](Inviter& i, std::string auth) {
    std::map<std::string, std::string> h{{"secure-join-fingerprint", key_fingerprint(i.bob.key.public_key).hex()}};
    if (!auth.empty()) h["secure-join-auth"] = auth;
    return h;
  };
  // The first entry is the control: a good request is consumed and answered once, which shows that
  // the refusals do not come from the setup. The refusals then spoil the invitation number, the
  // auth code, the signature, the fingerprint header, the gossip or the spelling of the step.
  std::vector<Case> cases = {
      {"request admitted", [](Inviter& i) { return i.step("vc-request", {{"secure-join-invitenumber", i.inv}}, std::nullopt, false); },
       HandshakeOutcome::Consumed, {}, 1},
      {"withdrawn invitation",
       [](Inviter& i) {
         // Runs after the fixture has read the number, so the request carries one that was stored
         // a moment ago and is now gone.
         EXPECT_TRUE(delete_tokens_for(i.alice.ctx(), ""));
         return i.step("vc-request", {{"secure-join-invitenumber", i.inv}}, std::nullopt, false);
       },
       HandshakeOutcome::Ignored, {"Secure-join denied (bad invitenumber)."}, 0},
      {"no invitation number", [](Inviter& i) { return i.step("vg-request", {}, std::nullopt, false); },
       HandshakeOutcome::Ignored, {"Secure-join denied (invitenumber missing)"}, 0},
      {"wrong auth code",
       [&](Inviter& i) { return i.step("vc-request-with-auth", with_auth(i, "WrongWrongWrongWrongWron"), i.bob.key.public_key); },
       HandshakeOutcome::Ignored, {"Ignoring vc-request-with-auth message because of invalid auth code."}, 0},
      {"signed by another key",
       [&](Inviter& i) { return i.step("vc-request-with-auth", with_auth(i, i.auth), carol.public_key); },
       HandshakeOutcome::Ignored,
       {"Message does not match expected fingerprint ",
        "Ignoring vc-request-with-auth message because the message is not encrypted."},
       0},
      {"unsigned", [&](Inviter& i) { return i.step("vc-request-with-auth", with_auth(i, i.auth), std::nullopt); },
       HandshakeOutcome::Ignored,
       {"Message not encrypted.", "Ignoring vc-request-with-auth message because the message is not encrypted."}, 0},
      {"auth code left out by the parser",
       [&](Inviter& i) { return i.step("vc-request-with-auth", with_auth(i, ""), i.bob.key.public_key); },
       HandshakeOutcome::Ignored, {"Ignoring vc-request-with-auth message because of missing auth code."}, 0},
      {"no fingerprint",
       [](Inviter& i) { return i.step("vg-request-with-auth", {{"secure-join-auth", i.auth}}, i.bob.key.public_key); },
       HandshakeOutcome::Ignored, {"Ignoring vg-request-with-auth message because fingerprint is not provided."}, 0},
      {"no own-key gossip",
       [&](Inviter& i) { return i.step("vc-request-with-auth", with_auth(i, i.auth), i.bob.key.public_key, false); },
       HandshakeOutcome::Ignored, {"Step vc-request-with-auth: No self addr+pubkey gossip found."}, 0},
      {"steps are case-sensitive",
       [](Inviter& i) { return i.step("VC-REQUEST", {{"secure-join-invitenumber", i.inv}}, std::nullopt, true); },
       HandshakeOutcome::Ignored, {"invalid step: VC-REQUEST"}, 0},
      {"answers without effect", [](Inviter& i) { return i.step("vc-contact-confirm-received", {}, std::nullopt); },
       HandshakeOutcome::Consumed, {}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inviter i;
    ParsedMessage m = c.make(i);
    EXPECT_EQ(i.handle(m, i.bob_id), c.outcome);
    auto warnings = progress_of(i.alice).warnings;
    // The index moves only forward, so the expected texts are looked for as prefixes in their
    // order, and other warnings in between do not matter. If one is missing, the index reaches the
    // end and the check fails.
    size_t at = 0;
    for (const auto& w : c.warnings) {
      while (at < warnings.size() && !warnings[at].starts_with(w)) ++at;
      EXPECT_LT(at, warnings.size()) << "missing warning: " << w;
    }
    EXPECT_EQ(i.alice.take_queued().size(), c.sent);
    EXPECT_FALSE(verified(i.alice, i.bob));
  }
}

// Seven days are 7 * 86400 = 604800 seconds, so the two ages are the last second in which the code
// verifies and the first in which it no longer does. An older code still gets Bob his answer and
// Alice her progress event, but no verification.
TEST(SecureJoinBadInput, AnAuthCodeVerifiesForSevenDaysAndAdmitsAfter) {
  for (auto [age, verifies] : std::vector<std::pair<int64_t, bool>>{{604799, true}, {604800, false}}) {
    SCOPED_TRACE(age);
    Inviter i;
    // Read from the token's row instead of the clock, so the age is exact even if a second passes
    // during setup.
    int64_t made = *i.alice.ctx().sql.query_value<int64_t>(
        "SELECT timestamp FROM tokens WHERE token=?", {i.auth}).value();
    test_clock::Scope clock(made + age);
    std::map<std::string, std::string> h{{"secure-join-fingerprint", key_fingerprint(i.bob.key.public_key).hex()},
                                         {"secure-join-auth", i.auth}};
    EXPECT_EQ(i.handle(i.step("vc-request-with-auth", h, i.bob.key.public_key), i.bob_id),
              HandshakeOutcome::Ignored);
    EXPECT_EQ(verified(i.alice, i.bob), verifies);
    EXPECT_EQ(i.alice.take_queued().size(), 1u);  // confirmed either way
    EXPECT_EQ(progress_of(i.alice).inviter.size(), 1u);
  }
}

// The observed message is Alice's own: sender and signature are hers, and the gossiped key tells
// which key was added. It must fit the fingerprint of Bob's contact; here the address matches but
// the key comes from another pair.
TEST(SecureJoinBadInput, AnObservedMemberAddedWithAnotherKeyVerifiesNobody) {
  NetAccount alice("alice@example.org");
  NetAccount bob("bob@example.net");
  KeyPair other = testing::new_keypair("bob@example.net");
  alice.store_peer_key(bob.key.public_key);
  ContactId bob_id = Contact::add_or_lookup_ex(alice.ctx(), "", bob.addr,
                                               key_fingerprint(bob.key.public_key).hex(), Origin::IncomingFrom)
                         ->id;
  ParsedMessage m;
  m.from.addr = alice.addr;
  m.headers["secure-join"] = "vg-member-added";
  m.headers["chat-group-member-added"] = bob.addr;
  m.signature_fingerprint = key_fingerprint(alice.key.public_key);
  m.gossiped_keys[bob.addr] = GossipedKey{other.public_key, true};
  EXPECT_EQ(run(observe_own_securejoin_message(alice.ctx(), m, bob_id)), HandshakeOutcome::Ignored);
  auto p = progress_of(alice);
  EXPECT_TRUE(std::any_of(p.warnings.begin(), p.warnings.end(),
                          [](const std::string& w) { return w.starts_with("Fingerprint does not match."); }));
  EXPECT_TRUE(p.inviter.empty());
  EXPECT_FALSE(verified(alice, bob));
  // With the right key it is verified and passes on.
  m.gossiped_keys[bob.addr] = GossipedKey{bob.key.public_key, true};
  EXPECT_EQ(run(observe_own_securejoin_message(alice.ctx(), m, bob_id)), HandshakeOutcome::PassOn);
  EXPECT_TRUE(verified(alice, bob));
}

TEST(SecureJoinBadInput, TwoWaitingJoinsOfOneInviterAreBothAnswered) {
  NetAccount alice("alice@example.org"), bob("bob@example.net");
  configure(alice, "Alice");
  configure(bob, "Bob");
  std::string l = link_of(alice);
  run(join_securejoin(bob.ctx(), l));
  run(join_securejoin(bob.ctx(), l));
  // Joining twice with one link adds a second row instead of replacing the first.
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM bobstate"), 2u);
  ASSERT_EQ(pass_queued(bob, {&alice}), 2u);
  // Alice answers both requests; the first answer already serves both waiting joins.
  auto answers = alice.take_queued();
  ASSERT_EQ(answers.size(), 2u);
  // Only the first of the two answers is delivered. It must serve both rows, which shows as two
  // 400 events, an empty table and two queued requests.
  auto first = bob.receive(answers[0]);
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE((*first)->delete_server_copy);  // consumed
  EXPECT_EQ(progress_of(bob).joiner, (std::vector<int>{400, 400}));
  EXPECT_EQ(*bob.ctx().sql.count("SELECT COUNT(*) FROM bobstate"), 0u);
  EXPECT_EQ(bob.take_queued().size(), 2u);
}

// The code is a genuine one, so only its place can make the parser drop it: it stands in the outer
// header, which Bob's signature does not cover. The step and the fingerprint are in the inner
// part.
TEST(SecureJoinBadInput, AnAuthCodeOutsideTheSignedPartIsNotBelieved) {
  NetAccount alice("alice@example.org"), bob("bob@example.net");
  configure(alice, "Alice");
  link_of(alice);
  std::string auth = **lookup_token(alice.ctx(), TokenNamespace::Auth, std::nullopt);
  std::string outer = "From: bob@example.net\nTo: alice@example.org\nSubject: x\n"
                      "Message-ID: <outside@example.net>\nSecure-Join-Auth: " + auth + "\n";
  std::string inner = "Content-Type: text/plain\nSecure-Join: vc-request-with-auth\n"
                      "Secure-Join-Fingerprint: " + key_fingerprint(bob.key.public_key).hex() +
                      "\n\nSecure-Join: vc-request-with-auth\n";
  // Encrypted to Alice's key and signed with Bob's, so parsing succeeds and the dropped header is
  // what the test is left to show.
  std::string mail = testing::pgp_mime(outer, inner, {alice.key.public_key}, &bob.key.secret);
  auto parsed = alice.parse(mail);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  // The handler would then find no auth code at all, as in the case "auth code left out by the
  // parser" above.
  EXPECT_FALSE(parsed->headers.contains("secure-join-auth"));
}

}  // namespace
}  // namespace avelin
