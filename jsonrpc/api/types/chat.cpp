/*
 * Builds the two chat records as JSON objects and turns the interface's mute setting into the
 * core's form. Both builders load the chat from the database and share one helper for their common
 * members; the full one adds contact records, counters and send state from further queries, and
 * the first step that fails ends the build with its error. A mute setting goes the other way: it
 * is read from JSON tokens, then checked against the clock when converted. The schemas at the end
 * repeat the member names by hand and must change together with the builders.
 */
#include "api/types/chat.hpp"

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <limits>

#include "api/events.hpp"
#include "api/types/contact.hpp"
#include "chat/chat.hpp"
#include "chat/chat_info.hpp"
#include "chat/chat_lists.hpp"
#include "chat/members.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin::api {

using boost::json::object;
using boost::json::value;

namespace {


// The members both records share, from the loaded chat and the three lookups.
Result<object> basic_members(Context& ctx, const Chat& chat) {
  // The lookups that can fail come before the object is made, so a failure leaves no half-filled
  // record behind.
  AV_TRY(auto image, chat.get_profile_image(ctx));
  AV_TRY(uint32_t color, chat.get_color(ctx));
  AV_TRY(bool encrypted, chat.is_encrypted(ctx));
  object o;
  // Sized for the full record, which goes on filling this same object: 13 members here and the 9
  // that build_full_chat adds.
  o.reserve(22);
  o["id"] = id_json(id_value(chat.id));
  o["name"] = chat.name;
  o["isEncrypted"] = encrypted;
  // A path that is not UTF-8 cannot be shown: null, like no image.
  o["profileImage"] = image ? opt_string(path_text(*image)) : value(nullptr);
  o["archived"] = chat.visibility == ChatVisibility::Archived;
  o["pinned"] = chat.visibility == ChatVisibility::Pinned;
  o["chatType"] = api_chat_type_from_core(chat.typ);
  o["isUnpromoted"] = chat.is_unpromoted();
  o["isSelfTalk"] = chat.is_self_talk();
  o["color"] = color_int_to_hex_string(color);
  o["isContactRequest"] = chat.blocked == Blocked::Request;
  o["isDeviceChat"] = chat.is_device_talk();
  o["isMuted"] = chat.mute_duration.is_muted();
  return o;
}

// The position in this table is cast to Kind, so the order must be that of the enum: "Until" is
// found at 2, which is Kind::Until.
constexpr std::array<std::string_view, 3> kMuteKinds = {"NotMuted", "Forever", "Until"};

}  // namespace

// A single current contact that cannot be loaded or converted fails the whole chat. Past contacts
// need no such lookup, since only their ids are shown.
async::Task<value> build_full_chat(Context& ctx, ChatId chat_id) {
  AV_CO_TRY(Chat chat, Chat::load_from_db(ctx, chat_id));
  AV_CO_TRY(auto ids, get_chat_contacts(ctx, chat_id));
  AV_CO_TRY(auto past, get_past_chat_contacts(ctx, chat_id));
  boost::json::array contacts, contact_ids, past_ids;
  std::optional<Contact> first;
  // Both arrays grow in the same pass, so contacts[i] is the record of contactIds[i].
  for (ContactId cid : ids) {
    AV_CO_TRY_CTX(Contact c, Contact::get_by_id(ctx, cid), "failed to load contact");
    auto record = co_await contact_to_rpc(ctx, c);
    if (!record) co_return std::unexpected(std::move(record).error().context("failed to load contact"));
    contacts.push_back(std::move(*record));
    contact_ids.push_back(id_json(id_value(cid)));
    if (!first) first = std::move(c);
  }
  for (ContactId cid : past) past_ids.push_back(id_json(id_value(cid)));
  AV_CO_TRY(object o, basic_members(ctx, chat));
  AV_CO_TRY(size_t fresh, chat_get_fresh_msg_cnt(ctx, chat_id));
  AV_CO_TRY(EphemeralTimer timer, ephemeral_timer_load_for_chat(ctx, chat_id));
  AV_CO_TRY(auto reason, chat.why_cant_send(ctx));
  bool seen_recently = false;
  // Only a Single chat can report recent activity; other types, and a Single chat without members,
  // keep false.
  if (chat.typ == Chattype::Single && !ids.empty()) {
    // Loaded again as the record's own step, so a contact that vanished meanwhile is noticed.
    AV_CO_TRY_CTX(Contact c, Contact::get_by_id(ctx, ids.front()),
                  "failed to load contact for was_seen_recently");
    seen_recently = c.was_seen_recently();
  }
  bool self_in = false;
  for (ContactId cid : ids) self_in = self_in || cid == kSelfContactId;
  o["contacts"] = std::move(contacts);
  o["contactIds"] = std::move(contact_ids);
  o["pastContactIds"] = std::move(past_ids);
  o["freshMessageCounter"] = static_cast<uint64_t>(fresh);
  o["selfInGroup"] = self_in;
  // A chat without a timer is sent as 0, because the schema allows no null here.
  o["ephemeralTimer"] = id_json(timer.duration.value_or(0));
  o["canSend"] = !reason.has_value();
  o["wasSeenRecently"] = seen_recently;
  o["mailingListAddress"] = opt_string(chat.param.get(Param::ListPost));
  co_return value(std::move(o));
}

Result<value> build_basic_chat(Context& ctx, ChatId chat_id) {
  AV_TRY(Chat chat, Chat::load_from_db(ctx, chat_id));
  AV_TRY(object o, basic_members(ctx, chat));
  return value(std::move(o));
}

