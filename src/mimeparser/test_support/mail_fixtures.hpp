// Accounts with keys and mails built for the parser's tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2ee/key.hpp"
#include "mimeparser/mime_parser.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

// A temporary account with a configured address and its own key pair.
struct MailAccount {
  explicit MailAccount(std::string addr);
  // Another device of an account: the same address and key pair.
  MailAccount(std::string addr, KeyPair key);
  TestContext t;
  std::string addr;
  KeyPair key;
  Context& ctx() { return *t; }
  // Stores a peer key as the parser would from an Autocrypt header.
  void store_peer_key(const PublicKey& key);
  Result<ParsedMessage> parse(std::string_view mail,
                              std::optional<uint32_t> partial = std::nullopt);
};

// A key pair made by the engine, not stored anywhere.
KeyPair new_keypair(std::string_view addr);
std::string armored(const PublicKey& key);
// "addr=...; keydata=..." for the header.
std::string autocrypt_value(std::string_view addr, const PublicKey& key);

// CRLF line ends for a mail written with "\n".
std::string crlf(std::string_view text);

// A PGP/MIME mail: the outer headers as given, the payload the armoured encryption of
// `inner` to the keys, signed by `signer` when given.
std::string pgp_mime(std::string_view outer_headers, std::string_view inner,
                     const std::vector<PublicKey>& to, const SecretKey* signer);
// The armoured encryption of `inner` alone.
std::string encrypt_armored(std::string_view inner, const std::vector<PublicKey>& to,
                            const SecretKey* signer, bool compress = false);

}  // namespace avelin::testing
