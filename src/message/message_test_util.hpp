// Fixtures shared by the message tests: an open account with one chat and one contact,
// raw row inserts, and events as short texts.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/context.hpp"
#include "message/message.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

struct MsgFixture {
  TestContext t;
  Sql& sql = t->sql;
  static constexpr ChatId kChat{10};
  static constexpr ContactId kAlice{10};

  MsgFixture() {
    EXPECT_TRUE(sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 100, 'Alice')"));
    EXPECT_TRUE(sql.execute(
        "INSERT INTO contacts (id, name, addr) VALUES (10, 'Alice', 'alice@example.org')"));
    t.take_events();
  }

  // Runs one statement and fails the test when it does not succeed.
  void exec(std::string_view q, SqlValues v = {}) {
    auto r = sql.execute(q, v);
    ASSERT_TRUE(r) << q << ": " << r.error().to_string();
  }

  // An incoming text message in the chat; returns its id.
  MsgId add_msg(std::string_view mid, ContactId from = kAlice,
                MessageState state = MessageState::InFresh, std::string_view param = "",
                ChatId chat = kChat) {
    auto id = sql.insert(
        "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt, "
        "param) "
        "VALUES (?, ?, ?, 1, 1000, 10, ?, 'hello', ?)",
        {mid, chat, from, static_cast<uint32_t>(state), param});
    EXPECT_TRUE(id && *id);
    return MsgId(static_cast<uint32_t>(id && *id ? **id : 0));
  }

  // Events since the last call, as texts such as "MsgsChanged(10,0)"; log lines as
  // "I: ...", "W: ...", "E: ...".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto e = t.emitter->try_recv()) {
      std::visit(
          [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            auto ids = [](ChatId a, MsgId b) {
              return "(" + std::to_string(id_value(a)) + "," + std::to_string(id_value(b)) + ")";
            };
            if constexpr (std::is_same_v<K, event::Info>)
              out.push_back("I: " + k.msg);
            else if constexpr (std::is_same_v<K, event::Warning>)
              out.push_back("W: " + k.msg);
            else if constexpr (std::is_same_v<K, event::Error>)
              out.push_back("E: " + k.msg);
            else if constexpr (std::is_same_v<K, event::MsgsChanged>)
              out.push_back("MsgsChanged" + ids(k.chat_id, k.msg_id));
            else if constexpr (std::is_same_v<K, event::MsgDeleted>)
              out.push_back("MsgDeleted" + ids(k.chat_id, k.msg_id));
            else if constexpr (std::is_same_v<K, event::MsgDelivered>)
              out.push_back("MsgDelivered" + ids(k.chat_id, k.msg_id));
            else if constexpr (std::is_same_v<K, event::MsgFailed>)
              out.push_back("MsgFailed" + ids(k.chat_id, k.msg_id));
            else if constexpr (std::is_same_v<K, event::MsgsNoticed>)
              out.push_back("MsgsNoticed(" + std::to_string(id_value(k.chat_id)) + ")");
            else if constexpr (std::is_same_v<K, event::WebxdcInstanceDeleted>)
              out.push_back("WebxdcInstanceDeleted(" + std::to_string(id_value(k.msg_id)) + ")");
            else if constexpr (std::is_same_v<K, event::ChatlistChanged>)
              out.push_back("ChatlistChanged");
            else if constexpr (std::is_same_v<K, event::ChatlistItemChanged>)
              out.push_back("ChatlistItemChanged(" +
                            (k.chat_id ? std::to_string(id_value(*k.chat_id)) : std::string("-")) +
                            ")");
            else
              out.push_back("other");
          },
          e->typ);
    }
    return out;
  }

  // Only the message and chat-list change events (log lines and other kinds left out).
  std::vector<std::string> change_events() {
    std::vector<std::string> out;
    for (auto& e : events())
      if ((e.size() < 3 || e[1] != ':') && e != "other") out.push_back(e);
    return out;
  }
};

}  // namespace avelin::testing
