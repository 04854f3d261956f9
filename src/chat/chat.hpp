// The chat record and its predicates; one-to-one chats; chat ids of contacts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "chat/chat_types.hpp"
#include "message/message.hpp"
#include "message/param.hpp"

namespace avelin {


struct Chat {
  ChatId id{};
  Chattype typ = Chattype::Single;
  std::string name;
  std::string grpid;
  Params param;
  ChatVisibility visibility = ChatVisibility::Normal;
  Blocked blocked = Blocked::Not;
  bool is_sending_locations = false;
  MuteDuration mute_duration;

  // Refuses a stored type, blocking state or mute time outside their values.
  static Result<Chat> load_from_db(const Context& ctx, ChatId id);
  // The same, with the chat's disappearing-message timer read along into `timer`: none when
  // the column holds no timer, which the timer's own reader refuses.
  static Result<Chat> load_from_db(const Context& ctx, ChatId id,
                                   std::optional<EphemeralTimer>& timer);

  bool is_self_talk() const { return param.exists(Param::Selftalk); }
  bool is_device_talk() const { return param.exists(Param::Devicetalk); }
  bool is_mailing_list() const { return typ == Chattype::Mailinglist; }
  // Unpromoted while `U` holds a non-zero number.
  bool is_unpromoted() const { return param.get_bool(Param::Unpromoted).value_or(false); }
  bool is_promoted() const { return !is_unpromoted(); }

  Result<bool> is_encrypted(const Context& ctx) const;
  // The image the chat shows: a built-in icon for the special kinds and unencrypted chats,
  // the group image, or the avatar of the one-to-one chat's contact.
  Result<std::optional<std::filesystem::path>> get_profile_image(Context& ctx) const;
  // 24-bit RGB: of the group id, else the name; a one-to-one chat takes its contact's.
  Result<uint32_t> get_color(const Context& ctx) const;
  Result<void> update_param(Context& ctx) const;

  // The first reason, in a fixed order, that `skip` does not ignore; none when the chat
  // can be written to.
  Result<std::optional<CantSendReason>> why_cant_send_ex(
      const Context& ctx, const std::function<bool(CantSendReason)>& skip) const;
  Result<std::optional<CantSendReason>> why_cant_send(const Context& ctx) const;
  Result<bool> can_send(const Context& ctx) const;
  Result<bool> is_self_in_chat(const Context& ctx) const;
  Result<bool> member_list_is_stale(const Context& ctx) const;


  // Queues the action for the user's other devices; nothing when the chat cannot be named.
  Result<void> sync(Context& ctx, const SyncAction& action) const;
};

// Queues the action for the user's other devices and wakes the inbox loops; also for
// contact changes, named by the contact's one-to-one chat (chat_sync.cpp).
Result<void> queue_chat_sync_item(Context& ctx, const SyncId& id, const SyncAction& action);
// A contact's chat as its other devices find it: by the key's fingerprint when it has one.
SyncId contact_sync_id(std::string_view addr, std::string_view fingerprint);

// The skip rule of the sending pipeline for one outgoing message.
bool message_send_exemption(const Message& msg, CantSendReason reason);

Result<Params> chat_get_param(const Context& ctx, ChatId id);
// False without a row.
Result<bool> chat_is_self_talk(const Context& ctx, ChatId id);

// A new Message-ID: a random version-4 UUID followed by "@localhost".
std::string create_outgoing_rfc724_mid();

// The Unicode lower case of a non-ASCII text when it differs; none otherwise.
std::optional<std::string> normalize_text(std::string_view text);
// Texts of 506 characters and more are cut near 500 at a word boundary, then "[...]".
std::string truncate_quote(std::string_view text);

// --- one-to-one chats -------------------------------------------------------------------

struct ChatIdBlocked {
  ChatId id{};
  Blocked blocked = Blocked::Not;
  friend bool operator==(const ChatIdBlocked&, const ChatIdBlocked&) = default;

  // The contact's one-to-one chat (never a special chat), or none.
  static Result<std::optional<ChatIdBlocked>> lookup_by_contact(const Context& ctx,
                                                                ContactId contact_id);
  // The existing chat as stored, or a new one in state `create_blocked`. Lookup and insert
  // run in one transaction, so concurrent callers get one chat.
  static Result<ChatIdBlocked> get_for_contact(Context& ctx, ContactId contact_id,
                                               Blocked create_blocked);
};

// The chat unless it is blocked; a contact request is returned.
Result<std::optional<ChatId>> chat_id_lookup_by_contact(const Context& ctx, ContactId contact_id);
Result<ChatId> chat_id_for_contact(Context& ctx, ContactId contact_id);
// The user's action: creates or unblocks the chat, raises the contact's origin, emits.
Result<ChatId> create_chat_for_contact(Context& ctx, ContactId contact_id);
Result<ChatId> create_chat_for_contact_with_blocked(Context& ctx, ContactId contact_id,
                                                    Blocked create_blocked);
Result<void> add_e2ee_notice(Context& ctx, ChatId chat_id, int64_t timestamp);

}  // namespace avelin
