// Outgoing mail: the builder decides, once and from the database, who receives a message,
// which members it announces and whether it is encrypted; render turns it into the e-mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "chat/chat.hpp"
#include "e2ee/key.hpp"
#include "message/message.hpp"
#include "peer_channels/topics.hpp"

namespace avelin {

class Context;
class Connection;

// A chat message with the chat it goes to.
struct ChatMessagePayload {
  Message msg;
  Chat chat;
};

// A read receipt for `rfc724_mid`, also acknowledging `additional_msg_ids`.
struct ReadReceiptPayload {
  std::string rfc724_mid;
  std::vector<std::string> additional_msg_ids;
};

using MimePayload = std::variant<ChatMessagePayload, ReadReceiptPayload>;

// Keys that a rendered mail gossips into a chat; written to `gossip_timestamp` by
// `record_gossip` once the mail has been sent, so that a mail that never leaves does not
// hold back the next gossip.
struct GossipRecord {
  ChatId chat_id{};
  std::vector<std::string> fingerprints;  // upper-case hexadecimal
  int64_t timestamp = 0;
};

struct RenderedMail {
  std::string message;     // the whole e-mail
  std::string message_id;  // without angle brackets
  std::string subject;     // the real subject, also when the outer copy hides it
  std::optional<std::string> sync_item_ids;
  std::optional<uint32_t> last_location_id;
  bool is_encrypted = false;
  GossipRecord gossip;
};

// A queued `smtp` row keeps the record until it is sent, the fingerprints separated by
// blanks.
std::string gossip_fingerprints_text(const GossipRecord& gossip);
GossipRecord gossip_record_of_row(ChatId chat_id, std::string_view fingerprints,
                                  int64_t timestamp);

Result<void> record_gossip(Context& ctx, const GossipRecord& gossip);
// The same on `conn`, for callers that record it in the transaction that ends the send.
Result<void> record_gossip(Connection& conn, const GossipRecord& gossip);

// Cuts one short prefix ("Re:", "Fwd:", "AW:") and trims; "Chat:" subjects stay whole.
std::string strip_subject_prefixes(std::string_view subject);

// The notice that an old channel without a secret must be created anew, with where to ask
// when the deployment names a place.
std::string channel_notice();

struct OutgoingMimeBuilder {
  std::string own_address;
  std::string own_display_name;
  std::optional<std::string> sender_display_name;
  std::string self_status;
  std::vector<std::string> smtp_recipients;
  // Absent: plain mail. Present (also empty): encrypted to these keys plus the own key.
  std::optional<std::vector<std::pair<std::string, PublicKey>>> peer_keys;
  std::vector<std::pair<std::string, std::string>> to;            // (name, address)
  std::vector<std::pair<std::string, std::string>> past_members;  // (name, address)
  std::vector<std::string> member_fingerprints;
  std::vector<int64_t> member_timestamps;
  int64_t date_timestamp = 0;
  MimePayload payload;
  std::string in_reply_to;
  std::vector<std::string> references;
  bool request_read_receipt = false;
  std::optional<uint32_t> last_location_id;
  std::optional<std::string> sync_item_ids;
  bool attach_self_avatar = false;
  std::optional<ChannelTopic> realtime_topic;
  std::optional<std::string> node_addr;  // JSON, for a realtime advertisement
  // Members of an encrypted chat left out because no usable key of theirs is known.
  std::vector<std::string> skipped_recipients;
  // A read receipt to a key-contact whose key cannot be used goes out plain but signed.
  bool sign_plain_receipt = false;

  static async::Task<OutgoingMimeBuilder> for_message(Context& ctx, Message msg);
  // A read receipt to the sender `contact` of `rfc724_mid` and `additional_msg_ids`.
  static async::Task<OutgoingMimeBuilder> for_read_receipt(
      Context& ctx, ContactId contact, std::string rfc724_mid,
      std::vector<std::string> additional_msg_ids);

  // Consumes the builder.
  static async::Task<RenderedMail> render(OutgoingMimeBuilder builder, Context& ctx);
};

}  // namespace avelin
