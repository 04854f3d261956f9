// The chat fixture with a configured address, a runtime for the sending coroutines and a
// record of the events that sending emits.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "chat/test_support/chat_fixture.hpp"

namespace avelin::testing {

struct SendFixture : ::testing::Test, ChatFixture {
  SendFixture();
  ~SendFixture();
  async::Runtime rt{{.worker_threads = 2}};

  template <class X>
  auto run(boost::asio::awaitable<X> a) {
    return async::block_on(rt, std::move(a));
  }
  // The sending events so far, as "Kind(ids)" in order ("m" for a message id); log and
  // other events are dropped.
  std::vector<std::string> send_events();
  Message load(MsgId id);
  // A blob file of the account with these bytes, named like `name`.
  std::string blob(const std::vector<uint8_t>& bytes, std::string_view name);
};

}  // namespace avelin::testing
