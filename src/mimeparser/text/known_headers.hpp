// The header names the parser reads, lookups in raw header lists and in the merged map,
// the merge of one MIME level into the map, and Message-ID helpers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mime/parser.hpp"

namespace avelin {

class Context;

enum class KnownHeader : uint8_t {
  MessageId,
  Subject,
  Date,
  From,
  To,
  AutoSubmitted,
  Cc,
  Disposition,
  OriginalMessageId,
  AdditionalMessageIds,
  XMicrosoftOriginalMessageId,
  XMozillaDraftInfo,
  ListId,
  ListPost,
  ChatListId,
  ListHelp,
  References,
  InReplyTo,
  Precedence,
  ContentType,
  ContentId,
  ChatVersion,
  ChatGroupId,
  ChatGroupName,
  ChatGroupNameChanged,
  ChatGroupNameTimestamp,
  ChatVerified,
  ChatGroupAvatar,
  ChatUserAvatar,
  ChatVoiceMessage,
  ChatGroupMemberRemoved,
  ChatGroupMemberRemovedFpr,
  ChatGroupMemberAdded,
  ChatGroupMemberAddedFpr,
  ChatContent,
  ChatGroupPastMembers,
  ChatGroupMemberTimestamps,
  ChatGroupMemberFpr,
  ChatDuration,
  ChatDispositionNotificationTo,
  ChatWebrtcRoom,
  ChatWebrtcAccepted,
  ChatDelete,
  ChatEdit,
  ChatBroadcastSecret,
  Autocrypt,
  AutocryptGossip,
  AutocryptSetupMessage,
  SecureJoin,
  SecureJoinGroup,
  SecureJoinFingerprint,
  SecureJoinInvitenumber,
  SecureJoinAuth,
  Sender,
  EphemeralTimer,
  Received,
  AuthenticationResults,
  IrohNodeAddr,
  IrohGossipTopic,
};

inline constexpr size_t kKnownHeaderCount = 59;

// The lowercase header name.
std::string_view known_header_name(KnownHeader h);

// The merged header map: lowercase name to one decoded value.
using HeaderMap = std::map<std::string, std::string, std::less<>>;

// An address of a header with its display name; the address trimmed, without "mailto:"
// and lower-cased.
struct AddressInfo {
  std::string addr;
  std::optional<std::string> display_name;
  friend bool operator==(const AddressInfo&, const AddressInfo&) = default;
};

// The decoded value of the first header with that name (ASCII case ignored).
std::optional<std::string> raw_header_value(const std::vector<mime::Header>& headers,
                                            KnownHeader h);

// chat-user-avatar, chat-group-avatar, chat-delete and chat-edit.
bool is_avatar_or_edit_header(std::string_view name);

// How far a Date may lie ahead of the receiver's clock. A sender's times run ahead by one
// second per message of a burst beyond its pace, and its receivers tell the burst's
// messages apart only by Dates this limit leaves distinct.
inline constexpr int64_t kDateLeadLimit = 300;

// The Date header's time, at most `now` + `kDateLeadLimit`; `fallback` without a readable
// Date.
int64_t sent_timestamp_from_date(const std::vector<mime::Header>& headers, int64_t fallback,
                                 int64_t now);

// Addresses of To and Cc, in that order, groups flattened.
std::vector<AddressInfo> recipient_header_addresses(const std::vector<mime::Header>& headers);
// The addresses of the last header of that name, groups flattened.
std::vector<AddressInfo> header_address_infos(const std::vector<mime::Header>& headers,
                                              std::string_view name);
// The first From address.
std::optional<AddressInfo> from_header_address(const std::vector<mime::Header>& headers);

// Where the merge of one level puts what it reads.
struct HeaderTargets {
  HeaderMap& headers;
  std::set<std::string, std::less<>>& removed;
  std::vector<AddressInfo>& recipients;
  std::vector<AddressInfo>& past_members;
  std::optional<AddressInfo>& from;
  std::optional<std::string>& list_post;
  std::optional<AddressInfo>& receipt_request_to;
  // When set, receives the decoded values of the level's Autocrypt headers in their order,
  // for the sender's key: a key of a kilobyte is not worth decoding twice.
  std::vector<std::string>* autocrypt = nullptr;
};

// Merges the headers of one MIME level. Headers of the levels above that the new level
// may speak for are taken out first (all of them when the level is marked hidden), so
// that a value the level does not repeat is not trusted from outside.
void collect_headers(const Context& ctx, HeaderTargets t, const mime::Part& part);

// Removes the header and records its name; the removed value.
std::optional<std::string> take_header(HeaderMap& headers, std::string_view name,
                                       std::set<std::string, std::less<>>& removed);
// Secure-join secrets, the verified flag and gossip are trusted only inside the protected
// part; a request to start a secure join is kept.
void drop_unprotected_security_headers(HeaderMap& headers,
                                       std::set<std::string, std::less<>>& removed);

// The message ids of a header value, without angle brackets, in order.
std::vector<std::string> split_message_ids(std::string_view text);
// The first of them; fails with "could not parse message_id: <text>".
Result<std::string> first_message_id(std::string_view text);
// The first id after "Message-ID:" in any of the lines.
std::optional<std::string> find_message_id_line(std::string_view text);

}  // namespace avelin
