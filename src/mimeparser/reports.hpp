// Delivery status notifications (RFC 3464, RFC 6533) and read receipts (RFC 8098) inside
// multipart/report mail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mime/parser.hpp"

namespace avelin {

class Context;

struct DeliveryReport {
  std::string rfc724_mid;  // without angle brackets
  bool failure = false;
  // The address of Final-Recipient (or Original-Recipient) of type rfc822, lower-cased.
  std::optional<std::string> recipient;
  friend bool operator==(const DeliveryReport&, const DeliveryReport&) = default;
};

struct ReadReceiptReport {
  std::optional<std::string> original_message_id;
  std::vector<std::string> additional_message_ids;
  friend bool operator==(const ReadReceiptReport&, const ReadReceiptReport&) = default;
};

// The report about one sent message, from the subparts of a delivery-status report; none
// when the report names no message. Fails on bodies or header blocks that do not read.
Result<std::optional<DeliveryReport>> parse_delivery_report(const Context& ctx,
                                                            const std::vector<mime::Part>& parts);
// The read receipt of a disposition-notification report; fails without a second part.
Result<std::optional<ReadReceiptReport>> parse_read_receipt_report(const Context& ctx,
                                                                   const mime::Part& report);

}  // namespace avelin
