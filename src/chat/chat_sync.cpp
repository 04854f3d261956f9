/*
 * Carries chat changes between the devices of one user. On the sending side Chat::sync picks an
 * identifier that another device can resolve, and the pair of SyncId and SyncAction is queued as a
 * sync item. The JSON functions write and read both types as externally tagged variants, so each
 * writer and its reader must agree on names and shapes. On the receiving side sync_alter_chat
 * turns the identifier into a local contact or chat and then applies the action to it. Local chat
 * ids are never part of an item.
 */
#include "chat/chat_sync.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <set>

#include "chat/chat_actions.hpp"
#include "chat/chat_queries.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "contact-tools/address.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "e2ee/key.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "sync/sync.hpp"
#include "tools/json_read.hpp"

namespace avelin {

namespace json = boost::json;

namespace {

// Uses the JSON serializer for quoting, so quotes and control characters in a name come out
// escaped in debug and error texts.
std::string json_quoted(std::string_view s) {
  return json::serialize(json::value(s));
}

// The order must match SyncAction::Kind, because entries are found by the number of the kind and
// the position is cast back to a kind when reading. The texts are also what is written to JSON, so
// renaming one changes the format that other devices read.
constexpr std::string_view kActionNames[] = {
    "Block",  "Unblock",     "Accept",         "SetVisibility", "SetMuted", "CreateOutBroadcast",
    "CreateGroupEncrypted", "Rename", "SetContacts", "SetPgpContacts", "Delete"};

// The view refers to a string literal, so it stays valid after the action is gone.
std::string_view action_name(SyncAction::Kind k) {
  return kActionNames[static_cast<size_t>(k)];
}

// An externally tagged variant: "Name" or {"Name": payload}.
Result<std::pair<std::string, const json::value*>> variant_of(const json::value& v) {
  // A null pointer marks the bare form. {"Block": null} is different: its pointer is set and
  // points to a JSON null, so it counts as having a payload.
  if (v.is_string()) return std::pair{std::string(v.get_string()), nullptr};
  // Exactly one key is required, as it names the variant; {} and an object with two keys are both
  // refused.
  if (v.is_object() && v.get_object().size() == 1) {
    const auto& kv = *v.get_object().begin();
    // Points into v without copying, so v must outlive the result.
    return std::pair{std::string(kv.key()), &kv.value()};
  }
  return fail("invalid type: expected an enum variant");
}

// For variants that cannot do without data: a bare "Rename" fails here, before a reader would
// dereference the null pointer.
Result<const json::value*> payload(const std::pair<std::string, const json::value*>& v) {
  if (!v.second) return fail("invalid type: unit variant, expected a payload for " + v.first);
  return v.second;
}

}  // namespace

std::string SyncId::debug() const {
  switch (kind) {
    case Kind::ContactAddr:
      return "ContactAddr(" + json_quoted(text) + ")";
    case Kind::ContactFingerprint:
      return "ContactFingerprint(" + json_quoted(text) + ")";
    case Kind::Grpid:
      return "Grpid(" + json_quoted(text) + ")";
    case Kind::Msgids: {
      std::string s = "Msgids([";
      for (size_t i = 0; i < msgids.size(); ++i) s += (i ? ", " : "") + json_quoted(msgids[i]);
      return s + "])";
    }
    case Kind::Device:
      return "Device";
  }
  return "";
}

// Meant for messages, not for reading back. The secret of a broadcast is replaced by "..", which
// matters because sync_alter_chat puts this text into an error; keep it out when adding fields.
std::string SyncAction::debug() const {
  std::string name(action_name(kind));
  switch (kind) {
    case Kind::CreateOutBroadcast:
      return name + " { chat_name: " + json_quoted(text) + ", .. }";
    case Kind::CreateGroupEncrypted:
    case Kind::Rename:
      return name + "(" + json_quoted(text) + ")";
    case Kind::SetVisibility:
      return name + "(" + std::string(chat_visibility_name(visibility)) + ")";
    // Member lists and the mute time are left out and just the name is shown.
    default:
      return name;
  }
}

json::value mute_duration_to_json(const MuteDuration& m) {
  switch (m.kind) {
    case MuteDuration::Kind::NotMuted:
      return "NotMuted";
    case MuteDuration::Kind::Forever:
      return "Forever";
    case MuteDuration::Kind::Until: {
      // Splits the time into whole seconds and the rest in nanoseconds: 1'700'000'000.25 s becomes
      // 1'700'000'000 and 250'000'000.
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(m.until.time_since_epoch());
      int64_t secs = ns.count() / 1'000'000'000;
      int64_t nanos = ns.count() % 1'000'000'000;
      return json::object{{"Until", json::object{{"secs_since_epoch", secs},
                                                 {"nanos_since_epoch", nanos}}}};
    }
  }
  return "NotMuted";
}

// Reads what mute_duration_to_json writes. The two plain variants must come without a payload and
// Until must have one; other combinations end in the error at the bottom.
Result<MuteDuration> mute_duration_from_json(const json::value& v) {
  AV_TRY(auto var, variant_of(v));
  if (var.first == "NotMuted" && !var.second) return MuteDuration::not_muted();
  if (var.first == "Forever" && !var.second) return MuteDuration::forever();
  if (var.first == "Until" && var.second) {
    static constexpr std::string_view names[] = {"secs_since_epoch", "nanos_since_epoch"};
    // The pointers come back in the order of names, so f[0] is the seconds and f[1] the
    // nanoseconds.
    AV_TRY(auto f, record_fields(*var.second, "struct SystemTime", names, 2));
    const json::value* s = f[0];
    const json::value* n = f[1];
    if (!s->is_number() || !n->is_number()) return fail("invalid Until value");
    std::error_code ec;
    // With an error code, to_number reports a negative, fractional or too large number instead of
    // throwing.
    auto secs = s->to_number<uint64_t>(ec);
    // Skipped when the seconds have failed, because a second successful conversion would clear ec
    // and hide the first error.
    auto nanos = ec ? 0 : n->to_number<uint32_t>(ec);
    // The sum is formed in 64-bit nanoseconds. INT64_MAX / 1'000'000'000 is 9'223'372'036, so up
    // to 9'223'372'035 seconds are allowed, which leaves room for the nanoseconds without
    // overflow.
    if (ec || nanos >= 1'000'000'000 || secs > uint64_t(INT64_MAX / 1'000'000'000) - 1)
      return fail("invalid Until value");
    using namespace std::chrono;
    // The clock may tick more coarsely than nanoseconds; the cast then cuts off the remainder.
    return MuteDuration::until_time(system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos))));
  }
  return fail("unknown variant `" + var.first + "`, expected one of `NotMuted`, `Forever`, `Until`");
}

