// The steps of the incoming pipeline between parsing and the events: the chat decision,
// the contacts of the addresses, the chat assignment, the stored rows and the effects.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "mimeparser/mime_parser.hpp"
#include "receive/receive_imf.hpp"

namespace avelin {

// Mail claiming the user's own address is the user's own only when signed with an own key
// (the parser accepts no other signature on it): only such mail may act for the user's
// devices.
inline bool from_own_device(const ParsedMessage& m) {
  return !m.incoming && m.signature_fingerprint.has_value();
}

// Whether each recipient of a mail is an own address, asked once for both the chat decision
// and the recipients' contacts.
class OwnRecipients {
 public:
  explicit OwnRecipients(const std::vector<AddressInfo>& recipients) : recipients_(recipients) {}
  bool covers(const std::vector<AddressInfo>& addrs) const { return &addrs == &recipients_; }
  Result<bool> is_own(const Context& ctx, size_t i);

 private:
  const std::vector<AddressInfo>& recipients_;
  std::vector<std::optional<bool>> known_;
};

// --- chat decision --------------------------------------------------------------------
struct ChatDecision {
  enum class Kind { Trash, GroupChat, MailingListOrBroadcast, AdHocGroup, ExistingChat, OneOneChat };
  Kind kind = Kind::Trash;
  std::string grpid;                      // GroupChat
  ChatIdBlocked existing;                 // ExistingChat
  std::string debug() const;
};

Result<ChatDecision> decide_chat(Context& ctx, const ParsedMessage& m,
                                 const std::optional<Message>& parent,
                                 std::string_view rfc724_mid, ContactId from_id, bool partial,
                                 OwnRecipients& own);
Result<std::optional<ChatIdBlocked>> find_chat_of_parent(const Context& ctx,
                                                         const ParsedMessage& m,
                                                         const Message& parent, bool partial);

// --- contacts of the addresses ----------------------------------------------------------
using ContactIds = std::vector<std::optional<ContactId>>;

Result<std::optional<ContactId>> lookup_key_contact_by_fingerprint(const Context& ctx,
                                                                   std::string_view fingerprint);
Result<ContactIds> add_or_find_address_contacts(Context& ctx, const std::vector<AddressInfo>& addrs,
                                                Origin origin);
Result<ContactIds> add_or_find_key_contacts(Context& ctx, const std::vector<AddressInfo>& addrs,
                                            const std::vector<Fingerprint>& fingerprints,
                                            const std::map<std::string, GossipedKey>& gossiped,
                                            Origin origin, OwnRecipients* own = nullptr);
Result<ContactIds> find_key_contacts_by_address(Context& ctx, const std::vector<AddressInfo>& addrs,
                                                const std::vector<Fingerprint>& fingerprints,
                                                std::optional<ChatId> chat);
// 1 for an own address (without a chat or when the user is a member), else an existing
// key-contact of the address; nothing is created.
Result<std::optional<ContactId>> find_key_contact_by_address(const Context& ctx,
                                                             std::string_view addr,
                                                             std::optional<ChatId> chat);
bool check_sender_fingerprint(const Context& ctx, const ParsedMessage& m,
                              const Fingerprint& expected);

struct RecipientContacts {
  ContactIds recipient_ids;
  ContactIds past_member_ids;
};
Result<RecipientContacts> lookup_recipient_contacts(Context& ctx, const ParsedMessage& m,
                                                    const ChatDecision& decision, bool partial,
                                                    const std::optional<Message>& parent,
                                                    Origin sender_origin, OwnRecipients& own);

// --- chat assignment ----------------------------------------------------------------------
struct ChatAssignment {
  ChatId chat_id = kTrashChatId;
  Blocked chat_id_blocked = Blocked::Not;
  bool chat_created = false;
  // The chat is the sender's one-to-one chat, which the lookup found through the sender's
  // membership (or made with it): no member of such a chat is ever removed.
  bool from_member = false;
};
// `from_blocked`: the sender's blocked flag as the sender lookup read it (nothing on the
// way here changes it).
Result<ChatAssignment> assign_chat(Context& ctx, const ChatDecision& decision, ContactId from_id,
                                   bool from_blocked, const ContactIds& recipient_ids,
                                   const ContactIds& past_member_ids, ContactId to_id,
                                   bool may_create_chat, const ParsedMessage& m,
                                   std::optional<uint32_t> partial,
                                   const std::optional<Message>& parent);

Result<std::optional<ChatIdBlocked>> new_group_from_message(
    Context& ctx, const ParsedMessage& m, bool partial, Blocked create_blocked,
    ContactId from_id, const ContactIds& recipient_ids, const ContactIds& past_member_ids,
    std::string_view grpid);
Result<std::optional<ChatIdBlocked>> find_or_create_adhoc_group(
    Context& ctx, const ParsedMessage& m, const ContactIds& recipient_ids, bool allow_creation,
    Blocked create_blocked, bool partial);
// The list id of a list header; the chat name of a list.
std::string list_id_from_header(std::string_view header);
std::string mailing_list_name_from_list_id(std::string_view header, std::string_view list_id,
                                           const ParsedMessage& m);
bool is_valid_broadcast_secret(std::string_view secret);

// --- group changes --------------------------------------------------------------------------
struct ExtraInfoMsg {
  std::string text;
  SystemMessage cmd = SystemMessage::Unknown;
  std::optional<ContactId> contact;
};
struct GroupChangeOutcome {
  std::vector<ExtraInfoMsg> extra_info_messages;
  std::optional<std::string> display_text;
  std::optional<ContactId> changed_member;
  bool quiet = false;
};
Result<GroupChangeOutcome> update_group_from_message(Context& ctx, const ParsedMessage& m,
                                                     const Chat& chat, ContactId from_id,
                                                     const ContactIds& recipient_ids,
                                                     const ContactIds& past_member_ids);

// --- storing -------------------------------------------------------------------------------
enum class MessengerKind : uint8_t { PlainEmail = 0, ChatMessage = 1, ReplyToChat = 2 };

struct AddPartsInput {
  std::span<const uint8_t> raw;
  const ContactIds& recipient_ids;
  const ContactIds& past_member_ids;
  std::string rfc724_mid;
  ContactId from_id{};
  bool seen = false;
  std::optional<uint32_t> partial;
  std::optional<MsgId> existing_msg_id;
  bool no_rename = false;
  bool sender_provisional = false;
  ChatId chat_id{};
  Blocked chat_id_blocked = Blocked::Not;
  MessengerKind msgrmsg = MessengerKind::PlainEmail;
  // How the chat was decided, for the log line of the stored message.
  std::string chat_decision;
  // The assignment's word that the sender is a member of the chat.
  bool from_member = false;
};
Result<ReceivedMessage> add_parts(Context& ctx, ParsedMessage& m, AddPartsInput in);

// Edits and deletions, reactions, the chat's timer: applied while storing.
Result<void> apply_edit_or_delete(Context& ctx, const ParsedMessage& m, ContactId from_id,
                                  ChatId chat_id);

// --- after storing ---------------------------------------------------------------------------
struct EffectsInput {
  std::string rfc724_mid;
  std::string header_rfc724_mid;
  std::optional<uint32_t> partial;
  ContactId from_id{};
  std::optional<MsgId> existing_msg_id;
  std::optional<ChatId> partial_chat_id;
  bool old_contact_request = false;
};
// What storing the message changes beside its rows (the sender's last seen, bot flag,
// profile image and status, gossip times, locations): in the same transaction as the rows.
Result<void> apply_effects_while_storing(Context& ctx, const ParsedMessage& m, ContactId from_id,
                                         const ReceivedMessage& received);
// The rest, after the commit.
async::Task<void> apply_effects_after_storing(Context& ctx, const ParsedMessage& m,
                                              const EffectsInput& in,
                                              const ReceivedMessage& received);
// Read receipts and failure reports; failures are logged.
void handle_reports(Context& ctx, ContactId from_id, const ParsedMessage& m);

void emit_msg_event(const Context& ctx, ChatId chat_id, MsgId msg_id, bool important);
void emit_incoming_msg(const Context& ctx, ChatId chat_id, MsgId msg_id);

// A row of the trash chat that only records the Message-ID as handled.
Result<MsgId> insert_trashed_placeholder(Context& ctx, std::string_view rfc724_mid);
// The id of the parsed message's Message-ID header.
std::optional<std::string> parsed_message_id(const ParsedMessage& m);

}  // namespace avelin
