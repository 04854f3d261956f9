// Outgoing mail: the builder decides, once and from the database, who receives a message,
// which members it announces and whether it is encrypted; render turns it into the e-mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "chat/chat.hpp"
#include "e2ee/key.hpp"
#include "message/message.hpp"

namespace avelin {

class Context;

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

struct RenderedMail {
  std::string message;     // the whole e-mail
  std::string message_id;  // without angle brackets
  std::string subject;     // the real subject, also when the outer copy hides it
  std::optional<std::string> sync_item_ids;
  std::optional<uint32_t> last_location_id;
  bool is_encrypted = false;
};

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
  std::optional<std::string> realtime_topic;
  // Members of an encrypted chat left out because no usable key of theirs is known.
  std::vector<std::string> skipped_recipients;

  static async::Task<OutgoingMimeBuilder> for_message(Context& ctx, Message msg);
  // A read receipt to the sender `contact` of `rfc724_mid` and `additional_msg_ids`.
  static async::Task<OutgoingMimeBuilder> for_read_receipt(
      Context& ctx, ContactId contact, std::string rfc724_mid,
      std::vector<std::string> additional_msg_ids);

  // Consumes the builder.
  static async::Task<RenderedMail> render(OutgoingMimeBuilder builder, Context& ctx);
};

}  // namespace avelin
