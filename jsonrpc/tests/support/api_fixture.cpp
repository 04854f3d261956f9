/*
 * Fills the account's tables for a test and builds API records from them. Rows go in through the
 * core's insert query or raw SQL; the API's builders then run on a stored id and the result is
 * kept as a sample. Failures are recorded without ending the test, and a helper that returns a
 * name or record then returns an empty one.
 */
#include "support/api_fixture.hpp"

#include <boost/json/object.hpp>

#include "api/types/chat_list.hpp"
#include "api/types/message.hpp"
#include "blob/blob.hpp"
#include "chat/chat.hpp"
#include "chat/chat_queries.hpp"
#include "context/context.hpp"

namespace avelin::testing {

// The cache is cleared without naming an account, so entries left by an earlier test cannot reach
// this one.
ApiFixture::ApiFixture() { api::vcard_cache_clear(); }

MsgId ApiFixture::add(const StoredMsg& m) {
  OutgoingMsgRow row;
  row.rfc724_mid = create_outgoing_rfc724_mid();
  row.chat_id = m.chat;
  row.from_id = kSelfContactId;
  row.timestamp = m.sort_ts;
  row.type = m.type;
  row.state = m.state;
  row.txt = m.text;
  row.param = m.param.to_string();
  MsgId id = expect_ok(insert_outgoing_msg_query(ctx(), row));
  // The insert stores the self contact as sender, so the requested sender is set afterwards, with
  // the sent time and a received time equal to sort_ts.
  exec("UPDATE msgs SET from_id=?, timestamp_sent=?, timestamp_rcvd=? WHERE id=?",
       {int64_t(id_value(m.from)), m.sent_ts, m.sort_ts, int64_t(id_value(id))});
  return id;
}

std::string ApiFixture::blob(std::string_view bytes, std::string_view name) {
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto b = BlobObject::create_and_deduplicate_from_bytes(ctx(), data, name);
  if (!b) {
    ADD_FAILURE() << b.error().to_string();
    return {};
  }
  return b->as_name();
}

void ApiFixture::exec(std::string_view sql, SqlValues values) {
  auto r = ctx().sql.execute(sql, values);
  EXPECT_TRUE(r) << r.error().to_string();
}

boost::json::object ApiFixture::message(MsgId id) {
  auto r = run(api::build_message_record(ctx(), id));
  if (!r || !*r) {
    ADD_FAILURE() << (r ? "no message" : r.error().to_string());
    return {};
  }
  keep_sample("Message", **r);
  return (*r)->as_object();
}

boost::json::object ApiFixture::chat_list_item(ChatId id) {
  auto r = run(api::build_chat_list_item(ctx(), id));
  if (!r) {
    ADD_FAILURE() << r.error().to_string();
    return {};
  }
  keep_sample("ChatListItemFetchResult", *r);
  return r->as_object();
}

}  // namespace avelin::testing
