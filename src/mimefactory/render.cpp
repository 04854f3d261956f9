// Rendering one outgoing mail: the outer headers in their order, then body, protection and
// encryption.
#include <boost/asio/awaitable.hpp>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "chat/chat_info.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "e2ee/aheader.hpp"
#include "e2ee/key.hpp"
#include "mimefactory/internal.hpp"
#include "mimefactory/mimefactory.hpp"

namespace avelin {

namespace {

// A name equal to the address is dropped, as it would only repeat the address.
mime::Mailbox address_with_name(const std::string& name, const std::string& addr) {
  mime::Mailbox m;
  m.addr = addr;
  if (!name.empty() && name != addr) m.name = name;
  return m;
}

std::vector<mime::Mailbox> mailboxes(const std::vector<std::pair<std::string, std::string>>& list) {
  std::vector<mime::Mailbox> out;
  for (const auto& [name, addr] : list) out.push_back(address_with_name(name, addr));
  return out;
}

template <class T>
std::string join_numbers(const std::vector<T>& v) {
  std::string out;
  for (const auto& x : v) {
    if (!out.empty()) out += ' ';
    out += std::to_string(x);
  }
  return out;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& x : v) {
    if (!out.empty()) out += ' ';
    out += x;
  }
  return out;
}

// Yields the path of the image to attach. For GroupImageChanged an absent Arg gives nullopt, which
// add_system_headers turns into the avatar value "0" when the mail is encrypted. Member additions
// send the chat's current image instead.
std::optional<std::string> group_image_for(const OutgoingMimeBuilder& b) {
  const auto* cm = std::get_if<ChatMessagePayload>(&b.payload);
  if (!cm) return std::nullopt;
  SystemMessage cmd = cm->msg.param.get_cmd();
  if (cmd == SystemMessage::GroupImageChanged) return cm->msg.param.get(Param::Arg);
  if (cmd == SystemMessage::MemberAddedToGroup ||
      cm->msg.param.get_int(Param::AttachGroupImage).value_or(0) != 0)
    return cm->chat.param.get(Param::ProfileImage);
  return std::nullopt;
}

}  // namespace

// Splits on ASCII whitespace and strips the angle brackets around each id, so "<a@x>  b@y" gives
// "a@x" and "b@y". Ids without brackets are accepted as they are.
std::vector<std::string> split_references(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < text.size()) {
    while (i < text.size() && is_ws(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_ws(text[i])) ++i;
    // Reached with i == start only when trailing whitespace was skipped up to the end; without the
    // break an empty id would be appended.
    if (i == start) break;
    std::string_view id = text.substr(start, i - start);
    while (!id.empty() && id.front() == '<') id.remove_prefix(1);
    while (!id.empty() && id.back() == '>') id.remove_suffix(1);
    out.emplace_back(id);
  }
  return out;
}

