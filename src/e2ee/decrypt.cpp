/*
 * Turns a received mail, or the armoured text of one, into a decrypted message. The payload node
 * is located first, its armour removed and its packets inspected; that inspection decides whether
 * shared secrets are fetched at all before the engine gets the keys and secrets. Entry points that
 * take ready-made secrets wrap them in a callback, so they all run through the same path.
 * Signatures are judged in separate calls on the decrypted message or on detached content. Nothing
 * is kept between calls.
 */
#include "e2ee/decrypt.hpp"

#include "base/text.hpp"
#include "pgp/packet.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

bool has_type(const mime::Part& p, std::string_view mime) {
  return p.content_type.mime == mime;
}

// Tries the strict PGP/MIME form first, then two altered forms inside multipart/mixed. The result
// points into the tree of `mail` and is valid only as long as that tree is neither changed nor
// destroyed.
const mime::Part* find_payload(const mime::Part& mail) {
  if (auto* p = find_encrypted_part(mail)) return p;
  if (!has_type(mail, "multipart/mixed")) return nullptr;
  const auto& c = mail.children;
  // A text part put in front of a PGP/MIME message.
  if (c.size() == 2 && has_type(c[0], "text/plain") && has_type(c[1], "multipart/encrypted"))
    return find_encrypted_part(c[1]);
  // The PGP/MIME structure flattened into a mixed message.
  if (c.size() == 3 && has_type(c[0], "text/plain") &&
      has_type(c[1], "application/pgp-encrypted") && has_type(c[2], "application/octet-stream"))
    return &c[2];
  // Part order and count matter: a mixed mail with the same three types in another order, or with
  // a fourth part, is treated as not encrypted.
  return nullptr;
}

Result<std::vector<uint8_t>> dearmor_payload(std::string_view text) {
  auto a = pgp::dearmor_expect(
      text, {pgp::ArmorKind::Message, pgp::ArmorKind::MessagePart, pgp::ArmorKind::ArmoredFile},
      kMaxArmoredSize);
  if (!a) {
    // Missing armour is turned into an error of its own text; other armour errors pass through
    // with their code.
    if (a.error().is(pgp::Errc::NoArmor)) return fail("dearmor failed to retrieve armor type");
    return std::unexpected(std::move(a).error());
  }
  return std::move(a->data);
}

// Why the shared secrets are not offered, or none when they are.
std::optional<std::string_view> no_symmetric_reason(const pgp::EncryptionInfo& info) {
  // The order of the tests decides the wording. Two key packets plus one symmetric give "too many
  // esks", a single key packet gives "not symmetrically encrypted", and a lone symmetric packet
  // goes on to the string-to-key test.
  if (!info.encrypted) return "not encrypted";
  if (info.pkesk_count + info.skesk_count > 1) return "too many esks";
  if (info.skesk_count == 0) return "not symmetrically encrypted";
  // The empty test protects the access to element 0. Type 1 is the salted form in OpenPGP; the
  // iterated form, type 3, is turned down here.
  if (info.skesk_s2k_types.empty() || info.skesk_s2k_types[0] != 1)
    return "unsupported string2key algorithm";
  return std::nullopt;
}

// These names end up in the error text of dearmor_data and differ from the enumerators in places,
// such as "MultiPartMessage" for MessagePart, so changing one changes that text.
std::string_view debug_kind_name(pgp::ArmorKind k) {
  switch (k) {
    case pgp::ArmorKind::Message:
      return "Message";
    case pgp::ArmorKind::MessagePart:
      return "MultiPartMessage";
    case pgp::ArmorKind::ArmoredFile:
      return "File";
    case pgp::ArmorKind::PublicKey:
      return "PublicKey";
    case pgp::ArmorKind::PrivateKey:
      return "SecretKey";
    case pgp::ArmorKind::Signature:
      return "Signature";
    case pgp::ArmorKind::CleartextSigned:
      return "CleartextSigned";
    default:
      return "Other";
  }
}

}  // namespace

const mime::Part* find_encrypted_part(const mime::Part& part) {
  if (!has_type(part, "multipart/encrypted")) return nullptr;
  const auto& c = part.children;
  if (c.size() != 2 || !has_type(c[0], "application/pgp-encrypted") ||
      !has_type(c[1], "application/octet-stream"))
    return nullptr;
  return &c[1];
}

namespace {

Result<pgp::Message> decrypt_armored_reading_secrets(std::string_view armored,
                                                     const std::vector<SecretKey>& keyring,
                                                     const SharedSecrets& shared_secrets,
                                                     const pgp::Limits& limits) {
  AV_TRY(auto data, dearmor_payload(armored));
  AV_TRY(auto info, pgp::inspect_message(data));
  // Computed once and used twice: to decide whether to ask for the secrets, and to explain a
  // failure afterwards.
  auto reason = no_symmetric_reason(info);

  std::vector<SecretKey> keys;
  keys.reserve(keyring.size());
  for (const auto& k : keyring) {
    // Own keys carry no passphrase; one that does keeps its protected parts closed.
    auto unlocked = k.unlock("");
    // Copies are unlocked, so the caller's keyring stays as it was. A key that does not open is
    // still passed on and does not stop the others from being tried.
    keys.push_back(unlocked ? std::move(*unlocked) : k);
  }
  std::vector<std::string> secrets;
  // Here the message has exactly one session key packet and it is symmetric, so an error from the
  // callback cannot cost a message that a secret key would have opened.
  if (!reason) {
    AV_TRY(secrets, shared_secrets());
  }
  auto msg = pgp::decrypt(data, keys, secrets, limits);
  if (!msg) {
    // If the secrets were offered, the engine's error is complete as it stands. Otherwise the note
    // tells why they were not, for example "too many esks".
    if (!reason) return std::unexpected(std::move(msg).error());
    std::string text = msg.error().to_string() +
                       " (Note: symmetric decryption was not tried: " + std::string(*reason) + ")";
    // The engine's code is attached again so that callers can still test for it after the text has
    // been extended; an error without such a code stays text only.
    if (auto code = msg.error().code<pgp::Errc>()) return fail(*code, std::move(text));
    return fail(std::move(text));
  }
  return msg;
}

}  // namespace

