// ASCII armour (RFC 9580 section 6): reading with headers and a lenient checksum, writing
// for messages, signatures and keys.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pgp/types.hpp"

namespace avelin::pgp {

enum class ArmorKind {
  Message,          // PGP MESSAGE
  MessagePart,      // PGP MESSAGE, PART x[/y]
  ArmoredFile,      // PGP ARMORED FILE
  PublicKey,        // PGP PUBLIC KEY BLOCK
  PrivateKey,       // PGP PRIVATE KEY BLOCK
  Signature,        // PGP SIGNATURE
  CleartextSigned,  // PGP SIGNED MESSAGE
  // Foreign formats that share the armour lines; recognised only to be refused by name.
  Pkcs1,
  Pkcs8,
  OpenSsh,
  Other,
};

// A short English name of the kind ("public key block", "OpenSSH private key").
std::string_view armor_kind_name(ArmorKind kind);

struct Armored {
  ArmorKind kind = ArmorKind::Other;
  std::string label;  // the text between BEGIN and the dashes
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes data;
  bool checksum_present = false;
  bool checksum_ok = false;  // a wrong or missing checksum is reported, not fatal
};

// Reads the first armoured block of the text. Fails with TooLarge beyond the limit,
// NoArmor when there is no BEGIN line, Unsupported for foreign and cleartext-signed
// formats (naming the kind), and Malformed for broken base64 or a missing END line.
Result<Armored> dearmor(std::string_view text, size_t limit = Limits{}.max_armored);

// Reads armour of one of the given kinds; any other kind fails with WrongArmorKind,
// naming the kind found.
Result<Armored> dearmor_expect(std::string_view text, std::initializer_list<ArmorKind> kinds,
                               size_t limit = Limits{}.max_armored);

// Armour with a CRC-24 checksum line and no headers; lines end in "\n".
std::string armor(ArmorKind kind, ByteView data);

uint32_t crc24(ByteView data);

}  // namespace avelin::pgp