// The counterpart of sync_id_from_json; a new kind needs an entry in both.
json::value sync_id_to_json(const SyncId& id) {
  switch (id.kind) {
    case SyncId::Kind::ContactAddr:
      return json::object{{"ContactAddr", id.text}};
    case SyncId::Kind::ContactFingerprint:
      return json::object{{"ContactFingerprint", id.text}};
    case SyncId::Kind::Grpid:
      return json::object{{"Grpid", id.text}};
    case SyncId::Kind::Msgids: {
      json::array a;
      for (const auto& m : id.msgids) a.emplace_back(m);
      return json::object{{"Msgids", std::move(a)}};
    }
    case SyncId::Kind::Device:
      return "Device";
  }
  return "Device";
}

Result<SyncId> sync_id_from_json(const json::value& v) {
  AV_TRY(auto var, variant_of(v));
  // A "Device" with a payload is not accepted here and ends as an unknown variant.
  if (var.first == "Device" && !var.second) return SyncId::device();
  // Handled apart from the loop below because its payload is a list of texts and not a single one.
  if (var.first == "Msgids") {
    AV_TRY(auto p, payload(var));
    AV_TRY(auto ids, json_texts(*p));
    return SyncId::msg_ids(std::move(ids));
  }
  // These three differ just in name and kind; each carries one text.
  for (auto [name, kind] : {std::pair{"ContactAddr", SyncId::Kind::ContactAddr},
                            std::pair{"ContactFingerprint", SyncId::Kind::ContactFingerprint},
                            std::pair{"Grpid", SyncId::Kind::Grpid}}) {
    if (var.first != name) continue;
    AV_TRY(auto p, payload(var));
    AV_TRY(auto s, json_text(*p));
    return SyncId{kind, std::move(s), {}};
  }
  return fail("unknown variant `" + var.first +
              "`, expected one of `ContactAddr`, `ContactFingerprint`, `Grpid`, `Msgids`, "
              "`Device`");
}

