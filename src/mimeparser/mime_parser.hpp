// One fetched e-mail parsed: the headers the system trusts, sender and recipients, the
// outcome of decryption and signature checks, the announced keys, the typed parts that
// become message rows, and the reports and special attachments found in the MIME tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "e2ee/key.hpp"
#include "location/kml.hpp"
#include "message/message.hpp"
#include "mime/mime_type.hpp"
#include "mime/parser.hpp"
#include "mimeparser/text/known_headers.hpp"
#include "mimeparser/reports.hpp"
#include "message/param.hpp"
#include "sync/sync_items.hpp"

namespace avelin {

class Context;

struct GossipedKey {
  PublicKey public_key;
  bool verified = false;
};

// What an avatar header asks for: remove the avatar, or use the stored blob.
struct AvatarAction {
  enum class Kind { Delete, Change };
  Kind kind = Kind::Delete;
  std::string blob_name;  // "$BLOBDIR/..." for Change
  friend bool operator==(const AvatarAction&, const AvatarAction&) = default;
};

struct ParsedPart {
  Viewtype viewtype = Viewtype::Unknown;
  std::optional<mime::MimeType> mime_type;
  std::string text;
  std::optional<std::string> raw_text;
  std::optional<std::string> filename;
  std::optional<std::string> error;
  uint64_t bytes = 0;
  Params param;
  bool html_conversion_failed = false;
  bool is_related = false;
  bool is_reaction = false;
};

struct ParsedMessage {
  std::vector<ParsedPart> parts;
  HeaderMap headers;
  std::vector<AddressInfo> recipients;
  std::vector<AddressInfo> past_members;
  AddressInfo from;
  std::optional<std::string> list_post;
  std::optional<AddressInfo> receipt_request_to;
  bool incoming = false;
  bool decryption_failed = false;
  std::optional<Fingerprint> signature_fingerprint;
  std::optional<std::string> autocrypt_fingerprint;
  std::map<std::string, GossipedKey> gossiped_keys;
  bool is_forwarded = false;
  std::vector<ReadReceiptReport> read_receipts;
  SystemMessage system_message = SystemMessage::Unknown;
  std::optional<Kml> location_kml;
  std::optional<Kml> message_kml;
  std::optional<SyncItems> sync_items;
  std::optional<std::string> status_update_json;
  std::optional<AvatarAction> user_avatar;
  std::optional<AvatarAction> group_avatar;
  std::optional<DeliveryReport> delivery_report;
  std::optional<std::string> footer;
  bool mime_modified = false;
  std::vector<uint8_t> decrypted_body;
  std::string hop_info;
  std::optional<bool> is_bot;
  int64_t timestamp_rcvd = 0;
  int64_t timestamp_sent = 0;

  // Parses one e-mail; `partial` is the full size of a mail of which only the header
  // section was fetched. Blocks (decryption, blob writes): asynchronous callers run it on
  // the blocking pool. May store peer keys and learn authentication-service ids.
  static Result<ParsedMessage> parse(Context& ctx, std::span<const uint8_t> body,
                                     std::optional<uint32_t> partial = std::nullopt);
  // The same with the MIME structure of `body` parsed already (mime::parse, which touches
  // no account): a run of mails is split first, one after another, and then stored.
  static Result<ParsedMessage> parse(Context& ctx, std::span<const uint8_t> body,
                                     mime::Part outer, std::optional<uint32_t> partial);
  // Whether the parse of this mail reads the messages that storing other mail writes: a
  // mailer daemon's bounce looks for the message it returns (by a From that a signed part
  // may give). Other mail may be parsed before the mail ahead of it is stored, unless that
  // one changes a channel's secret (`changes_channel_secret`), which decryption reads.
  static bool reads_stored_mail(const mime::Part& outer);
  // Whether storing this message saves or drops a channel's secret.
  bool changes_channel_secret() const {
    return header_ptr(KnownHeader::ChatBroadcastSecret) ||
           header_ptr(KnownHeader::ChatGroupMemberRemovedFpr);
  }

  std::optional<std::string> header(KnownHeader h) const;
  // The merged value without a copy, or nullptr; valid until `headers` changes.
  const std::string* header_ptr(KnownHeader h) const;
  bool has_chat_version() const { return headers.contains("chat-version"); }
  std::optional<std::string> list_header() const;
  bool is_list_message() const { return list_header_ptr() != nullptr; }
  std::optional<std::string> group_id() const;
  // Marks the part as end-to-end protected when the message is signed, then appends it.
  void add_part(ParsedPart part);

 private:
  const std::string* list_header_ptr() const;
};

// While one lives on a thread, the parses there remember the peer keys they found stored
// or stored themselves, and look each up once: for a run of mails parsed and stored in one
// write transaction, where nothing else writes and stored keys are never removed.
class StoredKeysInRun {
 public:
  StoredKeysInRun() : outer_(current_) { current_ = this; }
  ~StoredKeysInRun() { current_ = outer_; }
  StoredKeysInRun(const StoredKeysInRun&) = delete;
  StoredKeysInRun& operator=(const StoredKeysInRun&) = delete;
  static StoredKeysInRun* current() { return current_; }
  bool contains(std::string_view fingerprint) const { return stored_.contains(fingerprint); }
  void add(std::string fingerprint) { stored_.insert(std::move(fingerprint)); }

 private:
  static inline thread_local StoredKeysInRun* current_ = nullptr;
  StoredKeysInRun* outer_;
  std::set<std::string, std::less<>> stored_;
};

// 11 to 32 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_valid_group_id(std::string_view id);
// The Subject without leading white space; none when nothing is left.
std::optional<std::string> get_subject(const ParsedMessage& m);
// A list message that is not signed, or one with a Sender header, may not rename anybody.
bool rename_forbidden(const ParsedMessage& m);

// A mail for a debug dump: the values of secret headers replaced, the rest unchanged.
std::string redact_secrets(std::string_view mail);

// The size of a partly downloaded mail as "1.50 MiB".
std::string format_size(uint64_t bytes);

}  // namespace avelin
