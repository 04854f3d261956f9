// Invitation links and "OPENPGP4FPR:" texts: the fingerprint, the address, the tokens and
// the names they carry, and the contact they name.
#include <boost/asio/awaitable.hpp>

#include "base/percent.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "mimeparser/mime_parser.hpp"
#include "proxy/proxy.hpp"
#include "qr/qr.hpp"
#include "token/token.hpp"

namespace avelin {

namespace {

// Upper-cased, every character that is not a hexadecimal digit dropped, 20 bytes.
Result<Fingerprint> fingerprint_of_text(std::string_view text) {
  std::string digits;
  for (char c : text) {
    char u = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'F')) digits += u;
  }
  if (digits.size() % 2 != 0) return fail("odd number of hexadecimal digits");
  auto bytes = text::from_hex(digits);
  if (!bytes) return fail("not hexadecimal");
  if (bytes->size() != 20)
    return fail("wrong fingerprint length: " + std::to_string(bytes->size()));
  Fingerprint f;
  f.bytes.assign(bytes->begin(), bytes->end());
  return f;
}

std::optional<std::string> token_param(const std::map<std::string, std::string>& p,
                                       std::string_view key) {
  auto it = p.find(std::string(key));
  if (it == p.end() || !looks_like_token(it->second)) return std::nullopt;
  return it->second;
}

// The UTF-8 error of a byte text, as the decoders report it.
std::string utf8_error(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t end = i + 1;
    while (end <= bytes.size() && !text::is_valid_utf8(bytes.substr(i, end - i)) && end - i < 4)
      ++end;
    if (end > bytes.size() || !text::is_valid_utf8(bytes.substr(i, end - i))) break;
    i = end;
  }
  return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
}

}  // namespace

bool looks_like_token(std::string_view text) { return is_valid_group_id(text); }

std::map<std::string, std::string> split_params(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t amp = text.find('&', pos);
    std::string_view piece = text.substr(pos, amp == std::string_view::npos ? amp : amp - pos);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos)
      out[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return out;
}

Result<std::optional<std::string>> decode_name_param(const std::map<std::string, std::string>& params,
                                                     std::string_view key) {
  auto it = params.find(std::string(key));
  if (it == params.end()) return std::optional<std::string>{};
  std::string spaced;
  for (char c : it->second) {
    if (c == '+')
      spaced += "%20";
    else
      spaced += c;
  }
  std::string decoded = percent::decode(spaced);
  if (!text::is_valid_utf8(decoded))
    return fail("Invalid QR param " + std::string(key) + ": " + utf8_error(decoded));
  // A name is shown as it reads: direction controls would reorder it.
  decoded = unicode::without_direction_controls(decoded);
  if (decoded.ends_with('_')) {
    decoded.pop_back();
    decoded += "…";
  }
  return std::optional<std::string>(std::move(decoded));
}

Result<std::string> read_qr_address(std::string_view text) {
  std::string decoded = percent::decode(text);
  if (!text::is_valid_utf8(decoded)) return fail("Bad e-mail address: " + utf8_error(decoded));
  std::string addr = normalize_address(decoded);
  if (!may_be_valid_addr(addr)) return fail("Bad e-mail address");
  return addr;
}

