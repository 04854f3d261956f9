// The Subject of outgoing mails.
#include "base/unicode.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "mimefactory/internal.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin {

namespace {

// Byte length of the UTF-8 sequence that starts with `c` (ill-formed bytes count one).
size_t seq_len(unsigned char c) {
  // Bytes from 0xF8 up start no UTF-8 sequence; they fail here and in the next test and count as
  // one.
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

}  // namespace

// Removes at most one prefix whose colon is among the first five characters: "Re: Fwd: x" becomes
// "Fwd: x", while "Hello: x" stays, its colon being the sixth. Subjects starting with "Chat:" are
// only trimmed.
std::string strip_subject_prefixes(std::string_view subject) {
  std::string_view rest = subject;
  if (!subject.starts_with("Chat:")) {
    size_t pos = 0;
    for (int ch = 0; ch < 5 && pos < subject.size(); ++ch) {
      if (subject[pos] == ':') {
        rest = subject.substr(pos + 1);
        break;
      }
      // Steps by characters, not bytes, so non-ASCII prefixes get the same limit. The min keeps a
      // truncated sequence from stepping past the end.
      pos += std::min(seq_len(static_cast<unsigned char>(subject[pos])), subject.size() - pos);
    }
  }
  return std::string(unicode::trim(rest));
}

// The first match wins: the message's own subject, the group name, the quoted or last subject,
// then a stock text with the sender's name.
Result<std::string> compute_subject(const Context& ctx, const OutgoingMimeBuilder& b) {
  const auto* cm = std::get_if<ChatMessagePayload>(&b.payload);
  if (!cm) return std::string("Receipt Notification");
  const Message& msg = cm->msg;
  const Chat& chat = cm->chat;
  std::optional<std::string> quoted_subject;
  if (msg.param.exists(Param::Quote) && !msg.is_forwarded()) {
    AV_TRY(auto quoted, msg.quoted_message(ctx));
    if (quoted) quoted_subject = quoted->subject;
  }
  if (!msg.subject.empty()) return msg.subject;
  bool group_like = chat.typ == Chattype::Group || chat.typ == Chattype::OutBroadcast;
  // Groups fall back to their name and never use LastSubject; a quoted message with a subject
  // takes precedence over the name.
  if (group_like && (!quoted_subject || quoted_subject->empty()))
    return (b.in_reply_to.empty() ? "" : "Re: ") + chat.name;
  std::optional<std::string> parent;
  if (quoted_subject && !quoted_subject->empty()) {
    parent = quoted_subject;
  } else if (!group_like) {
    parent = chat.param.get(Param::LastSubject);
  }
  if (parent) return "Re: " + strip_subject_prefixes(*parent);
  std::string name;
  // The display name is used only when the message attaches profile data; otherwise the address
  // stands in.
  if (attaches_profile_data(msg.param)) {
    AV_TRY(auto dn, ctx.get_config(Config::Displayname));
    if (dn) {
      name = *dn;
    } else {
      AV_TRY(auto addr, ctx.get_config(Config::Addr));
      name = addr.value_or("");
    }
  } else {
    AV_TRY(auto addr, ctx.get_config(Config::Addr));
    name = addr.value_or("");
  }
  return stock_replace1(stock_translated(ctx, StockMessage::MessageFrom), name);
}

}  // namespace avelin