// Writes the shapes that sync_action_from_json expects: a bare name for actions without data,
// otherwise an object with the name as its one key.
json::value sync_action_to_json(const SyncAction& a) {
  json::string_view name(action_name(a.kind).data(), action_name(a.kind).size());
  switch (a.kind) {
    case SyncAction::Kind::SetVisibility: {
      auto v = chat_visibility_name(a.visibility);
      return json::object{{name, json::string(v.data(), v.size())}};
    }
    case SyncAction::Kind::SetMuted:
      return json::object{{name, mute_duration_to_json(a.mute)}};
    // The secret is written here, unlike in debug(), since the receiving device needs it to create
    // the same broadcast.
    case SyncAction::Kind::CreateOutBroadcast:
      return json::object{{name, json::object{{"chat_name", a.text}, {"secret", a.secret}}}};
    case SyncAction::Kind::CreateGroupEncrypted:
    case SyncAction::Kind::Rename:
      return json::object{{name, a.text}};
    case SyncAction::Kind::SetContacts: {
      json::array arr;
      for (const auto& s : a.addrs) arr.emplace_back(s);
      return json::object{{name, std::move(arr)}};
    }
    case SyncAction::Kind::SetPgpContacts: {
      json::array arr;
      // Each pair becomes an array of two texts, fingerprint first; the reader refuses other
      // lengths.
      for (const auto& [fp, addr] : a.pgp_contacts) arr.push_back(json::array{json::value(fp), json::value(addr)});
      return json::object{{name, std::move(arr)}};
    }
    default:
      return json::string(name);
  }
}

