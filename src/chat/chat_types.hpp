// The small value types of chats: id text forms, visibility, mute setting, the chat names
// and actions of sync items, the reason a chat cannot be written to, and their column readers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "events/events.hpp"
#include "ids/ids.hpp"
#include "message/message.hpp"

namespace avelin {

inline constexpr ChatId kChatIdLastSpecial{9};
inline constexpr ChatId kAlldoneHintChatId{7};

inline constexpr bool chat_id_is_special(ChatId id) {
  return id <= kChatIdLastSpecial;
}
// "Chat#Trash", "Chat#ArchivedLink", "Chat#AlldoneHint", "Chat#Special4", "Chat#17".
std::string chat_id_str(ChatId id);
// "ChatId(17)".
std::string chat_id_debug(ChatId id);
// "Contact#Self", "Contact#Special3", "Contact#17".
std::string contact_id_str(ContactId id);

std::string_view blocked_name(Blocked b);

enum class ChatVisibility : uint32_t { Normal = 0, Archived = 1, Pinned = 2 };
std::string_view chat_visibility_name(ChatVisibility v);

struct MuteDuration {
  enum class Kind { NotMuted, Forever, Until };
  Kind kind = Kind::NotMuted;
  std::chrono::system_clock::time_point until{};

  static MuteDuration not_muted() { return {}; }
  static MuteDuration forever() { return {Kind::Forever, {}}; }
  static MuteDuration until_time(std::chrono::system_clock::time_point t) {
    return {Kind::Until, t};
  }
  // Muted forever, or strictly before the end time.
  bool is_muted() const;
  // The stored form: 0, -1 or whole unix seconds; an end before 1970 cannot be stored.
  Result<int64_t> to_sql() const;
  friend bool operator==(const MuteDuration&, const MuteDuration&) = default;
};
Result<MuteDuration> mute_duration_from_sql(int64_t v);

// How the user's other devices find a chat, and what they do to it (chat_sync.hpp has the
// JSON forms, chat.hpp the queueing).
struct SyncId {
  enum class Kind { ContactAddr, ContactFingerprint, Grpid, Msgids, Device };
  Kind kind = Kind::Device;
  std::string text;               // address, fingerprint or group id
  std::vector<std::string> msgids;

  static SyncId contact_addr(std::string a) { return {Kind::ContactAddr, std::move(a), {}}; }
  static SyncId contact_fingerprint(std::string f) {
    return {Kind::ContactFingerprint, std::move(f), {}};
  }
  static SyncId grpid(std::string g) { return {Kind::Grpid, std::move(g), {}}; }
  static SyncId msg_ids(std::vector<std::string> ids) { return {Kind::Msgids, {}, std::move(ids)}; }
  static SyncId device() { return {}; }
  // The variant name and its payload, texts in double quotes.
  std::string debug() const;
  friend bool operator==(const SyncId&, const SyncId&) = default;
};

struct SyncAction {
  enum class Kind {
    Block,
    Unblock,
    Accept,
    SetVisibility,
    SetMuted,
    CreateOutBroadcast,
    CreateGroupEncrypted,
    Rename,
    SetContacts,
    SetPgpContacts,
    Delete,
  };
  SyncAction() = default;
  explicit SyncAction(Kind k) : kind(k) {}
  Kind kind = Kind::Block;
  ChatVisibility visibility = ChatVisibility::Normal;
  MuteDuration mute;
  std::string text;    // name of CreateGroupEncrypted / Rename, chat_name of CreateOutBroadcast
  std::string secret;  // CreateOutBroadcast
  std::vector<std::string> addrs;
  std::vector<std::pair<std::string, std::string>> pgp_contacts;  // (fingerprint, address)

  static SyncAction of(Kind k) { return SyncAction{k}; }
  static SyncAction set_visibility(ChatVisibility v) {
    SyncAction a{Kind::SetVisibility};
    a.visibility = v;
    return a;
  }
  static SyncAction set_muted(MuteDuration m) {
    SyncAction a{Kind::SetMuted};
    a.mute = m;
    return a;
  }
  static SyncAction create_out_broadcast(std::string name, std::string secret) {
    SyncAction a{Kind::CreateOutBroadcast};
    a.text = std::move(name);
    a.secret = std::move(secret);
    return a;
  }
  static SyncAction create_group_encrypted(std::string name) {
    SyncAction a{Kind::CreateGroupEncrypted};
    a.text = std::move(name);
    return a;
  }
  static SyncAction rename(std::string name) {
    SyncAction a{Kind::Rename};
    a.text = std::move(name);
    return a;
  }
  static SyncAction set_contacts(std::vector<std::string> addrs) {
    SyncAction a{Kind::SetContacts};
    a.addrs = std::move(addrs);
    return a;
  }
  static SyncAction set_pgp_contacts(std::vector<std::pair<std::string, std::string>> c) {
    SyncAction a{Kind::SetPgpContacts};
    a.pgp_contacts = std::move(c);
    return a;
  }
  // The variant name and its payload; the broadcast secret is left out.
  std::string debug() const;
  friend bool operator==(const SyncAction&, const SyncAction&) = default;
};

enum class CantSendReason : uint32_t {
  SpecialChat = 0,
  DeviceChat = 1,
  ContactRequest = 2,
  MailingListWithoutPostAddress = 3,
  ReadOnlyBroadcast = 4,
  NotAMember = 5,
  KeyMissing = 6,
};
std::string_view cant_send_reason_text(CantSendReason r);

// Column readers: the chat type and blocking state accept only their listed values;
// any other integer is an out-of-range error, another SQL type a wrong-type error.
Result<Chattype> chattype_from_row(const Row& row, int index);
Result<Blocked> blocked_from_row(const Row& row, int index);
// 1 archived, 2 pinned, every other integer normal.
Result<ChatVisibility> visibility_from_row(const Row& row, int index);
Result<MuteDuration> mute_duration_from_row(const Row& row, int index);

}  // namespace avelin
