// The body of a read receipt: an RFC 8098 disposition notification.
#include "base/unicode.hpp"
#include "mimefactory/internal.hpp"

namespace avelin {

Result<mime::OutPart> render_read_receipt(const OutgoingMimeBuilder& b) {
  const auto* rr = std::get_if<ReadReceiptPayload>(&b.payload);
  if (!rr) return fail("Attempt to render a message as MDN");
  mime::OutPart report =
      mime::OutPart::multipart("multipart/report; report-type=disposition-notification");
  report.add_child(mime::OutPart::text("text/plain", "This is a receipt notification."));
  std::string fields = "Original-Recipient: rfc822;" + b.own_address +
                       "\r\nFinal-Recipient: rfc822;" + b.own_address +
                       "\r\nOriginal-Message-ID: <" + rr->rfc724_mid +
                       ">\r\nDisposition: manual-action/MDN-sent-automatically; displayed\r\n";
  if (!rr->additional_msg_ids.empty()) {
    fields += "Additional-Message-IDs:";
    for (const auto& id : rr->additional_msg_ids) {
      std::string_view t = unicode::trim(id);
      fields += t.starts_with("<") ? " " + std::string(t) : " <" + std::string(t) + ">";
    }
    fields += "\r\n";
  }
  // A text part: RFC 2046 allows only 7bit, 8bit or binary for message/* bodies, and text
  // parts of plain ASCII within the line length are written 7bit.
  report.add_child(mime::OutPart::text("message/disposition-notification", std::move(fields)));
  return report;
}

}  // namespace avelin