// The range of the duration is not looked at here: {"kind": "Until", "duration": -5} reads well
// and is refused only by to_core.
Result<ApiMuteDuration> ApiMuteDuration::read(JsonIn& in) {
  ApiMuteDuration m;
  if (in.kind() == Tok::Array) {
    // Taken before enter() moves the cursor off the array token; `end` is where the value after
    // the array begins.
    uint32_t n = in.tok().len, end = in.tok().next;
    if (n == 0) return std::unexpected(invalid_length(0, "a kind and its duration"));
    in.enter();
    // read_unit_variant alone would also take {"Until": null}; here just the plain string is
    // allowed.
    if (in.kind() != Tok::String) return std::unexpected(invalid_type(in, "a string"));
    AV_TRY(size_t k, read_unit_variant(in, kMuteKinds));
    m.kind = static_cast<Kind>(k);
    // Both directions are checked: ["Until"] has 1 element where 2 are wanted, and ["Forever", 5]
    // has 2 where 1 is wanted.
    uint32_t want = m.kind == Kind::Until ? 2 : 1;
    if (n < want) return std::unexpected(invalid_length(n, "a kind and its duration"));
    if (n > want) return std::unexpected(invalid_length(n, "fewer elements in array"));
    if (m.kind == Kind::Until) {
      AV_TRY(m.duration, read_i64(in));
    }
    in.set_pos(end);
    return m;
  }
  if (in.kind() != Tok::Object)
    return std::unexpected(invalid_type(in, "internally tagged enum MuteDuration"));
  std::optional<size_t> kind;
  // Members may come in either order, so the position of the duration is kept and the number read
  // once the kind is known. For NotMuted and Forever it is never read, whatever its type.
  std::optional<uint32_t> duration_at;
  AV_CHECK(read_members(in, [&](std::string_view key, JsonIn& v) -> Result<void> {
    if (key == "kind") {
      if (kind) return std::unexpected(duplicate_field("kind"));
      if (v.kind() != Tok::String) return std::unexpected(invalid_type(v, "a string"));
      AV_TRY(kind, read_unit_variant(v, kMuteKinds));
      return ok();
    }
    if (key == "duration") {
      if (duration_at) return std::unexpected(duplicate_field("duration"));
      duration_at = v.pos();
    }
    v.skip();
    return ok();
  }));
  if (!kind) return std::unexpected(missing_field("kind"));
  m.kind = static_cast<Kind>(*kind);
  if (m.kind == Kind::Until) {
    if (!duration_at) return std::unexpected(missing_field("duration"));
    // A second cursor on the same tape goes back to the duration and leaves `in` unmoved.
    JsonIn d(in.tape(), *duration_at);
    AV_TRY(m.duration, read_i64(d));
  }
  return m;
}

Result<MuteDuration> ApiMuteDuration::to_core() const {
  switch (kind) {
    case Kind::NotMuted: return MuteDuration::not_muted();
    case Kind::Forever: return MuteDuration::forever();
    case Kind::Until: break;
  }
  if (duration <= 0) return fail("failed to read mute duration");
  // The end must fit the clock's time points (nanoseconds since 1970 in 64 bits) and the
  // sum must not overflow: anything later is as good as forever.
  using namespace std::chrono;
  int64_t now = duration_cast<seconds>(system_time_now().time_since_epoch()).count();
  int64_t end = 0;
  constexpr int64_t kMaxSeconds =
      duration_cast<seconds>(system_clock::time_point::max().time_since_epoch()).count();
  // With nanosecond ticks kMaxSeconds is 9223372036. At now = 1700000000 a duration of 3600 ends
  // at 1700003600, while 9000000000 would end at 10700000000 and so becomes forever.
  if (__builtin_add_overflow(now, duration, &end) || end > kMaxSeconds) return MuteDuration::forever();
  return MuteDuration::until_time(system_clock::time_point(seconds(end)));
}

std::vector<std::pair<std::string, schema::Type>> chat_schemas() {
  namespace s = schema;
  // Both records begin alike; the full one inserts the members and further state.
  s::Members head = {{"id", s::chat_id()},
                     {"name", s::string()},
                     {"isEncrypted", s::boolean()},
                     {"profileImage", s::nullable(s::string())},
                     {"archived", s::boolean()},
                     {"pinned", s::boolean()},
                     {"chatType", s::ref("ChatType")},
                     {"isUnpromoted", s::boolean()},
                     {"isSelfTalk", s::boolean()}};
  // From here the lists part: the full one puts the contacts before the color, so the tails are
  // written out separately.
  s::Members basic = head, full = head;
  for (auto m : s::Members{{"color", s::color()},
                           {"isContactRequest", s::boolean()},
                           {"isDeviceChat", s::boolean()},
                           {"isMuted", s::boolean()}})
    basic.push_back(std::move(m));
  for (auto m : s::Members{{"contacts", s::array(s::ref("Contact"))},
                           {"contactIds", s::array(s::contact_id())},
                           {"pastContactIds", s::array(s::contact_id())},
                           {"color", s::color()},
                           {"freshMessageCounter", s::u64()},
                           {"isContactRequest", s::boolean()},
                           {"isDeviceChat", s::boolean()},
                           {"selfInGroup", s::boolean()},
                           {"isMuted", s::boolean()},
                           {"ephemeralTimer", s::u32()},
                           {"canSend", s::boolean()},
                           {"wasSeenRecently", s::boolean()},
                           {"mailingListAddress", s::nullable(s::string())}})
    full.push_back(std::move(m));
  return {
      {"FullChat", s::record(full, "A chat with its members and state.")},
      {"BasicChat", s::record(basic, "A chat from its row alone.")},
      {"MuteDuration", s::tagged({{"NotMuted", {}}, {"Forever", {}}, {"Until", {{"duration", s::i64()}}}},
                                 "How long to mute a chat; the duration in seconds from now.")},
  };
}

}  // namespace avelin::api