// Works in two stages: prepare gathers headers, body and keys synchronously inside one shared
// read, then assemble is awaited outside it and the result is serialized. The builder is taken by
// value, so it lives in the coroutine across every suspension.
async::Task<RenderedMail> OutgoingMimeBuilder::render(OutgoingMimeBuilder b, Context& ctx) {
  const auto* cm = std::get_if<ChatMessagePayload>(&b.payload);
  const bool receipt = cm == nullptr;
  std::vector<mime::Mailbox> to = mailboxes(b.to);
  std::vector<mime::Mailbox> past = mailboxes(b.past_members);
  // Timestamps are optional, but if present there must be one per current and past member: 3
  // recipients and 1 past member need 4. A mismatch would pair times with the wrong members at the
  // receiver.
  if (!b.member_timestamps.empty() && b.member_timestamps.size() != to.size() + past.size())
    co_return fail("to.len() (" + std::to_string(to.size()) + ") + past_members.len() (" +
                   std::to_string(past.size()) + ") != self.member_timestamps.len() (" +
                   std::to_string(b.member_timestamps.size()) + ")");
  // One load of the own key serves the Autocrypt header, the keyring and the signature; it
  // shares the read transaction of the headers, the body and the gossip below.
  std::optional<KeyPair> own;
  const bool is_encrypted = b.peer_keys.has_value();
  bool skip_autocrypt =
      receipt || cm->msg.param.get_bool(Param::SetupMessageSwitch).value_or(false);
  // Chosen outside prepare, so a second run of it keeps the same id, and the id returned to the
  // caller matches the header.
  std::string message_id = cm ? cm->msg.rfc724_mid : create_outgoing_rfc724_mid();
  std::string subject;
  mime::OutPart body = mime::OutPart::text("text/plain", "");
  Assembly a;
  RenderedMail out;
  // May run twice, but gets past the key check only once. Everything that fills a, body and out
  // comes after that check, so a first run without a key leaves nothing behind to be duplicated.
  auto prepare = [&]() -> Result<void> {
    if (!own) {
      AV_TRY(own, self_keypair_opt(ctx));
      if (!own) return ok();  // made below, then read again
    }
    KeyPair& own_pair = *own;
    HeaderList h;
    auto add = [&](std::string name, mime::HeaderValue v) {
      h.push_back(mime::OutHeader{std::move(name), std::move(v)});
    };
    add("From", mime::HeaderValue::address(address_with_name(b.own_display_name, b.own_address)));
    if (b.sender_display_name)
      add("Sender", mime::HeaderValue::address(address_with_name(*b.sender_display_name,
                                                                 b.own_address)));
    // An empty recipient list becomes a group address, so the To header is never blank. For
    // encrypted mails split_headers puts the same group outside whatever the list holds.
    add("To", to.empty() ? mime::HeaderValue::group("hidden-recipients")
                         : mime::HeaderValue::address_list(to));
    if (!past.empty()) add("Chat-Group-Past-Members", mime::HeaderValue::address_list(past));
    if (cm && cm->chat.typ == Chattype::Group) {
      // A stale member list suppresses the timestamps only; the fingerprints below are still sent.
      AV_TRY(bool stale, cm->chat.member_list_is_stale(ctx));
      if (!b.member_timestamps.empty() && !stale)
        add("Chat-Group-Member-Timestamps",
            mime::HeaderValue::raw(join_numbers(b.member_timestamps)));
      if (!b.member_fingerprints.empty())
        add("Chat-Group-Member-Fpr", mime::HeaderValue::raw(join(b.member_fingerprints)));
    }
    // Also stored in the outer variable, so the caller gets the real subject even when the outer
    // header is replaced by "[...]".
    AV_TRY(subject, compute_subject(ctx, b));
    add("Subject", mime::HeaderValue::text(subject));
    AV_TRY(std::string date, mime::format_date(b.date_timestamp));
    add("Date", mime::HeaderValue::raw(date));
    add("Message-ID", mime::HeaderValue::message_id(message_id));
    if (!b.in_reply_to.empty()) add("In-Reply-To", mime::HeaderValue::message_id(b.in_reply_to));
    if (!b.references.empty()) add("References", mime::HeaderValue::message_ids(b.references));
    if (receipt) {
      add("Auto-Submitted", mime::HeaderValue::raw("auto-replied"));
    } else {
      AV_TRY(bool bot, ctx.get_config_bool(Config::Bot));
      const Params& mp = cm->msg.param;
      if (bot) {
        add("Auto-Submitted", mime::HeaderValue::raw("auto-generated"));
      } else if (mp.get_cmd() == SystemMessage::SecurejoinMessage) {
        std::string step = mp.get(Param::Arg).value_or("");
        if (step != "vg-request" && step != "vc-request")
          add("Auto-Submitted", mime::HeaderValue::raw("auto-replied"));
      }
      if (cm->chat.typ == Chattype::OutBroadcast || cm->chat.typ == Chattype::InBroadcast) {
        add("Chat-List-ID", mime::HeaderValue::text(cm->chat.name + " <" + cm->chat.grpid + ">"));
        // Once this header is present the mail must be encrypted: split_headers fails the whole
        // render otherwise.
        if (mp.get_cmd() == SystemMessage::MemberAddedToGroup)
          if (auto secret = mp.get(Param::Arg3))
            add("Chat-Broadcast-Secret", mime::HeaderValue::text(*secret));
      }
      // An edit takes precedence: if both parameters are set, no Chat-Delete is written.
      if (auto edit = mp.get(Param::TextEditFor)) {
        add("Chat-Edit", mime::HeaderValue::message_id(*edit));
      } else if (auto del = mp.get(Param::DeleteRequestFor)) {
        add("Chat-Delete", mime::HeaderValue::message_ids(split_references(*del)));
      }
    }
    add("Chat-Version", mime::HeaderValue::raw("1.0"));
    if (b.request_read_receipt)
      add("Chat-Disposition-Notification-To", mime::HeaderValue::raw(b.own_address));

    std::optional<std::string> group_image = group_image_for(b);
    AV_TRY(std::string own_addr, ctx.get_configured_addr());
    if (!skip_autocrypt) {
      // Has to be built before the public key is moved into the assembly further down.
      AutocryptHeader ah{own_addr, own_pair.public_key, EncryptPreference::Mutual};
      add("Autocrypt", mime::HeaderValue::raw(ah.to_string()));
    }
    if (cm) {
      AV_TRY(EphemeralTimer timer, ephemeral_timer_load_for_chat(ctx, cm->chat.id));
      if (timer.enabled())
        add("Ephemeral-Timer", mime::HeaderValue::raw(std::to_string(*timer.duration)));
    }

    if (receipt) {
      AV_TRY(body, render_read_receipt(b));
    } else {
      // Receives h itself, so headers can still be added to it here; the secrets check and the
      // split must therefore come afterwards.
      AV_TRY(MessageParts parts, render_message_part(b, ctx, h, group_image, is_encrypted));
      if (parts.further.empty()) {
        body = std::move(parts.main);
      } else {
        SystemMessage cmd = cm->msg.param.get_cmd();
        std::string type = cmd == SystemMessage::MultiDeviceSync
                               ? "multipart/report; report-type=multi-device-sync"
                           : cmd == SystemMessage::WebxdcStatusUpdate
                               ? "multipart/report; report-type=status-update"
                               : "multipart/mixed";
        // The main part goes first and the further parts keep their order. A mail without further
        // parts skips this container and uses the main part as its body.
        body = mime::OutPart::multipart(type);
        body.add_child(std::move(parts.main));
        for (auto& p : parts.further) body.add_child(std::move(p));
      }
    }

    bool is_secure_join = cm && cm->msg.param.get_cmd() == SystemMessage::SecurejoinMessage;
    if (!is_encrypted) AV_CHECK(check_plain_secrets(h));
    // Moves the keys out of own but leaves the optional engaged, so the test after the shared read
    // still sees a key. Running prepare again after this point would use moved-from keys.
    a.own_key = std::move(own_pair.public_key);
    a.own_secret = std::move(own_pair.secret);
    AV_TRY(a.lists, split_headers(h, b, is_encrypted, is_secure_join));
    AV_TRY(a.hp, ctx.get_config_bool(Config::StdHeaderProtectionComposing));
    if (is_encrypted) {
      if (a.hp) {
        // Records inside the encrypted part what the outer headers look like, with the field name
        // in front of the value, as in "HP-Outer: Subject: [...]". Fields describing the MIME
        // structure are left out.
        for (const auto& e : a.lists.outer) {
          std::string lower = unicode::to_lower(e.name);
          if (lower == "mime-version" || lower == "content-type" ||
              lower == "content-transfer-encoding" || lower == "content-disposition")
            continue;
          a.inner_extra.push_back(mime::OutHeader{"HP-Outer: " + e.name, e.value});
        }
      }
      // Gossip goes with the inner headers only, so the other recipients' keys are not listed
      // outside. out.gossip merely notes what was included; storing it is left to record_gossip.
      AV_TRY(HeaderList gossip, gossip_headers(ctx, b, out.gossip));
      for (auto& g : gossip) a.inner_extra.push_back(std::move(g));
    }
    return ok();
  };
  AV_CO_CHECK(ctx.sql.with_shared_read(prepare));
  // Creating a key has to be awaited, which the synchronous prepare cannot do, so it happens
  // between two shared reads. The second run finds own set and does not load it again.
  if (!own) {
    // No key pair yet: making one may wait (for another task making it).
    auto made = co_await self_keypair(ctx);
    AV_CO_TRY(own, std::move(made));
    AV_CO_CHECK(ctx.sql.with_shared_read(prepare));
  }
  auto top_r = co_await assemble(b, ctx, std::move(body), std::move(a), skip_autocrypt);
  AV_CO_TRY(mime::OutPart top, std::move(top_r));
  std::string bytes = top.write();
  // Checked on the final bytes, after assembly, so an overlong line from any part fails the
  // render.
  AV_CO_CHECK(check_line_lengths(bytes));
  // Rendered mail is ASCII as a rule: only mail that is not valid UTF-8 pays for a copy.
  out.message = text::is_valid_utf8(bytes) ? std::move(bytes) : text::repair_utf8(bytes);
  out.message_id = message_id;
  out.subject = subject;
  out.sync_item_ids = b.sync_item_ids;
  out.last_location_id = b.last_location_id;
  out.is_encrypted = is_encrypted;
  co_return out;
}

}  // namespace avelin
