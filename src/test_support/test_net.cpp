/*
 * Lets accounts in one process exchange real mails as strings. Writing stores a message through
 * the sending code and renders it from the stored row; receiving runs the mail through the
 * incoming pipeline of the other account. Mails that the core queues by itself are fetched from
 * the smtp table and passed on separately. The asynchronous calls run to their end on the shared
 * test runtime, so each step is finished before the next begins.
 */
#include "test_support/test_net.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "mimefactory/mimefactory.hpp"
#include "send/send_msg.hpp"
#include "sql/sql.hpp"
#include "stock_str/stock_context.hpp"
#include "sync/sync.hpp"

namespace avelin::testing {

namespace {

// Unwraps a result. On an error it records a non-fatal failure and returns a default T, so the
// test goes on with an empty value. The streamed text is evaluated only when the check fails, so
// error() is not called on a good result.
template <class T>
T must(Result<T> r, std::string_view what) {
  EXPECT_TRUE(r) << what << ": " << r.error().to_string();
  return r ? std::move(*r) : T{};
}

}  // namespace

ChatId NetAccount::chat_with(const NetAccount& peer) {
  std::string fpr = key_fingerprint(peer.key.public_key).hex();
  auto known = ctx().sql.exists("SELECT COUNT(*) FROM public_keys WHERE fingerprint=?", {fpr});
  bool has_key = must(std::move(known), "public key lookup");
  // The fingerprint is passed only if this account has the peer's key already; an empty one asks
  // for the contact by address alone.
  auto added = Contact::add_or_lookup_ex(ctx(), "", peer.addr, has_key ? fpr : "",
                                         Origin::UserCreated);
  ContactId id = must(std::move(added), "contact").id;
  return must(create_chat_for_contact(ctx(), id), "chat");
}

std::string NetAccount::write(ChatId chat, std::string text, const Params& params) {
  Message msg = Message::new_text(std::move(text));
  msg.param = params;
  MsgId id = must(async::block_on(test_runtime(), send_msg(ctx(), chat, msg)), "send_msg");
  // The builder gets the message as read back from the database, not the local `msg` that was
  // handed to send_msg.
  Message stored = must(Message::load_from_db(ctx(), id), "load");
  auto builder = async::block_on(test_runtime(), OutgoingMimeBuilder::for_message(ctx(), stored));
  if (!builder) {
    ADD_FAILURE() << "builder: " << builder.error().to_string();
    return {};
  }
  auto mail =
      async::block_on(test_runtime(), OutgoingMimeBuilder::render(std::move(*builder), ctx()));
  if (!mail) {
    ADD_FAILURE() << "render: " << mail.error().to_string();
    return {};
  }
  return mail->message;
}

Result<std::optional<ReceivedMessage>> NetAccount::receive(const std::string& mail) {
  // A mail without a Message-ID line is received under the fixed id "GEN_net".
  auto id = find_message_id_line(mail);
  std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(mail.data()), mail.size());
  return async::block_on(test_runtime(), receive_imf(ctx(), id.value_or("GEN_net"), raw, false));
}

std::optional<std::string> NetAccount::write_sync() {
  auto flushed = must(async::block_on(test_runtime(), flush_sync_items(ctx())), "flush sync items");
  // Nothing was pending, which is no failure; a flushed message without a row in imap_send is one.
  if (!flushed) return std::nullopt;
  auto mime = must(ctx().sql.query_value<std::string>("SELECT mime FROM imap_send WHERE msg_id=?",
                                                      {*flushed}),
                   "upload queue");
  EXPECT_TRUE(mime) << "the sync message was not queued for upload";
  return mime;
}

std::vector<std::string> NetAccount::take_queued() {
  // The rows are read completely before the first is deleted. Each is removed by its id, so a
  // later call returns only what was queued since.
  auto rows = must(ctx().sql.query_list("SELECT id, mime FROM smtp ORDER BY id", {},
                                        [](const Row& r) -> Result<std::pair<int64_t, std::string>> {
                                          AV_TRY(int64_t id, r.get<int64_t>(0));
                                          AV_TRY(std::string mime, r.get<std::string>(1));
                                          return std::pair{id, std::move(mime)};
                                        }),
                   "smtp queue");
  std::vector<std::string> out;
  for (auto& [id, mime] : rows) {
    must(ctx().sql.execute("DELETE FROM smtp WHERE id=?", {id}), "smtp row");
    out.push_back(std::move(mime));
  }
  return out;
}

size_t pass_queued(NetAccount& from, std::initializer_list<NetAccount*> to) {
  // The queue is emptied before anyone receives, so answers queued during the loop wait for
  // another call. The result counts mails, not deliveries: 2 mails to 3 peers are 6 receive calls
  // and return 2.
  auto mails = from.take_queued();
  for (const auto& mail : mails)
    for (NetAccount* peer : to) {
      auto r = peer->receive(mail);
      EXPECT_TRUE(r) << peer->addr << " receiving: " << r.error().to_string();
    }
  return mails.size();
}

Message deliver(NetAccount& from, NetAccount& to, ChatId chat, std::string text) {
  std::string mail = from.write(chat, std::move(text));
  auto r = to.receive(mail);
  EXPECT_TRUE(r) << r.error().to_string();
  // An error, an empty result and a result without message ids all end here, with the mail
  // printed; this also guards back() below, which needs a non-empty list.
  if (!r || !*r || (*r)->message_ids.empty()) {
    ADD_FAILURE() << "nothing stored for:\n" << mail;
    return Message{};
  }
  return must(Message::load_from_db(to.ctx(), (*r)->message_ids.back()), "received");
}

}  // namespace avelin::testing
