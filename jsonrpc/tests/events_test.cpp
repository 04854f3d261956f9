// The event record: every core kind has its API entry, and the converted fields.
#include <gtest/gtest.h>

#include <set>

#include "api/events.hpp"
#include "support/samples.hpp"

namespace avelin::api {
namespace {

// Checks how core events turn into the JSON record of the API. The helper converts one event for
// an account, keeps the whole record and its inner event as samples, the latter under the name of
// its kind, and returns the text with sorted keys. The first test walks all alternatives of the
// core variant and compares them with the table of declared kinds; the second compares complete
// texts for chosen values. Both go through the helper, so both also feed the samples.
std::string event_text(const EventType& e, uint32_t account = 7) {
  auto v = api_event_from_core(account, e);
  testing::keep_sample("Event", v);
  testing::keep_sample("EventType" + std::string(event_kind_of(e).kind), v.as_object().at("event"));
  return write_sorted(v);
}

TEST(EventRecord, EveryCoreKindHasItsEntryInTheApiOrder) {
  // Compared position by position, so a kind that is moved, renamed or added in the table needs
  // the same change here.
  static constexpr std::string_view api_order[] = {
      "Info", "SmtpConnected", "ImapConnected", "SmtpMessageSent", "ImapMessageDeleted", "ImapMessageMoved",
      "ImapInboxIdle", "NewBlobFile", "DeletedBlobFile", "Warning", "Error", "ErrorSelfNotInGroup", "MsgsChanged",
      "ReactionsChanged", "IncomingReaction", "IncomingWebxdcNotify", "IncomingMsg", "IncomingMsgBunch",
      "MsgsNoticed", "MsgDelivered", "MsgFailed", "MsgRead", "MsgDeleted", "ChatModified",
      "ChatEphemeralTimerModified", "ChatDeleted", "ContactsChanged", "LocationChanged", "ConfigureProgress",
      "ImexProgress", "ImexFileWritten", "SecurejoinInviterProgress", "SecurejoinJoinerProgress",
      "ConnectivityChanged", "SelfavatarChanged", "ConfigSynced", "WebxdcStatusUpdate", "WebxdcRealtimeData",
      "WebxdcRealtimeAdvertisementReceived", "WebxdcInstanceDeleted", "AccountsBackgroundFetchDone",
      "ChatlistChanged", "ChatlistItemChanged", "AccountsChanged", "AccountsItemChanged", "EventChannelOverflow",
      "IncomingCall", "IncomingCallAccepted", "OutgoingCallAccepted", "CallEnded", "TransportsModified"};
  auto kinds = event_kinds();
  // Has to stop the test on a mismatch, because the loop below indexes api_order by the size of
  // the other list.
  ASSERT_EQ(kinds.size(), std::size(api_order));
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(kinds[i].kind, api_order[i]);

  // Each core alternative, default-made, converts to its own kind with exactly the declared fields.
  std::set<std::string_view> seen;
  // Expands over the indices of the variant and runs the inner lambda once for each alternative.
  // The sequence comes from variant_size_v, so a new core event is covered without an edit here,
  // as long as it can be default-made.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (([&] {
       EventType e{std::in_place_index<I>};
       const auto& k = event_kind_of(e);
       // The table of kinds and the core's own naming function are separate sources of the name;
       // they must agree for each alternative.
       EXPECT_EQ(k.kind, event_type_name(e));
       seen.insert(k.kind);
       auto v = event_type_to_json(e).as_object();
       // The one extra member is "kind" itself. An event without fields, such as IncomingMsgBunch,
       // therefore converts to an object of size 1. Equal size plus the presence of each declared
       // name leaves no room for an undeclared member.
       EXPECT_EQ(v.size(), k.fields.size() + 1) << k.kind;
       for (const auto& f : k.fields) EXPECT_TRUE(v.contains(f.name)) << k.kind << " " << f.name;
       // Called only to keep a sample of each kind; the text is not looked at.
       event_text(e);
     }()),
     ...);
  }(std::make_index_sequence<std::variant_size_v<EventType>>{});
  // A set, so two alternatives that shared a kind would leave fewer than 51 names. The number
  // equals the length of api_order and has to grow with it.
  EXPECT_EQ(seen.size(), 51u);
}

