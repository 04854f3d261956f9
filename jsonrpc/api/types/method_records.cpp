/*
 * Builds the schemas of the records that API methods return, as a list of pairs of a name and a
 * schema. Two file-local helpers build the larger variant types, the scanned code and the message
 * load result, and the one exported function places their results at the head of its list and
 * writes the other records inline. Everything here is description: no message is loaded and no
 * value is converted. The functions keep no state, so each call builds the whole list anew and
 * they may be called in any order.
 */
#include "api/types/method_records.hpp"

#include <boost/json/object.hpp>

#include "api/types/message.hpp"

namespace avelin::api {

namespace {

// The kinds of a scanned code, as check_qr names them, with the members each carries.
schema::Type qr_record_schema() {
  namespace s = schema;
  // The four members common to the contact, group and broadcast invitations. The list is used as
  // it stands for the three contact kinds and as the base of the other two, so a member added here
  // appears in nine kinds at once.
  s::Members invite = {{"contact_id", s::nullable(s::contact_id())},
                       {"fingerprint", s::string()},
                       {"invitenumber", s::string()},
                       {"authcode", s::string()}};
  // Returns a copy of the shared members with the extra ones appended, leaving `invite` itself
  // unchanged for its later uses. The capture by reference is sound because the lambda is called
  // only while this function runs. For a group, the four shared members are followed by grpname
  // and grpid, six in all.
  auto with = [&invite](s::Members more) {
    s::Members all = invite;
    // `more` was taken by value, so moving out of its elements empties only this call's own copy.
    for (auto& m : more) all.push_back(std::move(m));
    return all;
  };
  s::Members group = with({{"grpname", s::string()}, {"grpid", s::string()}});
  // A broadcast carries its title as "name", where a group uses "grpname"; the two lists are
  // therefore not interchangeable.
  s::Members broadcast = with({{"name", s::string()}, {"grpid", s::string()}});
  s::Members contact = {{"contact_id", s::nullable(s::contact_id())}};
  // The ask, withdraw and revive kinds come in matching triples that share one member list per
  // target. An empty list, as in backupTooNew, means the kind has no members of its own. Member
  // names here are in snake case, unlike most records below, and are plain strings the compiler
  // can't check.
  return s::tagged({{"askVerifyContact", invite},
                    {"askVerifyGroup", group},
                    {"askJoinBroadcast", broadcast},
                    {"fprOk", contact},
                    {"fprMismatch", contact},
                    {"fprWithoutAddr", {{"fingerprint", s::string()}}},
                    {"account", {{"domain", s::string()}}},
                    {"backup2", {{"node_addr", s::string()}, {"auth_token", s::string()}}},
                    {"backupTooNew", {}},
                    {"proxy", {{"url", s::string()}, {"host", s::string()}, {"port", s::u16()}}},
                    {"addr", {{"contact_id", s::nullable(s::contact_id())}, {"draft", s::nullable(s::string())}}},
                    {"url", {{"url", s::string()}}},
                    {"text", {{"text", s::string()}}},
                    {"withdrawVerifyContact", invite},
                    {"withdrawVerifyGroup", group},
                    {"withdrawJoinBroadcast", broadcast},
                    {"reviveVerifyContact", invite},
                    {"reviveVerifyGroup", group},
                    {"reviveJoinBroadcast", broadcast},
                    {"login", {{"address", s::string()}}}},
                   "What a scanned code is.");
}

// Takes the members of the successful case from `message_record_members()` instead of listing them
// again, so a change to the message record reaches this variant too.
schema::Type message_load_result_schema() {
  namespace s = schema;
  return s::tagged({{"message", message_record_members()}, {"loadingError", {{"error", s::string()}}}},
                   "A message record, or why it could not be loaded.");
}

}  // namespace

std::vector<std::pair<std::string, schema::Type>> method_record_schemas() {
  namespace s = schema;
  auto text = [] { return s::string(); };
  auto opt_text = [] { return s::nullable(s::string()); };
  // Entries are self-contained except for ChatType, which is referred to by name and has no entry
  // in this list. Small variants such as ephemeralTimer are nested in place: disabled has no
  // members, while enabled carries a 32-bit duration. The provider status is written as a raw JSON
  // schema object to state its range, so 1 to 3 fit and 0 or 4 do not.
  return {
      {"Qr", qr_record_schema()},
      {"MessageLoadResult", message_load_result_schema()},
      {"MessageListItem",
       s::tagged({{"message", {{"msg_id", s::msg_id()}}}, {"dayMarker", {{"timestamp", s::i64()}}}},
                 "An entry of a chat's message list.")},
      {"MessageInfo",
       s::record({{"ephemeralTimer",
                   s::tagged({{"disabled", {}}, {"enabled", {{"duration", s::u32()}}}})},
                  {"ephemeralTimestamp", s::nullable(s::i64())},
                  {"error", opt_text()},
                  {"hopInfo", text()},
                  {"rfc724Mid", text()},
                  {"serverUrls", s::array(text())}},
                 "Details of one message.")},
      {"MessageNotificationInfo",
       s::record({{"id", s::msg_id()},
                  {"chatId", s::chat_id()},
                  {"accountId", s::account_id()},
                  {"image", opt_text()},
                  {"imageMimeType", opt_text()},
                  {"chatName", text()},
                  {"chatProfileImage", opt_text()},
                  {"summaryPrefix", opt_text()},
                  {"summaryText", text()}},
                 "What a notification of a message shows.")},
      {"MessageReadReceipt", s::record({{"contactId", s::contact_id()}, {"timestamp", s::i64()}},
                                       "Who read a message, and when.")},
      {"MessageSearchResult",
       s::record({{"id", s::msg_id()},
                  {"authorProfileImage", opt_text()},
                  {"authorName", text()},
                  {"authorColor", s::color()},
                  {"authorId", s::contact_id()},
                  {"chatProfileImage", opt_text()},
                  {"chatColor", s::color()},
                  {"chatName", text()},
                  {"chatType", s::ref("ChatType")},
                  {"isChatContactRequest", s::boolean()},
                  {"isChatArchived", s::boolean()},
                  {"message", text()},
                  {"timestamp", s::i64()},
                  {"chatId", s::chat_id()}},
                 "A message found by a search, with its chat and sender.")},
      {"Location",
       s::record({{"locationId", s::u32()},
                  {"isIndependent", s::boolean()},
                  {"latitude", s::f64()},
                  {"longitude", s::f64()},
                  {"accuracy", s::f64()},
                  {"timestamp", s::i64()},
                  {"contactId", s::contact_id()},
                  {"msgId", s::msg_id()},
                  {"chatId", s::chat_id()},
                  {"marker", opt_text()}},
                 "A point of a location stream.")},
      {"WebxdcMessageInfo",
       s::record({{"name", text()},
                  {"icon", text()},
                  {"document", opt_text()},
                  {"summary", opt_text()},
                  {"sourceCodeUrl", opt_text()},
                  {"internetAccess", s::boolean()},
                  {"selfAddr", text()},
                  {"sendUpdateInterval", s::u64()},
                  {"sendUpdateMaxSize", s::u64()}},
                 "What an app message declares about its app.")},
      {"ProviderInfo",
       s::record({{"id", text()},
                  {"beforeLoginHint", text()},
                  {"overviewPage", text()},
                  {"status", boost::json::object{{"type", "integer"}, {"minimum", 1}, {"maximum", 3}}}},
                 "A known e-mail provider; status 1 works, 2 needs preparation, 3 is broken.")},
      {"HttpResponse", s::record({{"blob", text()}, {"mimetype", opt_text()}, {"encoding", opt_text()}},
                                 "A fetched resource, the body in base64 without padding.")},
  };
}

}  // namespace avelin::api
