// A small account for chat tests: three contacts, a one-to-one chat, a promoted and an
// unpromoted group, an unencrypted group, a broadcast channel, an incoming channel and a
// mailing list.
#pragma once

#include <string>
#include <vector>

#include "chat/chat.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

// What the chat tests compare: a chat's id as text, and "ok" or a result's error.
inline std::string s(ChatId id) {
  return std::to_string(id_value(id));
}
template <class T>
std::string err(const Result<T>& r) {
  return r ? "ok" : r.error().to_string();
}

inline constexpr std::string_view kAliceFp = "AAAA1111BBBB2222CCCC3333DDDD4444EEEE5555";
inline constexpr std::string_view kBobFp = "BBBB1111BBBB2222CCCC3333DDDD4444EEEE5555";

struct ChatFixture {
  ChatFixture();
  TestContext t;
  Context& ctx() { return *t.ctx; }
  // alice: key-contact with a stored key; bob: key-contact whose key is missing; carol:
  // address-contact.
  ContactId alice{}, bob{}, carol{};
  ChatId single{};        // with alice
  ChatId promoted{};      // encrypted group: self, alice, bob
  ChatId unpromoted{};    // encrypted group: self, alice
  ChatId unencrypted{};   // classic group: self, carol
  ChatId broadcast{};     // outgoing channel: alice
  ChatId in_broadcast{};  // incoming channel: self, alice
  ChatId mailing_list{};

  ContactId add_contact(std::string addr, std::string fingerprint, bool with_key);
  // The change events so far (TestContext::take_change_events).
  std::vector<std::string> chat_events();
  int64_t count(std::string_view sql);
};

}  // namespace avelin::testing
