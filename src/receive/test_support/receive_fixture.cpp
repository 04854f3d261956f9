/*
 * Feeds hand-written mail to the receive functions and reads back what they stored. Line ends
 * become CRLF and the id comes from the mail's own Message-ID line, with a fixed fallback; the
 * coroutines are run to their end on the test runtime, so tests stay synchronous. The helpers that
 * return plain values report failures to gtest and hand back an empty object, which lets the test
 * go on.
 */
#include "receive/test_support/receive_fixture.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "async/task.hpp"
#include "chat/chat.hpp"
#include "context/context.hpp"

namespace avelin::testing {

std::string plain_mail(std::string_view headers, std::string_view body) {
  // `headers` must end with a newline, since the Content-Type line is joined straight onto it.
  return crlf(std::string(headers) + "Content-Type: text/plain; charset=utf-8\n\n" +
              std::string(body) + "\n");
}

Result<std::optional<ReceivedMessage>> ReceiveAccount::receive(std::string_view mail, bool seen,
                                                               std::optional<uint32_t> partial,
                                                               std::string rfc724_mid) {
  std::string bytes = crlf(mail);
  if (rfc724_mid.empty()) {
    auto id = find_message_id_line(bytes);
    rfc724_mid = id ? *id : "GEN_fixture";
  }
  std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return async::block_on(test_runtime(), receive_imf(ctx(), rfc724_mid, raw, seen, partial));
}

Result<std::vector<Result<std::optional<ReceivedMessage>>>> ReceiveAccount::receive_batch(
    const std::vector<std::string>& mails) {
  std::vector<std::string> bytes;
  std::vector<IncomingMail> in;
  // The entries of `in` point into these strings. Without the reserve, growth would move the
  // strings and leave the earlier pointers dangling.
  bytes.reserve(mails.size());
  for (const auto& m : mails) {
    bytes.push_back(crlf(m));
    auto id = find_message_id_line(bytes.back());
    in.push_back({id ? *id : "GEN_fixture",
                  {reinterpret_cast<const uint8_t*>(bytes.back().data()), bytes.back().size()},
                  false,
                  std::nullopt});
  }
  return async::block_on(test_runtime(), receive_imf_batch(ctx(), in));
}

Message ReceiveAccount::receive_msg(std::string_view mail, bool seen) {
  auto r = receive(mail, seen);
  EXPECT_TRUE(r) << r.error().to_string();
  // Receiving can succeed and store nothing, so three levels are checked; with several rows the
  // last one is returned.
  if (!r || !*r || (*r)->message_ids.empty()) {
    ADD_FAILURE() << "nothing stored";
    return Message{};
  }
  auto m = Message::load_from_db(ctx(), (*r)->message_ids.back());
  EXPECT_TRUE(m) << m.error().to_string();
  return m ? *m : Message{};
}

Message ReceiveAccount::last_msg() {
  // MAX over no rows gives NULL, hence the check of the value inside the result as well.
  auto id = ctx().sql.query_value<int64_t>("SELECT MAX(id) FROM msgs WHERE chat_id>9");
  EXPECT_TRUE(id && *id);
  auto m = Message::load_from_db(ctx(), static_cast<MsgId>(id && *id ? **id : 0));
  EXPECT_TRUE(m);
  return m ? *m : Message{};
}

Chat ReceiveAccount::chat_of(const Message& m) {
  auto c = Chat::load_from_db(ctx(), m.chat_id);
  EXPECT_TRUE(c) << c.error().to_string();
  return c ? *c : Chat{};
}

size_t ReceiveAccount::count(std::string_view sql, SqlValues values) {
  auto n = ctx().sql.count(sql, std::move(values));
  EXPECT_TRUE(n) << n.error().to_string();
  return n ? *n : 0;
}

}  // namespace avelin::testing
