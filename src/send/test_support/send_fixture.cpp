#include "send/test_support/send_fixture.hpp"

#include <gtest/gtest.h>

#include "blob/blob.hpp"
#include "config/config.hpp"
#include "context/context.hpp"

namespace avelin::testing {

SendFixture::SendFixture() {
  rt.start();
  EXPECT_TRUE(ctx().set_config(Config::ConfiguredAddr, "me@example.org"));
  send_events();
}

SendFixture::~SendFixture() { rt.stop(); }

std::vector<std::string> SendFixture::send_events() {
  std::vector<std::string> out;
  auto n = [](auto v) { return std::to_string(v); };
  while (auto e = t.emitter->try_recv()) {
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, event::MsgsChanged>)
            out.push_back("MsgsChanged(" + n(k.chat_id) + "," + (k.msg_id ? "m" : "0") + ")");
          else if constexpr (std::is_same_v<K, event::ChatlistChanged>)
            out.push_back("ChatlistChanged");
          else if constexpr (std::is_same_v<K, event::ChatlistItemChanged>)
            out.push_back("ChatlistItemChanged(" + n(k.chat_id.value_or(0)) + ")");
          else if constexpr (std::is_same_v<K, event::MsgDelivered>)
            out.push_back("MsgDelivered(" + n(k.chat_id) + ",m)");
          else if constexpr (std::is_same_v<K, event::MsgFailed>)
            out.push_back("MsgFailed(" + n(k.chat_id) + ",m)");
          else if constexpr (std::is_same_v<K, event::LocationChanged>)
            out.push_back("LocationChanged(" + n(k.contact_id.value_or(0)) + ")");
        },
        e->typ);
  }
  return out;
}

Message SendFixture::load(MsgId id) {
  auto m = Message::load_from_db(ctx(), id);
  if (!m) {
    ADD_FAILURE() << m.error().to_string();
    return Message{};
  }
  return std::move(*m);
}

std::string SendFixture::blob(const std::vector<uint8_t>& bytes, std::string_view name) {
  auto b = BlobObject::create_and_deduplicate_from_bytes(ctx(), bytes, name);
  if (!b) {
    ADD_FAILURE() << b.error().to_string();
    return "";
  }
  return b->as_name();
}

}  // namespace avelin::testing
