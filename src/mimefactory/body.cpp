// The body of a chat message: media headers, the text part and its HTML alternative.
#include "base/base64.hpp"
#include "message/html_view.hpp"
#include "mimefactory/internal.hpp"

namespace avelin {

namespace {

// U+200B, the zero-width space, in UTF-8.
constexpr std::string_view kZwsp = "\xE2\x80\x8B";

// `from` must not be empty, or the search would never advance. Replaced text is not searched
// again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// RFC 2047 allows 75 characters per word: "=?utf-8?B?" and "?=" leave 63 base64
// characters, so 45 bytes, cut back to a character boundary.
constexpr size_t kWordBytes = 45;

}  // namespace

// A line starting with "--" in the user's text could be read as the "-- " line that opens the
// footer. An invisible character between the dashes prevents this: "a\n--b" keeps its look but no
// longer has two adjacent dashes.
std::string escape_dash_lines(std::string_view text) {
  const std::string repl = std::string("\n-") + std::string(kZwsp) + "-";
  // The first line has no "\n" before it, so the general replacement would miss it.
  if (text.starts_with("--"))
    return "-" + std::string(kZwsp) + "-" + replace_all(text.substr(2), "\n--", repl);
  return replace_all(text, "\n--", repl);
}

// An empty value still gives one (empty) word, because the loop body runs before the test.
std::string encode_header_b_word(std::string_view value) {
  std::string out;
  size_t pos = 0;
  do {
    // With 44 ASCII bytes followed by a two-byte "é", n starts at 45, finds a continuation byte
    // next and drops to 44; "é" opens the second word. The bound n > 1 keeps the loop moving on
    // malformed text.
    size_t n = std::min(kWordBytes, value.size() - pos);
    // Never split a UTF-8 sequence: each word must decode on its own.
    if (pos + n < value.size())
      while (n > 1 && (static_cast<unsigned char>(value[pos + n]) & 0xC0) == 0x80) --n;
    // Decoders drop white space between neighbouring encoded words, so this space does not appear
    // in the value.
    if (!out.empty()) out += ' ';
    out += "=?utf-8?B?";
    out += base64::encode(value.substr(pos, n));
    out += "?=";
    pos += n;
  } while (pos < value.size());
  return out;
}

// Builds the main part first and the further parts last, adding headers to `h` along the way. Read
// receipts have another payload and are refused.
Result<MessageParts> render_message_part(OutgoingMimeBuilder& b, Context& ctx, HeaderList& h,
                                         const std::optional<std::string>& group_image,
                                         bool is_encrypted) {
  auto* cm = std::get_if<ChatMessagePayload>(&b.payload);
  if (!cm) return fail("Attempt to render MDN as a message");
  const Chat& chat = cm->chat;
  const Message& msg = cm->msg;
  const Params& p = msg.param;
  // Text that goes out instead of the message's own. `add_system_headers` may set it, and a call
  // overwrites it below.
  std::optional<std::string> replacement;
  AV_CHECK(add_system_headers(ctx, chat, msg, h, group_image, is_encrypted, replacement));

  auto raw = [&](std::string name, std::string v) {
    h.push_back(mime::OutHeader{std::move(name), mime::HeaderValue::raw(std::move(v))});
  };
  if (msg.viewtype == Viewtype::Sticker) {
    raw("Chat-Content", "sticker");
  } else if (msg.viewtype == Viewtype::Call) {
    raw("Chat-Content", "call");
    replacement =
        "[This is a 'Call'. The sender uses an experiment not supported on your version yet]";
  }
  // A room takes precedence; the accepted value is looked at only when there is no room.
  if (auto room = p.get(Param::WebrtcRoom)) {
    raw("Chat-Webrtc-Room", encode_header_b_word(*room));
  } else if (auto accepted = p.get(Param::WebrtcAccepted)) {
    raw("Chat-Webrtc-Accepted", encode_header_b_word(*accepted));
  }
  if (msg.viewtype == Viewtype::Voice) raw("Chat-Voice-Message", "1");
  if (msg.viewtype == Viewtype::Audio || msg.viewtype == Viewtype::Voice ||
      msg.viewtype == Viewtype::Video) {
    // An unknown, zero or negative duration gives no header.
    if (auto d = p.get_i64(Param::Duration); d && *d > 0) raw("Chat-Duration", std::to_string(*d));
  }

  std::string forward =
      p.exists(Param::Forwarded)
          ? "---------- Forwarded message ----------\r\nFrom: Avelin\r\n\r\n"
          : "";
  const std::string& text = replacement ? *replacement : msg.text;
  std::optional<std::string> quote;
  // Each quoted line gets its own "> ", and a blank line ends the block: "a\nb" becomes "> a\r\n>
  // b\r\n\r\n".
  if (auto q = msg.quoted_text()) {
    std::string block;
    size_t pos = 0;
    while (true) {
      size_t nl = q->find('\n', pos);
      block += "> " + q->substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) +
               "\r\n";
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    quote = block + "\r\n";
  }
  // A protected quote must not leak in an unencrypted mail, so a placeholder replaces it.
  if (!is_encrypted && p.get_bool(Param::ProtectQuote).value_or(false)) quote = "> ...\r\n\r\n";
  // A text that itself begins with ">" would look like a quote; a leading blank line sets it
  // apart.
  if (!quote && text.starts_with(">")) quote = "\r\n";
  bool reaction = p.get_int(Param::SendJobSwitch).value_or(0) != 0;
  std::string footer = reaction ? "" : b.self_status;
  // Only the text is escaped; the footer is added afterwards so that its "-- " line stays intact.
  std::string body = forward + quote.value_or("") + escape_dash_lines(text);
  // The blank line is needed only between two non-empty pieces.
  if (!text.empty() && !footer.empty()) body += "\r\n\r\n";
  if (!footer.empty()) body += "-- \r\n" + footer;
  mime::OutPart main = mime::OutPart::text("text/plain", std::move(body));
  if (reaction) main.raw_header("Content-Disposition", "reaction");

  if (msg.mime_modified) {
    std::optional<std::string> html;
    // For a forwarded message the parameter holds the id of the source message, whose HTML is
    // fetched; otherwise the HTML comes from the message's own parameters.
    if (auto fwd = p.get_i64(Param::Forwarded)) {
      if (*fwd < 0) return fail("Forwarded message id " + std::to_string(*fwd) + " is invalid");
      AV_TRY(html, get_html(ctx, static_cast<MsgId>(*fwd)));
    } else {
      html = p.get(Param::SendHtml);
    }
    if (html) {
      mime::OutPart alt = mime::OutPart::multipart("multipart/alternative");
      // The plain text goes first because multipart/alternative lists its versions in rising order
      // of preference. Without any HTML the plain part stays alone.
      alt.add_child(std::move(main));
      alt.add_child(mime::OutPart::text("text/html", std::move(*html)));
      main = std::move(alt);
    }
  }

  MessageParts out{std::move(main), {}};
  AV_CHECK(add_further_parts(b, ctx, chat, msg, h, out.further));
  return out;
}

}  // namespace avelin
