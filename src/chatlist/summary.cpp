#include "chatlist/summary.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "calls/call.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "stock_str/stock_context.hpp"
#include "stock_str/stock_str.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin {

namespace {

using S = StockMessage;

bool group_like(const Chat& chat) {
  return chat.typ == Chattype::Group || chat.typ == Chattype::Mailinglist ||
         chat.typ == Chattype::OutBroadcast || chat.typ == Chattype::InBroadcast ||
         chat.is_self_talk();
}

// Every run of Unicode white space becomes one space; none at the ends.
std::string collapse_white_space(std::string_view s) {
  std::string out;
  bool pending = false;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = s.size() - i;
    char32_t cp = c;
    if (len > 1) {
      cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    if (unicode::is_white_space(cp)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The call's outcome once it has one, else its direction.
std::string call_text(const Context& ctx, const Message& msg) {
  if (auto call = CallInfo::from_message(msg)) {
    switch (call->state().kind) {
      case CallStateKind::Missed: return stock_translated(ctx, S::MissedCall);
      case CallStateKind::Declined: return stock_translated(ctx, S::DeclinedCall);
      case CallStateKind::Canceled: return stock_translated(ctx, S::CanceledCall);
      default: break;
    }
  }
  return stock_translated(ctx, msg.from_id == kSelfContactId ? S::OutgoingCall : S::IncomingCall);
}

// The app's name; an archive that does not open shows as "ErrWebxdcName".
std::string webxdc_name(const Context& ctx, const Message& msg) {
  return webxdc_app_name(ctx, msg).value_or("ErrWebxdcName");
}

std::optional<std::string> thumbnail(const Context& ctx, const Message& msg) {
  switch (msg.viewtype) {
    case Viewtype::Image:
    case Viewtype::Gif:
    case Viewtype::Sticker: {
      auto f = msg.param.get(Param::File);
      constexpr std::string_view kBlob = "$BLOBDIR/";
      if (!f || !f->starts_with(kBlob)) return std::nullopt;
      std::string path = (ctx.get_blobdir() / f->substr(kBlob.size())).string();
      if (text::repair_utf8(path) != path) return std::nullopt;
      return path;
    }
    case Viewtype::Webxdc:
      return "webxdc-icon://last-msg-id";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::string message_summary_text(const Context& ctx, const Message& msg) {
  std::string emoji, type_name;
  std::optional<std::string> label;
  bool append = true;
  switch (msg.viewtype) {
    case Viewtype::Unknown:
    case Viewtype::Text:
      if (msg.param.get_cmd() == SystemMessage::LocationOnly) {
        type_name = stock_translated(ctx, S::Location);
        append = false;
      }
      break;
    case Viewtype::Image: emoji = "\U0001F4F7"; type_name = stock_translated(ctx, S::Image); break;
    case Viewtype::Gif: type_name = stock_translated(ctx, S::Gif); break;
    case Viewtype::Sticker: type_name = stock_translated(ctx, S::Sticker); break;
    case Viewtype::Audio:
      emoji = "\U0001F3B5";
      type_name = stock_translated(ctx, S::Audio);
      label = msg.get_filename();
      break;
    case Viewtype::Voice: emoji = "\U0001F3A4"; type_name = stock_translated(ctx, S::VoiceMessage); break;
    case Viewtype::Video: emoji = "\U0001F3A5"; type_name = stock_translated(ctx, S::Video); break;
    case Viewtype::File:
      emoji = "\U0001F4CE";
      type_name = stock_translated(ctx, S::File);
      label = msg.get_filename();
      break;
    case Viewtype::Call:
      emoji = "\U0001F4DE";
      type_name = call_text(ctx, msg);
      append = false;
      break;
    case Viewtype::Webxdc: label = webxdc_name(ctx, msg); break;
    default:
      emoji = "\U0001F464";
      label = msg.param.get(Param::VcardSummary);
      break;
  }
  const bool with_text = append && !msg.text.empty();
  const std::string sep = " \u2013 ";
  std::string body;
  if (label) {
    body = with_text ? *label + sep + msg.text : *label;
  } else if (with_text) {
    body = !emoji.empty() || type_name.empty() ? msg.text : type_name + sep + msg.text;
  } else {
    body = type_name;
  }
  if (!emoji.empty()) body = emoji + " " + body;
  return collapse_white_space(body);
}

Result<Summary> Summary::create(const Context& ctx, const Message& msg, const Chat& chat,
                                const Contact* contact) {
  Summary s;
  if (msg.state == MessageState::OutDraft) {
    s.prefix = SummaryPrefix{SummaryPrefix::Kind::Draft, stock_translated(ctx, S::Draft)};
  } else if (msg.from_id == kSelfContactId) {
    if (!msg.is_info() && msg.viewtype != Viewtype::Call)
      s.prefix = SummaryPrefix{SummaryPrefix::Kind::Me, stock_translated(ctx, S::SelfMsg)};
  } else if (group_like(chat) && !msg.is_info() && contact) {
    auto name = msg.param.get(Param::OverrideSenderName);
    s.prefix = SummaryPrefix{SummaryPrefix::Kind::Sender,
                             name ? *name : contact->get_display_name()};
  }
  s.text = message_summary_text(ctx, msg);
  if (msg.param.get_int(Param::Forwarded).value_or(0) != 0)
    s.text = stock_translated(ctx, S::Forwarded) + ": " + s.text;
  if (s.text.empty() && msg.param.exists(Param::Quote)) s.text = stock_translated(ctx, S::Reply);
  s.timestamp = msg.timestamp_sent != 0 ? msg.timestamp_sent : msg.timestamp_sort;
  s.state = msg.state;
  s.thumbnail_path = thumbnail(ctx, msg);
  return s;
}

Result<Summary> Summary::with_last_reaction(const Context& ctx, const Message& msg,
                                            const Chat& chat, const Contact* contact) {
  auto at = chat.param.get_i64(Param::LastReactionTimestamp);
  if (at && *at > msg.timestamp_sort) {
    const MsgId reacted_id = static_cast<MsgId>(chat.param.get_i64(Param::LastReactionMsgId).value_or(0));
    std::optional<Message> reacted;
    if (!msg_id_is_special(reacted_id)) {
      AV_TRY(reacted, Message::load_from_db_optional(ctx, reacted_id));
    }
    if (reacted) {
      const ContactId by = static_cast<ContactId>(
          chat.param.get_i64(Param::LastReactionContactId).value_or(0));
      AV_TRY(auto reaction, ctx.sql.query_value<std::string>(
                                "SELECT reaction FROM reactions WHERE msg_id=? AND contact_id=?",
                                {reacted_id, by}));
      if (reaction) {
        Summary s;
        const std::string text = message_summary_text(ctx, *reacted);
        if (by == kSelfContactId) {
          s.text = stock_replace2(stock_replace1(stock_translated(ctx, S::YouReacted), *reaction), text);
        } else {
          s.text = stock_replace3(
              stock_replace2(stock_replace1(stock_translated(ctx, S::ReactedBy),
                                            stock_contact_name(ctx, by)),
                             *reaction),
              text);
        }
        s.timestamp = msg.timestamp_sort;
        s.state = msg.state;
        return s;
      }
    }
  }
  return create(ctx, msg, chat, contact);
}

std::string Summary::truncated_text() const { return truncate_quote(text); }

}  // namespace avelin