// Parses the whole action before anything is applied, so one malformed part rejects the item
// without a partial change.
Result<SyncAction> sync_action_from_json(const json::value& v) {
  AV_TRY(auto var, variant_of(v));
  size_t index = 0;
  while (index < std::size(kActionNames) && kActionNames[index] != var.first) ++index;
  if (index == std::size(kActionNames))
    return fail("unknown variant `" + var.first +
                "`, expected one of `Block`, `Unblock`, `Accept`, `SetVisibility`, `SetMuted`, "
                "`CreateOutBroadcast`, `CreateGroupEncrypted`, `Rename`, `SetContacts`, "
                "`SetPgpContacts`, `Delete`");
  // The position in kActionNames is the kind: "Rename" is found at index 7 and becomes the
  // enumerator with value 7.
  SyncAction a{static_cast<SyncAction::Kind>(index)};
  using K = SyncAction::Kind;
  switch (a.kind) {
    case K::Block:
    case K::Unblock:
    case K::Accept:
    case K::Delete:
      // A payload on an action that takes none is an error and is not ignored.
      if (var.second) return fail("invalid type: expected unit variant " + var.first);
      return a;
    case K::SetVisibility: {
      AV_TRY(auto p, payload(var));
      AV_TRY(auto s, json_text(*p));
      // Takes the texts that sync_action_to_json gets from chat_visibility_name; they are compared
      // with exact case.
      if (s == "Normal")
        a.visibility = ChatVisibility::Normal;
      else if (s == "Archived")
        a.visibility = ChatVisibility::Archived;
      else if (s == "Pinned")
        a.visibility = ChatVisibility::Pinned;
      else
        return fail("unknown variant `" + s + "`, expected one of `Normal`, `Archived`, `Pinned`");
      return a;
    }
    case K::SetMuted: {
      AV_TRY(auto p, payload(var));
      AV_TRY(a.mute, mute_duration_from_json(*p));
      return a;
    }
    case K::CreateOutBroadcast: {
      AV_TRY(auto p, payload(var));
      static constexpr std::string_view names[] = {"chat_name", "secret"};
      AV_TRY(auto f, record_fields(*p, "struct CreateOutBroadcast", names, 2));
      AV_TRY(a.text, json_text(*f[0]));
      AV_TRY(a.secret, json_text(*f[1]));
      return a;
    }
    case K::CreateGroupEncrypted:
    case K::Rename: {
      AV_TRY(auto p, payload(var));
      AV_TRY(a.text, json_text(*p));
      return a;
    }
    case K::SetContacts: {
      AV_TRY(auto p, payload(var));
      AV_TRY(a.addrs, json_texts(*p));
      return a;
    }
    case K::SetPgpContacts: {
      AV_TRY(auto p, payload(var));
      if (!p->is_array()) return fail("invalid type: expected a sequence");
      for (const auto& e : p->get_array()) {
        // The size is checked first because the two elements are then accessed by index.
        if (!e.is_array() || e.get_array().size() != 2) return fail("invalid type: expected a pair");
        AV_TRY(auto fp, json_text(e.get_array()[0]));
        AV_TRY(auto addr, json_text(e.get_array()[1]));
        a.pgp_contacts.emplace_back(std::move(fp), std::move(addr));
      }
      return a;
    }
  }
  return a;
}

