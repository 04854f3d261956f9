/*
 * Turns the subparts of a multipart/report mail into a small result about an earlier message. Both
 * parsers read the bytes of the report part, parse them as a header block, look fields up by name
 * and cut Message-ID values down with first_message_id. A body or block that does not read ends
 * the call with an error, while a report they do not recognise gives an empty optional. Nothing is
 * kept between calls.
 */
#include "mimeparser/reports.hpp"

#include "base/text.hpp"
#include "log/log.hpp"
#include "mimeparser/text/known_headers.hpp"

namespace avelin {

namespace {

Result<mime::HeaderBlock> header_block(std::string_view bytes) {
  return mime::parse_header_block(bytes);
}

using text::as_text;

// Written as Some("...") or None, so that a log line tells an absent header from an empty one.
std::string debug_opt(const std::optional<std::string>& v) {
  return v ? "Some(" + text::quoted(*v) + ")" : "None";
}

// "rfc822; user@example.org" of Final-Recipient, else of Original-Recipient.
std::optional<std::string> report_recipient(const std::vector<mime::Header>& headers) {
  // Final-Recipient wins. A missing header, another address type or an empty address moves on to
  // Original-Recipient. "rfc822; B@x" splits at the semicolon, the type matches in any letter
  // case, and "b@x" is returned.
  for (std::string_view name : {"final-recipient", "original-recipient"}) {
    auto* h = mime::find_header(headers, name);
    if (!h) continue;
    std::string v = h->value();
    auto semi = v.find(';');
    if (semi == std::string::npos) continue;
    if (!text::ascii_iequals(text::trim_ascii(std::string_view(v).substr(0, semi)), "rfc822")) continue;
    std::string addr = text::ascii_lower(text::trim_ascii(std::string_view(v).substr(semi + 1)));
    if (!addr.empty()) return addr;
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<DeliveryReport>> parse_delivery_report(const Context& ctx,
                                                            const std::vector<mime::Part>& parts) {
  if (parts.size() < 2) return std::nullopt;
  const auto& status = parts[1];
  if (status.content_type.mime != "message/delivery-status" &&
      status.content_type.mime != "message/global-delivery-status") {
    log_warn(ctx,
             "Second part of Delivery Status Notification is not message/delivery-status or "
             "message/global-delivery-status, ignoring");
    return std::nullopt;
  }
  AV_TRY(auto body, status.bytes());
  std::string_view text = as_text(body);
  AV_TRY(auto per_message, header_block(text));
  // Failure is the default: it stands when the per-recipient block or its Action field is missing.
  bool failure = true;
  std::optional<std::string> recipient;
  if (per_message.end >= text.size()) {
    log_warn(ctx, "DSN without per-recipient fields");
  } else {
    // The text after the per-message block is parsed as one header block, so the recipient and
    // action come from the first recipient listed.
    AV_TRY(auto per_recipient, header_block(text.substr(per_message.end)));
    recipient = report_recipient(per_recipient.headers);
    // The comparison is exact: "failed" keeps the failure, while "delayed" and also "Failed" clear
    // it.
    if (auto* action = mime::find_header(per_recipient.headers, "action"); !action) {
      log_warn(ctx, "DSN without action");
    } else if (auto v = action->value(); v == "failed") {
      failure = true;
    } else {
      log_info(ctx, "DSN with " + v + " action");
      failure = false;
    }
  }
  if (parts.size() == 2) return std::nullopt;
  const auto& original = parts[2];
  const auto& t = original.content_type.mime;
  // The substring test takes in both message/rfc822, a whole returned mail, and
  // text/rfc822-headers, its headers alone.
  if (t.find("rfc822") == std::string::npos && t != "message/global" &&
      t != "message/global-headers")
    return std::nullopt;
  AV_TRY(auto obody, original.bytes());
  AV_TRY(auto headers, header_block(as_text(obody)));
  auto mid = raw_header_value(headers.headers, KnownHeader::MessageId);
  if (mid)
    if (auto id = first_message_id(*mid)) return DeliveryReport{std::move(*id), failure, std::move(recipient)};
  log_warn(ctx, "ignoring unknown ndn-notification, Message-Id: " + debug_opt(mid));
  return std::nullopt;
}

Result<std::optional<ReadReceiptReport>> parse_read_receipt_report(const Context& ctx,
                                                                   const mime::Part& report) {
  if (report.children.size() < 2) return fail("Report does not have second MIME part");
  AV_TRY(auto body, report.children[1].bytes());
  AV_TRY(auto block, header_block(as_text(body)));
  const auto& h = block.headers;
  // Disposition marks the block as a receipt; its value is not looked at.
  if (!raw_header_value(h, KnownHeader::Disposition)) {
    log_warn(ctx, "Ignoring unknown disposition-notification, Message-Id: " +
                      debug_opt(raw_header_value(h, KnownHeader::MessageId)) + ".");
    return std::nullopt;
  }
  ReadReceiptReport r;
  auto orig = raw_header_value(h, KnownHeader::OriginalMessageId);
  // The fallback reads the headers of the report part itself, not those of the notification block.
  if (!orig) orig = raw_header_value(report.headers, KnownHeader::InReplyTo);
  if (orig)
    if (auto id = first_message_id(*orig)) r.original_message_id = std::move(*id);
  if (auto more = raw_header_value(h, KnownHeader::AdditionalMessageIds)) {
    std::string_view rest = *more;
    // "<b@x> <c@x>" is cut at index 5 into "<b@x>" and "<c@x>"; the last piece has no space after
    // it and ends the loop. Doubled spaces give empty pieces, which hold no id and are skipped.
    while (true) {
      size_t sp = rest.find(' ');
      if (auto id = first_message_id(rest.substr(0, sp))) r.additional_message_ids.push_back(*id);
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
  }
  return r;
}

}  // namespace avelin
