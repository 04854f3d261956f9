/*
 * Sets up accounts with stored keys and builds plain, armoured and encrypted mails for tests. A
 * MailAccount writes its address and key pair into its own temporary context, and parse() then
 * runs mails against that context. The mail builders work on strings alone: pgp_mime encrypts
 * through encrypt_armored, wraps the result in MIME and passes it through crlf. Setup errors are
 * reported as test failures by EXPECT, which does not stop the test.
 */
#include "mimeparser/test_support/mail_fixtures.hpp"

#include <gtest/gtest.h>

#include "e2ee/aheader.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/pgp.hpp"
#include "pgp/armor.hpp"
#include "pgp/message.hpp"
#include "tools/time_tools.hpp"

namespace avelin::testing {

KeyPair new_keypair(std::string_view addr) {
  auto email = EmailAddress::parse(addr);
  EXPECT_TRUE(email);
  auto pair = build_new_keypair(*email, unix_time_now() - 3600);
  EXPECT_TRUE(pair) << pair.error().to_string();
  return std::move(*pair);
}

// `a` is copied rather than moved into the first argument, because the order in which the two
// arguments are evaluated is unspecified and new_keypair still reads it.
MailAccount::MailAccount(std::string a) : MailAccount(a, new_keypair(a)) {}

MailAccount::MailAccount(std::string a, KeyPair k) : addr(std::move(a)), key(std::move(k)) {
  EXPECT_TRUE(t->set_config(Config::ConfiguredAddr, addr));
  auto saved = save_self_keypair(*t, key);
  EXPECT_TRUE(saved) << saved.error().to_string();
}

void MailAccount::store_peer_key(const PublicKey& k) {
  auto r = t->sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                          {key_fingerprint(k).hex(), key_to_bytes(k)});
  EXPECT_TRUE(r) << r.error().to_string();
}

// The bytes are a view of `mail`, not a copy.
Result<ParsedMessage> MailAccount::parse(std::string_view mail, std::optional<uint32_t> partial) {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(mail.data()), mail.size());
  return ParsedMessage::parse(*t, bytes, partial);
}

std::string armored(const PublicKey& key) {
  return pgp::armor(pgp::ArmorKind::PublicKey, key_to_bytes(key));
}

std::string autocrypt_value(std::string_view addr, const PublicKey& key) {
  return AutocryptHeader{std::string(addr), key, EncryptPreference::Mutual, false}.to_string();
}

// Only a bare "\n" gets a "\r", so "a\nb\r\n" becomes "a\r\nb\r\n" and a second pass changes
// nothing. The test for index 0 keeps the look back inside the text.
std::string crlf(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// With a signer the text from encrypt_task_body is returned as it is; without one the output of
// pgp::encrypt is armoured here. A failure is reported to the test and gives an empty string.
std::string encrypt_armored(std::string_view inner, const std::vector<PublicKey>& to,
                            const SecretKey* signer, bool compress) {
  std::span<const uint8_t> plain(reinterpret_cast<const uint8_t*>(inner.data()), inner.size());
  if (signer) {
    auto r = encrypt_task_body(to, plain, *signer, EncryptOptions{false, false, compress});
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::string();
  }
  pgp::EncryptOptions o;
  o.compress = compress;
  auto r = pgp::encrypt(plain, to, o);
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? pgp::armor(pgp::ArmorKind::Message, *r) : std::string();
}

std::string pgp_mime(std::string_view outer_headers, std::string_view inner,
                     const std::vector<PublicKey>& to, const SecretKey* signer) {
  // `inner` is encrypted before crlf runs, so its line ends reach the reader as given; callers
  // that need CRLF inside must convert it first.
  std::string armor = encrypt_armored(inner, to, signer);
  // `outer_headers` must end in a line break, as MIME-Version is appended directly to it.
  return crlf(std::string(outer_headers) +
              "MIME-Version: 1.0\n"
              "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";"
              " boundary=\"enc\"\n"
              "\n"
              "--enc\n"
              "Content-Type: application/pgp-encrypted\n"
              "\n"
              "Version: 1\n"
              "--enc\n"
              "Content-Type: application/octet-stream; name=\"encrypted.asc\"\n"
              "\n" +
              armor +
              "\n--enc--\n");
}

}  // namespace avelin::testing
