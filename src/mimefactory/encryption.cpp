// The last stage of rendering: PGP/MIME encryption, a detached signature, or a plain mail.
#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "async/blocking.hpp"
#include "async/runtime.hpp"
#include "chat/chat_info.hpp"
#include "chat/groups.hpp"
#include "config/config.hpp"
#include "config/support_contact.hpp"
#include "context/context.hpp"
#include "e2ee/pgp.hpp"
#include "mimefactory/internal.hpp"

namespace avelin {

namespace {

constexpr std::string_view kChannelNotice =
    "The up to now \"experimental channels feature\" is about to become an officially "
    "supported one. By that, privacy will be improved, it will become faster, and less traffic "
    "will be consumed.\n"
    "\n"
    "As we do not guarantee feature-stability for such experiments, this means, that you will "
    "need to create the channel again. \n"
    "\n"
    "Here is what to do:\n"
    " \xE2\x80\xA2 Create a new channel\n"
    " \xE2\x80\xA2 Tap on the channel name\n"
    " \xE2\x80\xA2 Tap on \"QR Invite Code\"\n"
    " \xE2\x80\xA2 Have all recipients scan the QR code, or send them the link";


void add_all(mime::OutPart& part, const HeaderList& list) {
  for (const auto& e : list) part.header(e.name, e.value);
}

// Up to this size the inner part is encrypted in the rendering task, inside a blocking
// section: on a busy machine the hand-over to the blocking pool and back took 1 to 2 ms, as
// long as encrypting a few hundred KiB (a sync message of thousands of deletions). Larger
// mail goes to the pool, where the hop is small beside the work.
constexpr size_t kEncryptInPlaceBytes = 1024 * 1024;

std::span<const uint8_t> to_span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// `encrypt` (a function of the plain bytes giving the armour) run on the inner part: in this
// task for a small one, on the blocking pool for a larger one.
template <class Encrypt>
async::Task<std::string> encrypt_inner(std::string inner, Encrypt encrypt) {
  if (inner.size() <= kEncryptInPlaceBytes) {
    [[maybe_unused]] async::BlockingSection section;
    co_return encrypt(to_span(inner));
  }
  // Named, not a temporary of the co_await expression (g++ 12 may destroy those twice).
  auto job = [inner = std::move(inner), encrypt = std::move(encrypt)] {
    return encrypt(to_span(inner));
  };
  co_return co_await async::spawn_blocking(std::move(job));
}

}  // namespace

// The notice, with where to ask when the deployment names a place.
std::string channel_notice() {
  std::string text(kChannelNotice);
  const SupportContact support = support_contact();
  if (!support.email.empty() && !support.url.empty())
    text += "\n\nIf you have any questions, please send an email to " + support.email +
            " or ask at " + support.url + ".";
  else if (!support.email.empty())
    text += "\n\nIf you have any questions, please send an email to " + support.email + ".";
  else if (!support.url.empty())
    text += "\n\nIf you have any questions, please ask at " + support.url + ".";
  return text;
}

Result<void> check_line_lengths(std::string_view mail) {
  size_t pos = 0;
  while (pos < mail.size()) {
    size_t end = mail.find("\r\n", pos);
    if (end == std::string_view::npos) end = mail.size();
    if (end - pos > 998) {
      std::string_view line = mail.substr(pos, std::min<size_t>(end - pos, 40));
      return fail("Cannot render the mail: a line of " + std::to_string(end - pos) +
                  " octets cannot be folded (it starts with \"" + std::string(line) + "\")");
    }
    pos = end + 2;
  }
  return ok();
}

async::Task<mime::OutPart> assemble(OutgoingMimeBuilder& b, Context& ctx, mime::OutPart body,
                                    Assembly a, bool skip_autocrypt) {
  const auto* cm = std::get_if<ChatMessagePayload>(&b.payload);
  const bool receipt = cm == nullptr;
  if (b.peer_keys) {
    mime::OutPart inner = std::move(body);
    add_all(inner, a.lists.protected_);
    add_all(inner, a.lists.hidden);
    add_all(inner, a.inner_extra);
    mark_protected(inner, a.hp, "cipher");
    std::string inner_bytes = inner.write();
    AV_CO_CHECK(check_line_lengths(inner_bytes));
    bool compress = receipt || cm->msg.param.get_cmd() != SystemMessage::SecurejoinMessage;
    SecretKey secret = std::move(a.own_secret);
    std::string armored;
    SystemMessage cmd = receipt ? SystemMessage::Unknown : cm->msg.param.get_cmd();
    if (!receipt && cm->chat.typ == Chattype::OutBroadcast &&
        cmd != SystemMessage::MemberAddedToGroup && cmd != SystemMessage::MemberRemovedFromGroup) {
      AV_CO_TRY(auto shared, get_broadcast_secret(ctx, cm->chat.id));
      if (!shared) {
        const std::string notice = channel_notice();
        AV_CO_CHECK(add_info_msg(ctx, cm->chat.id, notice));
        co_return fail(notice);
      }
      auto encrypt = [shared = std::move(*shared), secret = std::move(secret),
                      compress](std::span<const uint8_t> plain) {
        return symmetric_encrypt_task_body(plain, shared, secret, compress);
      };
      // Named, not temporaries of the co_await expression (g++ 12 may destroy those twice).
      auto encrypting = encrypt_inner(std::move(inner_bytes), std::move(encrypt));
      AV_CO_TRY(armored, co_await std::move(encrypting));
    } else {
      // The own key first, then the recipients'; version 2 data when only the own key is in it.
      std::vector<PublicKey> keyring{a.own_key};
      for (const auto& [addr, key] : *b.peer_keys) keyring.push_back(key);
      EncryptOptions opts{.seipd_v2 = b.peer_keys->empty(), .compress = compress};
      auto encrypt = [keyring = std::move(keyring), secret = std::move(secret),
                      opts](std::span<const uint8_t> plain) {
        return encrypt_task_body(keyring, plain, secret, opts);
      };
      auto encrypting = encrypt_inner(std::move(inner_bytes), std::move(encrypt));
      AV_CO_TRY(armored, co_await std::move(encrypting));
    }
    mime::OutPart top =
        mime::OutPart::multipart("multipart/encrypted; protocol=\"application/pgp-encrypted\"");
    mime::OutPart version = mime::OutPart::text("application/pgp-encrypted", "Version: 1\r\n");
    version.raw_header("Content-Description", "PGP/MIME version identification");
    armored += '\n';
    mime::OutPart data = mime::OutPart::text("application/octet-stream; name=\"encrypted.asc\"",
                                             std::move(armored));
    data.raw_header("Content-Description", "OpenPGP encrypted message");
    data.raw_header("Content-Disposition", "inline; filename=\"encrypted.asc\";");
    top.add_child(std::move(version));
    top.add_child(std::move(data));
    add_all(top, a.lists.outer);
    co_return top;
  }

  bool sign = false;
  if (receipt) {
    sign = b.sign_plain_receipt;
  } else if (!skip_autocrypt) {
    AV_CO_TRY(sign, ctx.get_config_bool(Config::SignUnencrypted));
  }
  if (receipt && !sign) {
    add_all(body, a.lists.outer);
    co_return body;
  }
  add_all(body, a.lists.hidden);
  mime::OutPart wrapper = mime::OutPart::multipart("multipart/mixed");
  wrapper.add_child(std::move(body));
  add_all(wrapper, a.lists.protected_);
  if (!sign) {
    std::erase_if(a.lists.outer, [&](const mime::OutHeader& o) {
      return std::ranges::any_of(a.lists.protected_,
                                 [&](const mime::OutHeader& p) { return p.name == o.name; });
    });
    add_all(wrapper, a.lists.outer);
    co_return wrapper;
  }
  mark_protected(wrapper, a.hp, "clear");
  const SecretKey& secret = a.own_secret;
  std::string signed_bytes = wrapper.write();
  AV_CO_TRY(std::string sig, sign_detached(std::span<const uint8_t>(
                                               reinterpret_cast<const uint8_t*>(signed_bytes.data()),
                                               signed_bytes.size()),
                                           secret));
  // RFC 3156 requires micalg; "protected" stays for this system's own readers.
  mime::OutPart top = mime::OutPart::multipart(
      "multipart/signed; protocol=\"application/pgp-signature\"; micalg=pgp-sha256; protected");
  mime::OutPart sig_part =
      mime::OutPart::text("application/pgp-signature; name=\"signature.asc\"", std::move(sig));
  sig_part.raw_header("Content-Description", "OpenPGP digital signature");
  sig_part.raw_header("Content-Disposition", "attachment; filename=\"signature\"");
  top.add_child(std::move(wrapper));
  top.add_child(std::move(sig_part));
  add_all(top, a.lists.outer);
  co_return top;
}

}  // namespace avelin
