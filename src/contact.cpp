/*
 * Splits e-mail addresses, compares them in normalised form, and decodes public keys from base64.
 * Bad addresses and bad base64 come back as error results. EmailAddress::parse accepts exactly
 * what split_email_address accepts, while address_equals checks no syntax and compares any two
 * strings.
 */
#include "contact.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace avelin {

Result<std::pair<std::string, std::string>> split_email_address(std::string_view addr) {
  if (addr.empty()) return fail("empty string is not valid");
  for (unsigned char c : addr) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '<' ||
        c == '>')
      return fail("Email " + std::string(addr) + " must not contain whitespaces, '>' or '<'");
  }
  auto at = addr.rfind('@');
  if (at == std::string_view::npos)
    return fail("Email " + std::string(addr) + " must contain '@' character");
  std::string local(addr.substr(0, at));
  std::string domain(addr.substr(at + 1));
  if (local.empty())
    return fail("empty string is not valid for local part in " + std::string(addr));
  if (domain.empty()) return fail("missing domain after '@' in " + std::string(addr));
  if (domain.back() == '.')
    return fail("Domain " + domain + " should not contain the dot in the end");
  return std::pair{std::move(local), std::move(domain)};
}

static std::string normalize_addr(std::string_view a) {
  // Lower-casing comes before the prefix test, so "MAILTO:" is removed as well.
  std::string s = unicode::to_lower(unicode::trim(a));
  if (s.starts_with("mailto:")) s.erase(0, 7);
  return s;
}

bool address_equals(std::string_view a, std::string_view b) {
  return normalize_addr(a) == normalize_addr(b);
}

Result<EmailAddress> EmailAddress::parse(std::string_view text) {
  AV_TRY(auto parts, split_email_address(text));
  return EmailAddress{std::move(parts.first), std::move(parts.second)};
}

Result<PublicKey> public_key_from_base64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0, digits = 0;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++pad;
      continue;
    } else
      return fail("invalid base64 character");
    if (pad) return fail("base64 data after padding");
    ++digits;
    // Old bits may fall off the top of acc: at most 12 are pending at a time. "TWFu" gives 24
    // bits, so three bytes.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  // Padding may be left out, but if present it must fill the group: "TQ" and "TQ==" pass, "TQ="
  // fails. A single leftover digit holds 6 bits, too few for a byte.
  if (digits % 4 == 1 || pad > 2 || (pad && (digits + pad) % 4 != 0))
    return fail("invalid base64 length");
  return public_key_from_bytes(out);
}

}  // namespace avelin
