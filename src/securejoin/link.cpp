/*
 * Turns the user's key fingerprint, address, name and two tokens into an invitation link, for the
 * user's own contact or for a group or channel. get_securejoin_qr works in a fixed order: it
 * refuses unsuitable chats first, then looks up or creates the tokens, and assembles the text
 * last. encode_link_text and truncate_name prepare the address and the names, so that they cannot
 * break the parameter syntax and names stay short. Tokens are tied to a chat by its group id, and
 * to no chat for a contact invitation.
 */
#include "securejoin/link.hpp"

#include <boost/asio/awaitable.hpp>

#include "base/unicode.hpp"
#include "chat/chat.hpp"
#include "chat/chat_info.hpp"
#include "chat/groups.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "log/log.hpp"
#include "mimefactory/mimefactory.hpp"
#include "mimeparser/mime_parser.hpp"
#include "securejoin/constants.hpp"
#include "scheduler/scheduler.hpp"
#include "token/token.hpp"
#include "sync/sync.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

// Works on bytes, so a UTF-8 character of two bytes becomes two escapes. A literal "+" is written
// "%2B" and stays distinct from a space: with plus_rule "a b+c" gives "a+b%2Bc".
std::string encode_link_text(std::string_view text, bool plus_rule) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside kHex.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (plus_rule && c == ' ') {
      out += '+';  // the same as writing "%20" and then replacing it
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Zero means no limit, which also keeps n - 1 from wrapping. With n = 5, "Alice" stays whole and
// "Alicia" becomes "Alic_". Characters are counted before escaping, so the encoded name can be
// longer than n.
std::string truncate_name(std::string_view text, size_t n) {
  if (n == 0 || unicode::char_count(text) <= n) return std::string(text);
  return std::string(unicode::truncate_chars(text, n - 1)) + "_";
}

async::Task<std::string> get_securejoin_qr(Context& ctx, std::optional<ChatId> chat_id) {
  AV_CO_CHECK(co_await ensure_self_key_exists(ctx));

  std::optional<Chat> chat;
  if (chat_id) {
    AV_CO_TRY(chat, Chat::load_from_db(ctx, *chat_id));
    if (chat->typ != Chattype::Group && chat->typ != Chattype::OutBroadcast)
      co_return fail("Can't generate SecureJoin QR code for chat " + chat_id_str(chat->id) +
                     " of type " + std::string(chattype_name(chat->typ)));
    if (chat->grpid.empty()) {
      std::string t = "Can't generate QR code, chat " + chat_id_str(chat->id) + " is a email thread";
      log_error(ctx, "get_securejoin_qr: " + t + ".");
      co_return fail(t);
    }
    // Only group ids that read back as one token may go into a link: anything else could
    // add parameters of its own ("&", "#", "=") and change what the link is.
    if (!is_valid_group_id(chat->grpid))
      co_return fail("Can't generate QR code, chat " + chat_id_str(chat->id) +
                     " has a group id that cannot be written into a link");
    if (chat->typ == Chattype::OutBroadcast) {
      AV_CO_TRY(auto secret, get_broadcast_secret(ctx, chat->id));
      if (!secret) {
        log_error(ctx, "Not creating securejoin QR for old broadcast " + chat_id_str(chat->id) +
                           ", see chat for more info.");
        std::string notice = channel_notice();
        // The refusal is also shown in the chat, with the same text as the returned error.
        AV_CO_TRY(MsgId info, add_info_msg(ctx, chat->id, notice));
        (void)info;
        co_return fail(notice);
      }
    }
  }
  std::optional<std::string> foreign_key;
  if (chat) foreign_key = chat->grpid;

  // The invitation number is reused from link to link, while the auth code below is new each time.
  AV_CO_TRY(auto existing, lookup_token(ctx, TokenNamespace::InviteNumber, foreign_key));
  bool new_invitenumber = !existing;
  std::string invitenumber;
  if (existing) {
    invitenumber = std::move(*existing);
  } else {
    invitenumber = create_random_id();
    AV_CO_CHECK(insert_token(ctx, TokenNamespace::InviteNumber, foreign_key, invitenumber,
                             unix_time_now()));
  }
  std::string auth = create_random_id();
  AV_CO_CHECK(insert_token(ctx, TokenNamespace::Auth, foreign_key, auth, unix_time_now()));

  auto key_r = co_await self_public_key(ctx);
  if (!key_r) co_return std::unexpected(std::move(key_r).error().context("Failed to load key"));
  std::string fingerprint = key_fingerprint(*key_r).hex();

  AV_CO_TRY(std::string addr, ctx.get_configured_addr());
  std::string addr_param = encode_link_text(addr, false);
  AV_CO_TRY(auto displayname, ctx.get_config(Config::Displayname));
  std::string own_name = displayname.value_or("");

  // Both tokens are stored by now. Only a newly made invitation number queues a sync item and
  // wakes the inbox.
  if (new_invitenumber) {
    AV_CO_CHECK(queue_sync_item(ctx, foreign_key));
    ctx.scheduler().interrupt_inbox();
  }

  std::string link = std::string(INVITE_BASE_URL) + "#" + fingerprint;
  if (!chat) {
    link += "&i=" + invitenumber + "&s=" + auth + "&a=" + addr_param +
            "&n=" + encode_link_text(truncate_name(own_name, 25), true);
  } else {
    bool channel = chat->typ == Chattype::OutBroadcast;
    // The group id goes in unescaped, relying on the check above. A channel differs in two keys:
    // "&j=" replaces "&i=" and "&b=" replaces "&g=".
    link += "&x=" + chat->grpid + (channel ? "&j=" : "&i=") + invitenumber + "&s=" + auth +
            "&a=" + addr_param + "&n=" + encode_link_text(truncate_name(own_name, 16), true) +
            (channel ? "&b=" : "&g=") + encode_link_text(truncate_name(chat->name, 25), true);
  }
  log_info(ctx, "Generated QR code.");
  co_return link;
}

}  // namespace avelin