namespace {
// Counts hex digits and skips other characters, so "AB CD" passes with four digits. "ABC" fails
// because two digits make a byte, and a text without hex digits fails too. The length is not
// compared with that of a real fingerprint.
bool plausible_fingerprint(std::string_view fp) {
  size_t digits = 0;
  for (char c : fp) {
    // The cast is needed because isxdigit is undefined for negative values, which a plain char can
    // have.
    if (std::isxdigit(static_cast<unsigned char>(c))) ++digits;
  }
  return digits > 0 && digits % 2 == 0;
}

// Brings differently written fingerprints into one form, so the identifier does not depend on
// spacing or case: "ab cd" becomes "ABCD".
std::string upper_hex(std::string_view fp) {
  std::string out;
  for (char c : fp)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// An empty result means that nothing identifies the chat to another device; an error means that a
// lookup failed. One-to-one chats are identified by their contact, other chats by group id, and
// those without one by Message-IDs.
Result<std::optional<SyncId>> chat_get_sync_id(const Context& ctx, const Chat& chat) {
  if (chat.typ == Chattype::Single) {
    if (chat.is_device_talk()) return SyncId::device();
    AV_TRY(auto members, get_chat_contacts(ctx, chat.id));
    std::optional<SyncId> formed;
    for (ContactId m : members) {
      // The user's own contact is passed over, except in the chat with oneself, where it is the
      // one to identify.
      if (m == kSelfContactId && !chat.is_self_talk()) continue;
      // A second member makes the contact ambiguous, so no identifier is given. A chat without
      // members ends the same way, as formed stays empty.
      if (formed) return std::optional<SyncId>();
      std::optional<std::string> fp;
      std::string addr;
      if (m == kSelfContactId) {
        // For the user's own contact the key and address come from the account's own data and not
        // from a contact row.
        AV_TRY(fp, self_fingerprint_opt(ctx));
        AV_TRY(addr, ctx.get_configured_addr());
      } else {
        AV_TRY(auto c, Contact::get_by_id(ctx, m));
        fp = c.fingerprint;
        addr = c.addr;
      }
      // The key is preferred to the address; the address serves when there is no fingerprint or
      // its digits do not form whole bytes.
      if (fp && plausible_fingerprint(*fp))
        formed = SyncId::contact_fingerprint(upper_hex(*fp));
      else
        formed = SyncId::contact_addr(addr);
    }
    return formed;
  }
  if (!chat.grpid.empty()) return SyncId::grpid(chat.grpid);
  // The threshold leaves out outgoing messages that are still pending or have failed, as another
  // device cannot be expected to know them.
  AV_TRY(auto parent, get_parent_mime_headers(ctx, chat, MessageState::OutDelivered));
  if (!parent) {
    log_warn(ctx, "Chat::get_sync_id(" + chat_id_str(chat.id) +
                      "): No good message identifying the chat found.");
    return std::optional<SyncId>();
  }
  auto& [mid, in_reply_to, references] = *parent;
  // The order matters: sync_alter_chat searches from the back, so the message itself is tried
  // first and the one it replies to is the fallback.
  return SyncId::msg_ids({in_reply_to, mid});
}

Result<void> Chat::sync(Context& ctx, const SyncAction& action) const {
  AV_TRY(auto id, chat_get_sync_id(ctx, *this));
  // Without an identifier the change stays on this device and the call still succeeds, so callers
  // cannot tell the two outcomes apart.
  if (!id) return ok();
  return queue_chat_sync_item(ctx, *id, action);
}

Result<void> queue_chat_sync_item(Context& ctx, const SyncId& id, const SyncAction& action) {
  // The item is stored before the inbox loop is woken, so that the loop finds it when it runs.
  AV_CHECK(insert_sync_item(ctx, sync_data::AlterChat{id, action}));
  ctx.waker().interrupt_inbox();
  return ok();
}

// A fingerprint that parses is rewritten through hex() and the address is then ignored. An empty
// or unreadable one falls back to the address and gives no error.
SyncId contact_sync_id(std::string_view addr, std::string_view fingerprint) {
  if (!fingerprint.empty())
    if (auto f = Fingerprint::from_hex(fingerprint)) return SyncId::contact_fingerprint(f->hex());
  return SyncId::contact_addr(std::string(addr));
}

// --- applying ---------------------------------------------------------------------------

namespace {

std::string mid_list(const std::vector<std::string>& ids) {
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); ++i) s += (i ? ", " : "") + json_quoted(ids[i]);
  return s + "]";
}


// The list is the complete membership and not an addition: members missing from ids are dropped.
Result<void> apply_member_list(Context& ctx, ChatId chat_id, const std::set<ContactId>& ids) {
  AV_TRY(auto current, get_chat_contacts(ctx, chat_id));
  // Comparing as sets makes order irrelevant. When nothing differs, neither a write nor an event
  // follows, so applying the same item twice has no further effect.
  if (std::set<ContactId>(current.begin(), current.end()) == ids) return ok();
  AV_CHECK(replace_chat_members(ctx, chat_id, ids));
  ctx.emit_event(event::ChatModified{chat_id});
  return ok();
}

// For unencrypted groups, whose members are known by address. All addresses are resolved before
// the membership is touched, so one that does not parse leaves the members as they were, though
// contacts looked up or added before it remain.
Result<void> apply_member_list_by_addrs(Context& ctx, ChatId chat_id,
                                        const std::vector<std::string>& addrs) {
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  AV_TRY(bool encrypted, chat.is_encrypted(ctx));
  if (encrypted)
    return fail("Cannot add address-contacts to encrypted chat " + chat_id_str(chat_id));
  // Unencrypted groups are the chats that send this action.
  if (chat.typ != Chattype::Group) return fail(chat_id_str(chat_id) + " is not a group");
  std::set<ContactId> ids;
  for (const auto& a : addrs) {
    AV_TRY(auto addr, ContactAddress::parse(a));
    AV_TRY(auto added, Contact::add_or_lookup(ctx, "", addr, Origin::Hidden));
    ids.insert(added.id);
  }
  return apply_member_list(ctx, chat_id, ids);
}

// The counterpart for encrypted chats, where the fingerprint is passed along with the address. It
// also admits outgoing broadcasts, which the address version refuses.
Result<void> apply_member_list_by_keys(Context& ctx, ChatId chat_id,
                                       const std::vector<std::pair<std::string, std::string>>& c) {
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  AV_TRY(bool encrypted, chat.is_encrypted(ctx));
  if (!encrypted)
    return fail("Cannot add key-contacts to unencrypted chat " + chat_id_str(chat_id));
  if (chat.typ != Chattype::Group && chat.typ != Chattype::OutBroadcast)
    return fail(chat_id_str(chat_id) + " is not a group or broadcast");
  std::set<ContactId> ids;
  for (const auto& [fp, addr] : c) {
    AV_TRY(auto added, Contact::add_or_lookup_ex(ctx, "", addr, fp, Origin::Hidden));
    ids.insert(added.id);
  }
  return apply_member_list(ctx, chat_id, ids);
}

}  // namespace