// The expected texts are whole records, so they pin key spelling as well as values: MsgsChanged
// writes chatId while ChatDeleted and the call events write chat_id. Absent ids become null, as
// for a default ContactsChanged, but an unset ephemeral timer becomes 0. The overflow count is the
// largest 64-bit value and must keep all its digits; passing through a double would round it up to
// 18446744073709551616.
TEST(EventRecord, ConvertedFieldsAndTheirWrittenOrder) {
  // The bytes ff and fe never occur in UTF-8, so this path cannot be written as a JSON string; the
  // record then carries an empty path instead of failing.
  std::string bad_path = "/tmp/\xff\xfe.tar";
  struct Case {
    EventType e;
    // Keys stand in sorted order here, so "chatId" comes before "kind" and "msgId" after it,
    // whatever order the converter adds them in.
    std::string text;
  } cases[] = {
      {event::IncomingMsgBunch{}, R"({"contextId":7,"event":{"kind":"IncomingMsgBunch"}})"},
      {event::MsgsChanged{ChatId{10}, MsgId{9}}, R"({"contextId":7,"event":{"chatId":10,"kind":"MsgsChanged","msgId":9}})"},
      {event::ContactsChanged{}, R"({"contextId":7,"event":{"contactId":null,"kind":"ContactsChanged"}})"},
      {event::LocationChanged{ContactId{12}}, R"({"contextId":7,"event":{"contactId":12,"kind":"LocationChanged"}})"},
      {event::ChatEphemeralTimerModified{ChatId{11}, EphemeralTimer{}},
       R"({"contextId":7,"event":{"chatId":11,"kind":"ChatEphemeralTimerModified","timer":0}})"},
      {event::ChatEphemeralTimerModified{ChatId{11}, EphemeralTimer{60}},
       R"({"contextId":7,"event":{"chatId":11,"kind":"ChatEphemeralTimerModified","timer":60}})"},
      {event::ImexFileWritten{bad_path}, R"({"contextId":7,"event":{"kind":"ImexFileWritten","path":""}})"},
      {event::ImexFileWritten{"/tmp/b.tar"}, R"({"contextId":7,"event":{"kind":"ImexFileWritten","path":"/tmp/b.tar"}})"},
      {event::WebxdcRealtimeData{MsgId{20}, {}}, R"({"contextId":7,"event":{"data":[],"kind":"WebxdcRealtimeData","msgId":20}})"},
      {event::WebxdcRealtimeData{MsgId{20}, {0, 255}},
       R"({"contextId":7,"event":{"data":[0,255],"kind":"WebxdcRealtimeData","msgId":20}})"},
      {event::SecurejoinInviterProgress{ContactId{10}, ChatId{12}, Chattype::InBroadcast, 1000},
       R"({"contextId":7,"event":{"chatId":12,"chatType":"InBroadcast","contactId":10,"kind":"SecurejoinInviterProgress","progress":1000}})"},
      {event::SecurejoinInviterProgress{ContactId{10}, ChatId{12}, Chattype::Single, 300},
       R"({"contextId":7,"event":{"chatId":12,"chatType":"Single","contactId":10,"kind":"SecurejoinInviterProgress","progress":300}})"},
      {event::ChatDeleted{ChatId{14}}, R"({"contextId":7,"event":{"chat_id":14,"kind":"ChatDeleted"}})"},
      {event::IncomingCall{MsgId{30}, ChatId{12}, "sdp", true},
       R"({"contextId":7,"event":{"chat_id":12,"has_video":true,"kind":"IncomingCall","msg_id":30,"place_call_info":"sdp"}})"},
      {event::OutgoingCallAccepted{MsgId{30}, ChatId{12}, "answer"},
       R"({"contextId":7,"event":{"accept_call_info":"answer","chat_id":12,"kind":"OutgoingCallAccepted","msg_id":30}})"},
      {event::ConfigureProgress{0, "Bad password"},
       R"({"contextId":7,"event":{"comment":"Bad password","kind":"ConfigureProgress","progress":0}})"},
      {event::ConfigSynced{Config::Displayname}, R"({"contextId":7,"event":{"key":"displayname","kind":"ConfigSynced"}})"},
      {event::IncomingReaction{ChatId{12}, ContactId{10}, MsgId{40}, Reaction{"👍"}},
       R"({"contextId":7,"event":{"chatId":12,"contactId":10,"kind":"IncomingReaction","msgId":40,"reaction":"👍"}})"},
      {event::IncomingWebxdcNotify{ChatId{12}, ContactId{10}, MsgId{40}, "hi", std::nullopt},
       R"({"contextId":7,"event":{"chatId":12,"contactId":10,"href":null,"kind":"IncomingWebxdcNotify","msgId":40,"text":"hi"}})"},
      {event::ChatlistItemChanged{}, R"({"contextId":7,"event":{"chatId":null,"kind":"ChatlistItemChanged"}})"},
      {event::EventChannelOverflow{18446744073709551615ULL},
       R"({"contextId":7,"event":{"kind":"EventChannelOverflow","n":18446744073709551615}})"},
  };
  // The account is left at the helper's default, which is where the contextId of 7 in each
  // expected text comes from.
  for (const auto& c : cases) EXPECT_EQ(event_text(c.e), c.text);
}

}  // namespace
}  // namespace avelin::api
