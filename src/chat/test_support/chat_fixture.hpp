// A small account for chat tests: three contacts, a one-to-one chat, a promoted and an
// unpromoted group, an unencrypted group, a broadcast channel, an incoming channel and a
// mailing list.
#pragma once

#include <string>
#include <vector>

#include "chat/chat.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

inline constexpr std::string_view kAliceFp = "AAAA1111BBBB2222CCCC3333DDDD4444EEEE5555";
inline constexpr std::string_view kBobFp = "BBBB1111BBBB2222CCCC3333DDDD4444EEEE5555";

struct ChatFixture {
  ChatFixture();
  TestContext t;
  Context& ctx() { return *t.ctx; }
  // alice: key-contact with a stored key; bob: key-contact whose key is missing; carol:
  // address-contact.
  ContactId alice = 0, bob = 0, carol = 0;
  ChatId single = 0;       // with alice
  ChatId promoted = 0;     // encrypted group: self, alice, bob
  ChatId unpromoted = 0;   // encrypted group: self, alice
  ChatId unencrypted = 0;  // classic group: self, carol
  ChatId broadcast = 0;    // outgoing channel: alice
  ChatId in_broadcast = 0; // incoming channel: self, alice
  ChatId mailing_list = 0;

  ContactId add_contact(std::string addr, std::string fingerprint, bool with_key);
  // The change events so far (TestContext::take_change_events).
  std::vector<std::string> chat_events();
  int64_t count(std::string_view sql);
};

}  // namespace avelin::testing
