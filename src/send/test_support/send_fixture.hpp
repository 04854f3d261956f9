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

// A JPEG of random pixels: noise does not compress, so the file stays large.
std::vector<uint8_t> noise_jpeg(uint32_t width, uint32_t height);
// The JPEG with an EXIF block whose only entry is the orientation.
std::vector<uint8_t> with_orientation(const std::vector<uint8_t>& jpg, uint16_t value);

struct SendFixture : ::testing::Test, ChatFixture {
  SendFixture();
  ~SendFixture();
  async::Runtime rt{{.worker_threads = 2}};

  template <class X>
  auto run(async::Awaitable<X> a) {
    return async::block_on(rt, std::move(a));
  }
  // The change events so far (TestContext::take_change_events).
  std::vector<std::string> send_events();
  Message load(MsgId id);
  // A blob file of the account with these bytes, named like `name`.
  std::string blob(const std::vector<uint8_t>& bytes, std::string_view name);
};

}  // namespace avelin::testing