// Works in two stages: the first switch resolves the identifier to chat_id, the second applies the
// action to that chat. Actions that concern a contact, or create a chat, finish in the first stage
// and return early. The SyncApplyKey argument is not read here.
async::Task<void> sync_alter_chat(Context& ctx, SyncApplyKey, const SyncId& id,
                                  const SyncAction& action) {
  using K = SyncAction::Kind;
  ChatId chat_id{};
  switch (id.kind) {
    case SyncId::Kind::ContactAddr:
    case SyncId::Kind::ContactFingerprint: {
      ContactId contact{};
      if (id.kind == SyncId::Kind::ContactAddr) {
        // Renaming concerns the contact, so it returns before a chat is looked up.
        if (action.kind == K::Rename) {
          AV_CO_CHECK(Contact::create_ex(ctx, false, action.text, id.text));
          co_return ok();
        }
        // Checked by hand and not with the macro, so that the error can be given a context before
        // it is passed on.
        auto addr = ContactAddress::parse(id.text);
        if (!addr) co_return std::unexpected(std::move(addr).error().context("Invalid address"));
        auto found = Contact::add_or_lookup(ctx, "", *addr, Origin::Hidden);
        if (!found) co_return std::unexpected(std::move(found).error().context("add_or_lookup"));
        contact = found->id;
      } else {
        // Name and address are empty because the identifier carries nothing but the fingerprint.
        AV_CO_TRY(auto found, Contact::add_or_lookup_ex(ctx, "", "", id.text, Origin::Hidden));
        contact = found.id;
        if (action.kind == K::Rename) {
          AV_CO_CHECK(Contact::set_name_ex(ctx, false, contact, action.text));
          ctx.emit_event(event::ContactsChanged{contact});
          co_return ok();
        }
      }
      // For an identifier that names a contact, blocking acts on the contact and not on its chat.
      // The Block and Unblock cases further down therefore serve the other kinds of identifier.
      if (action.kind == K::Block || action.kind == K::Unblock)
        co_return block_contact(ctx, false, contact, action.kind == K::Block);
      AV_CO_TRY(auto cb, ChatIdBlocked::get_for_contact(ctx, contact, Blocked::Request));
      chat_id = cb.id;
      break;
    }
    case SyncId::Kind::Grpid: {
      // Comes before the lookup because the chat is not expected to exist yet; the other group
      // actions, except creating a group, need an existing chat.
      if (action.kind == K::CreateOutBroadcast) {
        AV_CO_CHECK(create_out_broadcast_ex(ctx, id.text, action.text, action.secret, false));
        co_return ok();
      }
      AV_CO_TRY(auto existing, get_chat_id_by_grpid(ctx, id.text));
      if (action.kind == K::CreateGroupEncrypted) {
        // The group may already be here (an earlier item, a received message).
        if (existing) co_return ok();
        AV_CO_CHECK(create_group_ex(ctx, id.text, action.text, false));
        co_return ok();
      }
      if (!existing) co_return fail("No chat for grpid '" + id.text + "'");
      chat_id = existing->id;
      break;
    }
    case SyncId::Kind::Msgids: {
      std::optional<Message> found;
      std::optional<Message> any;
      // Goes from the last id to the first and stops at a completely downloaded message.
      for (auto it = id.msgids.rbegin(); it != id.msgids.rend() && !found; ++it) {
        std::string mid = *it;
        // Angle brackets are removed before comparing with the stored ids: "<p@x>" is searched as
        // "p@x".
        if (mid.starts_with('<') && mid.ends_with('>') && mid.size() >= 2)
          mid = mid.substr(1, mid.size() - 2);
        // Skips an absent In-Reply-To and a bare "<>"; an empty text would otherwise match rows
        // whose Message-ID is empty.
        if (mid.empty()) continue;
        // Several rows can carry the same Message-ID; the order puts the newest row first.
        AV_CO_TRY(auto msg_id,
                  ctx.sql.query_value<MsgId>(
                      "SELECT id FROM msgs WHERE rfc724_mid=? ORDER BY id DESC", {mid}));
        if (!msg_id) continue;
        AV_CO_TRY(auto m, Message::load_from_db_optional(ctx, *msg_id));
        if (!m) continue;
        // A message that is not fully downloaded is kept only as a reserve. If the last id leads
        // to such a message and an earlier id to a complete one, the complete one decides the
        // chat.
        if (m->download_state == DownloadState::Done)
          found = std::move(m);
        else if (!any)
          any = std::move(m);
      }
      if (!found) found = std::move(any);
      if (!found) co_return fail("No message found for Message-IDs " + mid_list(id.msgids));
      // A message in the trash, or one that could not be decrypted, does not tell which chat was
      // meant, so the item fails and no wrong chat is altered.
      if (found->chat_id == kTrashChatId || found->download_state == DownloadState::Undecipherable)
        co_return fail("No chat found for Message-IDs " + mid_list(id.msgids));
      chat_id = found->chat_id;
      break;
    }
    case SyncId::Kind::Device: {
      AV_CO_TRY(chat_id, chat_id_for_contact(ctx, kDeviceContactId));
      break;
    }
  }
  switch (action.kind) {
    case K::Block:
      co_return chat_block_ex(ctx, chat_id, false);
    case K::Unblock:
      co_return chat_unblock_ex(ctx, chat_id, false);
    case K::Accept:
      co_return chat_accept_ex(ctx, chat_id, false);
    case K::SetVisibility:
      co_return chat_set_visibility(ctx, chat_id, action.visibility, false);
    case K::SetMuted:
      co_return chat_set_mute_duration(ctx, chat_id, action.mute, false);
    // With a group id both were finished above, so they arrive here with another kind of
    // identifier, under which no chat can be created.
    case K::CreateOutBroadcast:
    case K::CreateGroupEncrypted:
      co_return fail("sync_alter_chat(" + id.debug() + ", " + action.debug() + "): Bad request.");
    case K::Rename:
      co_return co_await set_chat_name(ctx, chat_id, action.text, false);
    case K::SetContacts:
      // Both member actions replace the whole list, and each checks that the chat's encryption
      // fits the kind of contact it brings.
      co_return apply_member_list_by_addrs(ctx, chat_id, action.addrs);
    case K::SetPgpContacts:
      co_return apply_member_list_by_keys(ctx, chat_id, action.pgp_contacts);
    case K::Delete:
      co_return chat_delete(ctx, chat_id, false);
  }
  co_return ok();
}

}  // namespace avelin
