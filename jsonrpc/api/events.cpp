/*
 * Turns core events into the JSON objects API clients receive, and describes those same objects as
 * schema types. Both come from one table, in which an entry pairs a kind's name, members and
 * description with a function that copies the event's fields. To convert an event, its variant
 * index selects the entry, "kind" is written, and the entry's function adds the rest. The schema
 * side walks the same entries, so a kind's declared members and the code that writes them sit side
 * by side and must be edited together. Both lookup tables are built on first use and only read
 * afterwards, so no setup call is needed.
 */
#include "api/events.hpp"
#include "api/types/values.hpp"

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <mutex>

#include "base/text.hpp"
#include "config/config.hpp"

namespace avelin::api {

namespace {

namespace s = schema;
using boost::json::object;
using boost::json::value;

// A template because chat and contact ids are separate types. An absent id still yields a value,
// null, so the key stays in the object, as the members declared nullable expect.
template <class Id>
value opt_id(const std::optional<Id>& v) {
  return v ? id_json(id_value(*v)) : value(nullptr);
}
// Null keeps an absent text distinct from an empty one, which stays "".
value opt_text(const std::optional<std::string>& v) { return v ? value(*v) : value(nullptr); }

// Gives every kind the same function signature, so the table can hold plain function pointers. The
// event must hold an E: std::get throws std::bad_variant_access on any other alternative, which is
// why callers pick the entry by the event's own index first.
template <class E, auto F>
void fill_as(const EventType& e, object& o) {
  // F is a lambda without captures passed as a template argument, so each table entry gets its own
  // instantiation and needs no stored state.
  F(std::get<E>(e), o);
}

// One table entry: the core type whose fields fill it, its name, members and description.
#define AV_KIND(Type, Fields, Text, ...)                                               \
  EventKindDecl {                                                                      \
    #Type, Fields, Text, &fill_as<event::Type, [](const event::Type& e, object& o) {   \
      (void)e;                                                                         \
      (void)o;                                                                         \
      __VA_ARGS__;                                                                     \
    }>                                                                                 \
  }

// This and the next two are member lists shared by several kinds. The keys here and the keys
// written in the entry's body are separate string literals that the compiler does not compare, so
// a renamed key has to change in both.
s::Members msg_field() { return {{"msg", s::string()}}; }
s::Members chat_msg() { return {{"chatId", s::chat_id()}, {"msgId", s::msg_id()}}; }
// The call kinds spell their keys with underscores, while chat_msg has chatId and msgId. The two
// lists are therefore not interchangeable, although they carry the same ids.
s::Members call_ids() { return {{"msg_id", s::msg_id()}, {"chat_id", s::chat_id()}}; }

// The order of the entries is the order event_kinds and event_schemas hand out; it need not follow
// the core's variant, since by_core_index matches by name. The first macro argument serves twice,
// as the core type under event:: and, turned into a string, as the API name, so it has to equal
// what event_type_name returns for that type.
std::vector<EventKindDecl> make_kinds() {
  std::vector<EventKindDecl> k;
  k.push_back(AV_KIND(Info, msg_field(), "An informational log line of the core.", o["msg"] = e.msg));
  k.push_back(AV_KIND(SmtpConnected, msg_field(), "Connected to the SMTP server.", o["msg"] = e.msg));
  k.push_back(AV_KIND(ImapConnected, msg_field(), "Connected to the IMAP server.", o["msg"] = e.msg));
  k.push_back(AV_KIND(SmtpMessageSent, msg_field(), "A message went out over SMTP.", o["msg"] = e.msg));
  k.push_back(AV_KIND(ImapMessageDeleted, msg_field(), "A message was deleted on the server.", o["msg"] = e.msg));
  k.push_back(AV_KIND(ImapMessageMoved, msg_field(), "A message was moved on the server.", o["msg"] = e.msg));
  // A kind without members passes {} and no body, so its JSON object holds "kind" alone.
  k.push_back(AV_KIND(ImapInboxIdle, {}, "The inbox loop waits for new mail."));
  // The member list stands in parentheses because the preprocessor splits macro arguments at
  // commas even inside braces.
  k.push_back(AV_KIND(NewBlobFile, (s::Members{{"file", s::string()}}), "A file was added to the blob folder.", o["file"] = e.file));
  k.push_back(AV_KIND(DeletedBlobFile, (s::Members{{"file", s::string()}}), "A file was removed from the blob folder.", o["file"] = e.file));
  k.push_back(AV_KIND(Warning, msg_field(), "A warning of the core.", o["msg"] = e.msg));
  k.push_back(AV_KIND(Error, msg_field(), "An error to show to the user.", o["msg"] = e.msg));
  k.push_back(AV_KIND(ErrorSelfNotInGroup, msg_field(), "Writing to a group the user is not a member of.", o["msg"] = e.msg));
  // Ids are written as they are, so "any" reaches the client as 0 and not as null; ContactsChanged
  // and ChatlistItemChanged use null for the same purpose.
  k.push_back(AV_KIND(MsgsChanged, chat_msg(), "Messages or their chat changed; 0 stands for any.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["msgId"] = id_json(id_value(e.msg_id))));
  k.push_back(AV_KIND(ReactionsChanged, (s::Members{{"chatId", s::chat_id()}, {"msgId", s::msg_id()}, {"contactId", s::contact_id()}}),
                      "The reactions to a message changed.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["msgId"] = id_json(id_value(e.msg_id));
                      o["contactId"] = id_json(id_value(e.contact_id))));
  k.push_back(AV_KIND(IncomingReaction,
                      (s::Members{{"chatId", s::chat_id()}, {"contactId", s::contact_id()}, {"msgId", s::msg_id()}, {"reaction", s::string()}}),
                      "A contact reacted to one of the user's messages.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["contactId"] = id_json(id_value(e.contact_id));
                      o["msgId"] = id_json(id_value(e.msg_id)); o["reaction"] = e.reaction.reaction));
  k.push_back(AV_KIND(IncomingWebxdcNotify,
                      (s::Members{{"chatId", s::chat_id()}, {"contactId", s::contact_id()}, {"msgId", s::msg_id()},
                                  {"text", s::string()}, {"href", s::nullable(s::string())}}),
                      "An app asks to notify the user.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["contactId"] = id_json(id_value(e.contact_id));
                      o["msgId"] = id_json(id_value(e.msg_id)); o["text"] = e.text; o["href"] = opt_text(e.href)));
  k.push_back(AV_KIND(IncomingMsg, chat_msg(), "A new message arrived.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["msgId"] = id_json(id_value(e.msg_id))));
  k.push_back(AV_KIND(IncomingMsgBunch, {}, "A batch of new messages has been received."));
  k.push_back(AV_KIND(MsgsNoticed, (s::Members{{"chatId", s::chat_id()}}), "The messages of a chat were noticed.",
                      o["chatId"] = id_json(id_value(e.chat_id))));
  k.push_back(AV_KIND(MsgDelivered, chat_msg(), "An outgoing message was delivered.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["msgId"] = id_json(id_value(e.msg_id))));
  k.push_back(AV_KIND(MsgFailed, chat_msg(), "An outgoing message failed.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["msgId"] = id_json(id_value(e.msg_id))));
  k.push_back(AV_KIND(MsgRead, chat_msg(), "An outgoing message was read.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["msgId"] = id_json(id_value(e.msg_id))));
  k.push_back(AV_KIND(MsgDeleted, chat_msg(), "A message was deleted.",
                      o["chatId"] = id_json(id_value(e.chat_id)); o["msgId"] = id_json(id_value(e.msg_id))));
  k.push_back(AV_KIND(ChatModified, (s::Members{{"chatId", s::chat_id()}}), "A chat's name, image, members or settings changed.",
                      o["chatId"] = id_json(id_value(e.chat_id))));
  // The core holds the duration as an optional, but the member is a plain u32. A timer without a
  // duration is therefore written as 0, and one of 3600 as 3600.
  k.push_back(AV_KIND(ChatEphemeralTimerModified, (s::Members{{"chatId", s::chat_id()}, {"timer", s::u32()}}),
                      "A chat's disappearing-messages timer changed; 0 is off.",
                      o["chatId"] = id_json(id_value(e.chat_id));
                      o["timer"] = id_json(e.timer.duration.value_or(0))));
  // The key is chat_id here, unlike chatId in ChatModified just above.
  k.push_back(AV_KIND(ChatDeleted, (s::Members{{"chat_id", s::chat_id()}}), "A chat was deleted.",
                      o["chat_id"] = id_json(id_value(e.chat_id))));
  k.push_back(AV_KIND(ContactsChanged, (s::Members{{"contactId", s::nullable(s::contact_id())}}), "A contact, or the contact list, changed.",
                      o["contactId"] = opt_id(e.contact_id)));
  k.push_back(AV_KIND(LocationChanged, (s::Members{{"contactId", s::nullable(s::contact_id())}}), "Locations of a contact, or of all, changed.",
                      o["contactId"] = opt_id(e.contact_id)));
  k.push_back(AV_KIND(ConfigureProgress, (s::Members{{"progress", s::u16()}, {"comment", s::nullable(s::string())}}),
                      "Progress of a configuration: 0 failed, 1000 done.",
                      o["progress"] = e.progress; o["comment"] = opt_text(e.comment)));
  k.push_back(AV_KIND(ImexProgress, (s::Members{{"progress", s::u16()}}), "Progress of an import or export: 0 failed, 1000 done.",
                      o["progress"] = e.progress));
  // JSON text has to be UTF-8, while a native path can hold arbitrary bytes. A path that is not
  // valid UTF-8 is sent as "", so the client still learns that a file was written, but not where.
  k.push_back(AV_KIND(ImexFileWritten, (s::Members{{"path", s::string()}}), "An export wrote a file.",
                      const std::string& p = e.path.native();
                      o["path"] = text::is_valid_utf8(p) ? p : std::string()));
  // The chat type goes out as a name, and its member refers to "ChatType", which event_schemas has
  // to define under exactly that name.
  k.push_back(AV_KIND(SecurejoinInviterProgress,
                      (s::Members{{"contactId", s::contact_id()}, {"chatType", s::ref("ChatType")}, {"chatId", s::chat_id()}, {"progress", s::u16()}}),
                      "Progress of a contact joining through the user's invitation.",
                      o["contactId"] = id_json(id_value(e.contact_id));
                      o["chatType"] = api_chat_type_from_core(e.chat_type);
                      o["chatId"] = id_json(id_value(e.chat_id)); o["progress"] = e.progress));
  k.push_back(AV_KIND(SecurejoinJoinerProgress, (s::Members{{"contactId", s::contact_id()}, {"progress", s::u16()}}),
                      "Progress of the user joining through an invitation.",
                      o["contactId"] = id_json(id_value(e.contact_id)); o["progress"] = e.progress));
  k.push_back(AV_KIND(ConnectivityChanged, {}, "The connectivity of the account changed."));
  k.push_back(AV_KIND(SelfavatarChanged, {}, "The user's avatar changed."));
  // The setting is sent as its textual key name, matching the string member, and the event carries
  // no value.
  k.push_back(AV_KIND(ConfigSynced, (s::Members{{"key", s::string()}}), "A setting came from another device or was sent to them.",
                      o["key"] = config_key_name(e.key)));
  k.push_back(AV_KIND(WebxdcStatusUpdate, (s::Members{{"msgId", s::msg_id()}, {"statusUpdateSerial", s::u32()}}),
                      "An app received a status update.",
                      o["msgId"] = id_json(id_value(e.msg_id));
                      o["statusUpdateSerial"] = id_json(id_value(e.status_update_serial))));
  // The bytes become a JSON array of numbers, so 0x01 0xff is sent as [1,255]. The array is
  // reserved up front, as its final length is known.
  k.push_back(AV_KIND(WebxdcRealtimeData, (s::Members{{"msgId", s::msg_id()}, {"data", s::array(s::u8())}}),
                      "Realtime data for an app.",
                      o["msgId"] = id_json(id_value(e.msg_id)); boost::json::array a; a.reserve(e.data.size());
                      for (uint8_t b : e.data) a.emplace_back(static_cast<uint64_t>(b));
                      o["data"] = std::move(a)));
  k.push_back(AV_KIND(WebxdcRealtimeAdvertisementReceived, (s::Members{{"msgId", s::msg_id()}}), "A peer joined an app's realtime channel.",
                      o["msgId"] = id_json(id_value(e.msg_id))));
  k.push_back(AV_KIND(WebxdcInstanceDeleted, (s::Members{{"msgId", s::msg_id()}}), "An app message was deleted.",
                      o["msgId"] = id_json(id_value(e.msg_id))));
  k.push_back(AV_KIND(AccountsBackgroundFetchDone, {}, "The background fetch of all accounts ended."));
  k.push_back(AV_KIND(ChatlistChanged, {}, "The order or set of chat-list entries changed."));
  k.push_back(AV_KIND(ChatlistItemChanged, (s::Members{{"chatId", s::nullable(s::chat_id())}}), "One chat-list entry, or all, changed.",
                      o["chatId"] = opt_id(e.chat_id)));
  k.push_back(AV_KIND(AccountsChanged, {}, "Accounts were added, removed or reordered."));
  k.push_back(AV_KIND(AccountsItemChanged, {}, "An account's name, address or avatar changed."));
  k.push_back(AV_KIND(EventChannelOverflow, (s::Members{{"n", s::u64()}}), "The reader fell behind and lost this many events.",
                      o["n"] = e.n));
  k.push_back(AV_KIND(IncomingCall,
                      (s::Members{{"msg_id", s::msg_id()}, {"chat_id", s::chat_id()}, {"place_call_info", s::string()}, {"has_video", s::boolean()}}),
                      "A contact calls.",
                      o["msg_id"] = id_json(id_value(e.msg_id)); o["chat_id"] = id_json(id_value(e.chat_id));
                      o["place_call_info"] = e.place_call_info; o["has_video"] = e.has_video));
  k.push_back(AV_KIND(IncomingCallAccepted, call_ids(), "An incoming call was accepted on another device.",
                      o["msg_id"] = id_json(id_value(e.msg_id)); o["chat_id"] = id_json(id_value(e.chat_id))));
  k.push_back(AV_KIND(OutgoingCallAccepted,
                      (s::Members{{"msg_id", s::msg_id()}, {"chat_id", s::chat_id()}, {"accept_call_info", s::string()}}),
                      "The callee accepted the user's call.",
                      o["msg_id"] = id_json(id_value(e.msg_id)); o["chat_id"] = id_json(id_value(e.chat_id));
                      o["accept_call_info"] = e.accept_call_info));
  k.push_back(AV_KIND(CallEnded, call_ids(), "A call ended.",
                      o["msg_id"] = id_json(id_value(e.msg_id)); o["chat_id"] = id_json(id_value(e.chat_id))));
  k.push_back(AV_KIND(TransportsModified, {}, "The account's transports changed."));
  return k;
}
#undef AV_KIND

// A local static is built once, even when several threads ask first. by_core_index keeps pointers
// into this vector and event_kinds a span over it, so it must not change after it is built.
const std::vector<EventKindDecl>& kinds() {
  static const std::vector<EventKindDecl> k = make_kinds();
  return k;
}

// Core variant index to the table entry, by name.
const std::array<const EventKindDecl*, std::variant_size_v<EventType>>& by_core_index() {
  // The names are compared only while this table is built; later lookups are a single array
  // access.
  static const auto table = [] {
    std::array<const EventKindDecl*, std::variant_size_v<EventType>> t{};
    // Expands to one assignment per alternative of the variant, for I = 0, 1, 2 and so on, since
    // in_place_index needs the index at compile time.
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((t[I] = [&]() -> const EventKindDecl* {
         // A default-constructed event is made just to ask for its name, so each core event type
         // must be constructible without arguments.
         EventType e{std::in_place_index<I>};
         std::string_view name = event_type_name(e);
         for (const auto& k : kinds())
           if (k.kind == name) return &k;
         // The slot stays null when no entry has the name. event_kind_of dereferences it
         // unchecked, so a kind added to the core needs its AV_KIND entry at the same time.
         return nullptr;
       }()),
       ...);
    }(std::make_index_sequence<std::variant_size_v<EventType>>{});
    return t;
  }();
  return table;
}

}  // namespace

std::span<const EventKindDecl> event_kinds() { return kinds(); }

// Relies on each core kind having an entry. The reference points into the static table and stays
// valid after the event is gone.
const EventKindDecl& event_kind_of(const EventType& e) { return *by_core_index()[e.index()]; }

boost::json::value event_type_to_json(const EventType& e) {
  const EventKindDecl& k = event_kind_of(e);
  object o;
  // One more than the members, for "kind".
  o.reserve(k.fields.size() + 1);
  // Boost.JSON objects keep insertion order, so "kind" comes first. A finished export, for
  // example, gives {"kind":"ImexProgress","progress":1000}.
  o["kind"] = k.kind;
  k.fill(e, o);
  return o;
}

// Wraps the tagged object with its account: ImapInboxIdle on account 3 becomes
// {"event":{"kind":"ImapInboxIdle"},"contextId":3}. The shape is described by "Event" in
// event_schemas, so the two change together.
boost::json::value api_event_from_core(uint32_t account_id, const EventType& e) {
  return object{{"event", event_type_to_json(e)}, {"contextId", static_cast<uint64_t>(account_id)}};
}

// These five names are listed again for "ChatType" in event_schemas, and a client sees them as
// text, so both places must agree. The default branch also means that the compiler does not point
// out a chat type added to the core.
std::string_view api_chat_type_from_core(Chattype t) {
  switch (t) {
    case Chattype::Single: return "Single";
    case Chattype::Group: return "Group";
    case Chattype::Mailinglist: return "Mailinglist";
    case Chattype::OutBroadcast: return "OutBroadcast";
    default: return "InBroadcast";
  }
}

// Yields one named type per kind, in table order, followed by the shared types they need and the
// union of them all.
std::vector<std::pair<std::string, schema::Type>> event_schemas() {
  std::vector<std::pair<std::string_view, schema::Members>> variants;
  std::vector<std::pair<std::string, schema::Type>> out;
  for (const auto& k : kinds()) {
    variants.push_back({k.kind, k.fields});
    // MsgRead, for example, becomes "EventTypeMsgRead": a tagged type with a single variant, so a
    // client can name one kind on its own.
    out.push_back({"EventType" + std::string(k.kind),
                   schema::tagged({{k.kind, k.fields}}, k.description)});
  }
  out.push_back({"ChatType", schema::one_of_names({"Single", "Group", "Mailinglist", "OutBroadcast", "InBroadcast"})});
  // The union repeats each kind's members inline and does not refer to the single types above.
  out.push_back({"EventType", schema::tagged(variants, "One core event: its kind and fields.")});
  out.push_back({"Event", schema::record({{"event", schema::ref("EventType")}, {"contextId", schema::account_id()}},
                                         "An event of one account.")});
  return out;
}

}  // namespace avelin::api
