// Two accounts writing to each other through the real outgoing builder and the incoming
// pipeline: the first plain mail carries the key, the answer comes back encrypted.
#include <gtest/gtest.h>

#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "test_support/test_net.hpp"

namespace avelin {
namespace {

TEST(Harness, KeysTravelWithTheMailAndTheAnswerIsEncrypted) {
  testing::NetAccount alice{"alice@example.org"}, bob{"bob@example.net"};
  ChatId to_bob = alice.chat_with(bob);
  Message first = testing::deliver(alice, bob, to_bob, "hello Bob");
  EXPECT_EQ(first.text, "hello Bob");
  EXPECT_FALSE(first.shows_padlock());

  ChatId to_alice = bob.chat_with(alice);
  Message answer = testing::deliver(bob, alice, to_alice, "hello Alice");
  EXPECT_EQ(answer.text, "hello Alice");
  EXPECT_TRUE(answer.shows_padlock());
  auto sender = Contact::get_by_id(alice.ctx(), answer.from_id);
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->fingerprint, key_fingerprint(bob.key.public_key).hex());
  auto chat = Chat::load_from_db(alice.ctx(), answer.chat_id);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->typ, Chattype::Single);
}

}  // namespace
}  // namespace avelin