Result<pgp::Message> decrypt_armored(std::string_view armored,
                                     const std::vector<SecretKey>& keyring,
                                     const std::vector<std::string>& shared_secrets,
                                     const pgp::Limits& limits) {
  // The lambda refers to the parameter by reference, which holds because it is called before this
  // function returns.
  return decrypt_armored_reading_secrets(
      armored, keyring, [&]() -> Result<std::vector<std::string>> { return shared_secrets; },
      limits);
}

bool has_encrypted_payload(const mime::Part& mail) { return find_payload(mail) != nullptr; }

Result<std::optional<pgp::Message>> decrypt_message_part(
    const mime::Part& mail, const std::vector<SecretKey>& keyring,
    const std::vector<std::string>& shared_secrets, const pgp::Limits& limits) {
  return decrypt_message_part_reading_secrets(
      mail, keyring, [&]() -> Result<std::vector<std::string>> { return shared_secrets; }, limits);
}

Result<std::optional<pgp::Message>> decrypt_message_part_reading_secrets(
    const mime::Part& mail, const std::vector<SecretKey>& keyring,
    const SharedSecrets& shared_secrets, const pgp::Limits& limits) {
  const mime::Part* payload = find_payload(mail);
  // None means that there was nothing to decrypt, which callers can tell apart from a payload that
  // failed.
  if (!payload) return std::nullopt;
  AV_TRY(auto body, payload->bytes());
  // The view refers to `body`, which must stay alive until decryption has returned.
  AV_TRY(auto msg, decrypt_armored_reading_secrets(
                       std::string_view(reinterpret_cast<const char*>(body.data()), body.size()),
                       keyring, shared_secrets, limits));
  return std::optional(std::move(msg));
}

std::set<Fingerprint> valid_signature_fingerprints(const pgp::Message& message,
                                                   const std::vector<PublicKey>& keys) {
  std::set<Fingerprint> out;
  if (!message.is_signed()) return out;
  // Signatures are judged at the current time, and the set merges several valid signatures by one
  // key into one entry.
  for (const auto& fp : message.verify(keys, unix_time_now()))
    out.insert(Fingerprint{fp.bytes});
  return out;
}

std::set<Fingerprint> valid_detached_signature_fingerprints(std::span<const uint8_t> content,
                                                            std::string_view signature_armor,
                                                            const std::vector<PublicKey>& keys) {
  std::set<Fingerprint> out;
  auto sig = pgp::dearmor_signature(signature_armor, kMaxArmoredSize);
  if (!sig) return out;
  auto valid = pgp::verify_detached(content, *sig, keys, unix_time_now());
  // A failed verification gives the same empty set as unreadable armour, so callers cannot tell
  // the two apart.
  if (!valid) return out;
  for (const auto& fp : *valid)
    out.insert(Fingerprint{fp.bytes});
  return out;
}

// These are the issuers that the signatures name, listed without checking the signatures; for
// checked signers use valid_signature_fingerprints. Repeated issuers stay in the list.
std::vector<std::string> issuer_fingerprints(const pgp::Message& message) {
  std::vector<std::string> out;
  for (const auto& fp : message.issuer_fingerprints())
    out.push_back(fp.hex());
  return out;
}

Result<PublicKey> dearmor_data(std::string_view text) {
  // The size is tested before the text is searched or decoded.
  if (text.size() > kMaxArmoredSize) return fail(pgp::Errc::TooLarge, "input too large");
  // The cleartext-signed form is refused by the armour reader itself; name it the way the
  // other wrong kinds are named.
  if (auto b = text.find("-----BEGIN ");
      b != std::string_view::npos &&
      text.substr(b).starts_with("-----BEGIN PGP SIGNED MESSAGE-----"))
    return fail("unexpected block type: CleartextSigned");
  auto a = pgp::dearmor(text, kMaxArmoredSize);
  if (!a) {
    if (a.error().is(pgp::Errc::NoArmor)) return fail("dearmor failed to retrieve armor type");
    return std::unexpected(std::move(a).error());
  }
  if (a->kind != pgp::ArmorKind::PublicKey && a->kind != pgp::ArmorKind::ArmoredFile)
    return fail("unexpected block type: " + std::string(debug_kind_name(a->kind)));
  AV_TRY_CTX(auto packets, pgp::parse_packets(a->data), "OpenPGP engine failed to read the key");
  // An armoured file may hold other OpenPGP data, so the armour kind alone does not show that a
  // key is inside. A file with just a secret key packet, for instance, ends in "No public key
  // packet found".
  bool has_public = false;
  for (const auto& p : packets)
    if (p.kind() == pgp::Tag::PublicKey) has_public = true;
  if (!has_public) return fail("No public key packet found");
  return context(PublicKey::from_bytes(a->data), "OpenPGP engine failed to read the key");
}

}  // namespace avelin
