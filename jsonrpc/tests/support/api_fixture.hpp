// An account with contacts and chats of every kind (the chat fixture), the clock standing
// still, and messages written straight into its tables with the columns a test needs.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <string>

#include "chat/test_support/chat_fixture.hpp"
#include "message/message.hpp"
#include "support/samples.hpp"
#include "tools/time_tools.hpp"

namespace avelin::testing {

inline constexpr int64_t kNow = 1'700'000'000;

struct StoredMsg {
  ChatId chat{};
  Viewtype type = Viewtype::Text;
  std::string text = "hello";
  Params param{};
  ContactId from = kSelfContactId;
  MessageState state = MessageState::OutDelivered;
  int64_t sort_ts = kNow - 100;
  int64_t sent_ts = 0;
};

// Stops the clock before the chat fixture writes its first rows.
struct StoppedClock {
  StoppedClock() { test_clock::set(kNow); }
  ~StoppedClock() { test_clock::reset(); }
};

struct ApiFixture : ::testing::Test, StoppedClock, ChatFixture {
  ApiFixture();
  MsgId add(const StoredMsg& m);
  // A file in the blob folder with these bytes; its "$BLOBDIR/" reference.
  std::string blob(std::string_view bytes, std::string_view name);
  void exec(std::string_view sql, SqlValues values = {});
  // The built record, written as the API writes it and kept as a sample.
  boost::json::object message(MsgId id);
  boost::json::object chat_list_item(ChatId id);
};

}  // namespace avelin::testing
