// The incoming pipeline's entry: one fetched e-mail becomes stored chat messages, with its
// side effects and events; and the two lookups the IMAP prefetch shares with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "contact/contact.hpp"
#include "e2ee/key.hpp"
#include "ids/ids.hpp"
#include "message/message.hpp"
#include "mime/parser.hpp"
#include "mimeparser/text/known_headers.hpp"

namespace avelin {

class Context;

// What one call of `receive_imf` stored and how the server copy is to be treated.
struct ReceivedMessage {
  ChatId chat_id{};
  MessageState state = MessageState::Undefined;
  bool hidden = false;
  int64_t sort_timestamp = 0;
  std::vector<MsgId> message_ids;  // in part order
  bool delete_server_copy = false;
};

// Parses, assigns and stores one fetched e-mail; `partial_download_size` is the full size
// of a mail of which only the header section was fetched. No record: nothing was stored.
// `raw` must stay alive until the task ends.
async::Task<std::optional<ReceivedMessage>> receive_imf(
    Context& ctx, std::string rfc724_mid, std::span<const uint8_t> raw, bool seen,
    std::optional<uint32_t> partial_download_size = std::nullopt);

// One fetched mail for `receive_imf_batch`; `raw` must stay alive until the task ends.
struct IncomingMail {
  std::string rfc724_mid;
  std::span<const uint8_t> raw;
  bool seen = false;
  std::optional<uint32_t> partial_download_size;
};

// Receives the mails in order with a result for each, as `receive_imf` one after another
// would, except that small mails in a row are stored in one transaction and the steps after
// storing (events included) run after its commit; a mail whose later steps act beyond it
// (receipts, sync items, handshakes, app updates) ends such a run, so the next one is stored
// after them. Fewer results than mails: the rest is not stored (the commit failed).
async::Task<std::vector<Result<std::optional<ReceivedMessage>>>> receive_imf_batch(
    Context& ctx, std::span<const IncomingMail> mails);

// The sender of a message.
struct SenderContact {
  ContactId contact_id{};
  bool blocked = false;
  Origin origin = Origin::Undefined;
  // Matched to a key-contact on the From address alone, without a verified signature.
  bool provisional = false;
};

// Finds or creates the contact of a From field: the key-contact of `fingerprint`, or with
// `find_key_contact_by_addr` and no fingerprint the most recently seen unblocked
// key-contact of the address, else the address-contact. `no_rename` keeps the display
// name out. None (with a warning) for an address that cannot be a contact. `from_own`,
// when the caller knows it, is whether the From address is an own address, which the
// lookup then need not ask again.
Result<std::optional<SenderContact>> from_field_to_contact_id(
    Context& ctx, const AddressInfo& from, const std::optional<Fingerprint>& fingerprint,
    bool no_rename, bool find_key_contact_by_addr, std::optional<bool> from_own = std::nullopt);
// The name the IMAP layer knows the sender lookup by.
inline Result<std::optional<SenderContact>> lookup_contact_for_from(
    Context& ctx, const AddressInfo& from, const std::optional<Fingerprint>& fingerprint,
    bool no_rename, bool find_key_contact_by_addr) {
  return from_field_to_contact_id(ctx, from, fingerprint, no_rename, find_key_contact_by_addr);
}

// The stored message the References and In-Reply-To values name (a fully downloaded one
// first, from the last id back), never one of the trash chat.
Result<std::optional<Message>> find_parent_message(const Context& ctx,
                                                   const std::optional<std::string>& references,
                                                   const std::optional<std::string>& in_reply_to);
// The same on raw header fields, as the prefetch has them.
Result<std::optional<Message>> find_parent_message_in_headers(
    const Context& ctx, const std::vector<mime::Header>& headers);

}  // namespace avelin