async::Task<Qr> decode_openpgp_qr(Context& ctx, std::string text) {
  std::string_view rest = std::string_view(text).substr(std::min<size_t>(12, text.size()));
  std::string_view fpr_text = rest, fragment;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fpr_text = rest.substr(0, hash);
    fragment = rest.substr(hash + 1);
  } else if (auto esc = rest.find("%23"); esc != std::string_view::npos) {
    fpr_text = rest.substr(0, esc);
    fragment = rest.substr(esc + 3);
  }
  AV_CO_TRY_CTX(Fingerprint fingerprint, fingerprint_of_text(fpr_text),
                "Failed to parse fingerprint in the QR code");
  auto params = split_params(fragment);

  std::optional<std::string> addr;
  if (auto it = params.find("a"); it != params.end()) {
    AV_CO_TRY(addr, read_qr_address(it->second));
  }
  AV_CO_TRY(auto inviter_name, decode_name_param(params, "n"));
  std::string name = inviter_name.value_or("");
  auto invitenumber = token_param(params, "i");
  if (!invitenumber && !params.contains("i")) invitenumber = token_param(params, "j");
  auto authcode = token_param(params, "s");
  auto grpid = token_param(params, "x");
  AV_CO_TRY(auto grpname, decode_name_param(params, "g"));
  AV_CO_TRY(auto broadcast_name, decode_name_param(params, "b"));

  Qr qr;
  qr.fingerprint = fingerprint;
  if (!addr) {
    qr.kind = QrKind::FprWithoutAddr;
    qr.text = fingerprint_display(fingerprint.hex());
    co_return qr;
  }
  AV_CO_TRY(ContactAddress checked, ContactAddress::parse(*addr));
  std::string fpr_hex = fingerprint.hex();

  if (invitenumber && authcode) {
    auto added = Contact::add_or_lookup_ex(ctx, name, checked.str(), fpr_hex, Origin::SecurejoinQrScan);
    if (!added)
      co_return std::unexpected(std::move(added).error().context(
          "failed to add or lookup contact for address " + text::quoted(*addr)));
    qr.contact_id = added->id;
    qr.invitenumber = *invitenumber;
    qr.authcode = *authcode;
    enum { Contact_, Group_, Channel_ } kind = Contact_;
    if (grpid && grpname) {
      kind = Group_;
      qr.grpid = *grpid;
      qr.name = *grpname;
    } else if (grpid && broadcast_name) {
      kind = Channel_;
      qr.grpid = *grpid;
      qr.name = *broadcast_name;
    }
    auto own = ctx.is_own_address(*addr);
    if (!own) {
      if (kind == Group_)
        own.error().context("can't check if address " + text::quoted(*addr) + " is our address");
      else if (kind == Channel_)
        own.error().context("Can't check if " + text::quoted(*addr) + " is our address");
      co_return std::unexpected(std::move(own).error());
    }
    if (!*own) {
      qr.kind = kind == Group_     ? QrKind::AskVerifyGroup
                : kind == Channel_ ? QrKind::AskJoinBroadcast
                                   : QrKind::AskVerifyContact;
      co_return qr;
    }
    // The user's own invitation: withdrawing and reviving plant or remove tokens, so they
    // are offered only for the user's own key, not for any code that names the address.
    AV_CO_TRY(auto self_fpr, self_fingerprint_opt(ctx));
    if (!self_fpr || *self_fpr != fpr_hex) {
      qr.kind = QrKind::FprMismatch;
      co_return qr;
    }
    AV_CO_TRY(bool stored, token_exists(ctx, TokenNamespace::InviteNumber, *invitenumber));
    if (stored)
      qr.kind = kind == Group_     ? QrKind::WithdrawVerifyGroup
                : kind == Channel_ ? QrKind::WithdrawJoinBroadcast
                                   : QrKind::WithdrawVerifyContact;
    else
      qr.kind = kind == Group_     ? QrKind::ReviveVerifyGroup
                : kind == Channel_ ? QrKind::ReviveJoinBroadcast
                                   : QrKind::ReviveVerifyContact;
    co_return qr;
  }

  AV_CO_TRY(auto added, Contact::add_or_lookup_ex(ctx, "", checked.str(), fpr_hex, Origin::QrScan));
  AV_CO_TRY(Contact contact, Contact::get_by_id(ctx, added.id));
  AV_CO_TRY(auto key, contact.peer_public_key(ctx));
  qr.kind = key ? QrKind::FprOk : QrKind::FprMismatch;
  qr.contact_id = added.id;
  co_return qr;
}

async::Task<Qr> decode_invite_link(Context& ctx, std::string prefix, std::string text) {
  std::string t = text;
  if (auto p = t.find(prefix); p != std::string::npos) t.replace(p, prefix.size(), "OPENPGP4FPR:");
  if (auto amp = t.find('&'); amp != std::string::npos) t[amp] = '#';
  auto r = co_await decode_openpgp_qr(ctx, std::move(t));
  if (!r) co_return std::unexpected(std::move(r).error().context("failed to decode " + prefix + " QR code"));
  co_return std::move(*r);
}

}  // namespace avelin
