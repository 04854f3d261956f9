// The bare side of the receiving benchmarks: the work that storing a chat mail cannot
// avoid, done directly on the same bytes. The MIME parse (outer and, when encrypted,
// inner), the decryption with the check of the sender's signature, and one plain row
// insert per mail into an account of the same schema.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "e2ee/key.hpp"
#include "mime/parser.hpp"

namespace avelin::bench {

// Keys of an encrypted run: the receiver's secret keys and the sender's public key.
struct BareKeys {
  std::vector<SecretKey> keyring;
  std::vector<PublicKey> signers;
};

// Stores one mail the bare way as row `n`; aborts on any failure, which would make the
// comparison meaningless.
inline void bare_receive(Context& ctx, std::string_view mail, int64_t n,
                         const BareKeys* keys = nullptr) {
  static const std::vector<std::string> no_secrets;
  auto outer = mime::parse(mail);
  if (!outer) std::abort();
  std::string text;
  if (keys) {
    auto dec = decrypt_message_part(*outer, keys->keyring, no_secrets);
    if (!dec || !*dec) std::abort();
    if (valid_signature_fingerprints(**dec, keys->signers).empty()) std::abort();
    const auto& data = (**dec).data;
    auto inner = mime::parse({reinterpret_cast<const char*>(data.data()), data.size()});
    if (!inner) std::abort();
    auto body = inner->bytes();
    if (body) text.assign(body->begin(), body->end());
  } else {
    auto body = outer->bytes();
    if (body) text.assign(body->begin(), body->end());
  }
  auto row = ctx.sql.execute(
      "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
      "VALUES (?, 10, 10, 1, ?, 10, 10, ?)",
      {"m" + std::to_string(n) + "@example.net", n, text});
  if (!row) std::abort();
}

}  // namespace avelin::bench
