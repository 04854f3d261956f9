// The value of an Autocrypt or Autocrypt-Gossip header: the address, the public key, the
// encryption preference and the verified flag, written and read exactly as peers expect.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "e2ee/key.hpp"

namespace avelin {

enum class EncryptPreference { NoPreference = 0, Mutual = 1 };

struct AutocryptHeader {
  std::string addr;
  PublicKey public_key;
  EncryptPreference prefer_encrypt = EncryptPreference::NoPreference;
  bool verified = false;  // the value carried "_verified"

  // The header value: "addr=<lower-case addr>;", " prefer-encrypt=mutual;" when mutual,
  // " keydata=<base64>" with a space before base64 characters 70, 148, 226, ... so that
  // the header can be folded there. "_verified" is never written.
  std::string to_string() const;
};

// Reads one header value; the key must verify. Unknown attributes fail the value unless
// their name begins with "_".
Result<AutocryptHeader> parse_autocrypt_header(std::string_view value);

}  // namespace avelin
