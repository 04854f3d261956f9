// A temporary account for the contact tests, with the few helpers they share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

// A fingerprint the contact tests give their peers, and a 1×1 PNG as base64.
inline constexpr std::string_view kFpr = "0123456789ABCDEF0123456789ABCDEF01234567";
inline constexpr std::string_view kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

class ContactTest : public ::testing::Test {
 protected:
  void SetUp() override { rt.start(); }

  Context& ctx() { return *t; }

  // A configured account (setting the address makes its transport).
  void configure(std::string_view addr = "me@example.org") {
    ASSERT_TRUE(ctx().set_config(Config::ConfiguredAddr, addr));
  }

  template <class X>
  auto run(async::Awaitable<X> a) {
    return async::block_on(rt, std::move(a));
  }

  ContactId add(std::string_view name, std::string_view addr, Origin origin = Origin::IncomingFrom,
                std::string_view fpr = "") {
    auto r = Contact::add_or_lookup_ex(ctx(), name, addr, fpr, origin);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? r->id : ContactId{};
  }

  Contact get(ContactId id) {
    auto c = Contact::get_by_id(ctx(), id);
    EXPECT_TRUE(c) << c.error().to_string();
    return c ? std::move(*c) : Contact{};
  }

  // A one-to-one chat with the contact.
  ChatId add_chat(ContactId contact, std::string_view name = "", uint32_t type = 100) {
    auto id = ctx().sql.insert("INSERT INTO chats (type, name) VALUES (?, ?)", {type, name});
    EXPECT_TRUE(id && *id);
    auto chat = static_cast<ChatId>(**id);
    EXPECT_TRUE(ctx().sql.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (?, ?)", {chat, contact}));
    return chat;
  }

  template <class E>
  std::vector<E> events_of() {
    std::vector<E> out;
    while (auto e = t.emitter->try_recv())
      if (auto* k = std::get_if<E>(&e->typ)) out.push_back(*k);
    return out;
  }

  void drain() {
    while (t.emitter->try_recv()) {
    }
  }

  async::Runtime rt{{.worker_threads = 2}};
  TestContext t;
};

}  // namespace avelin::testing
