/*
 * Turns text into an Address by testing each byte, so an Address built here is non-empty and holds
 * no space, ASCII control byte or angle bracket. The two parsers differ in whether bytes of 128
 * and up may pass, and ascii() later tells which kind an address is.
 */
#include "smtp-proto/address.hpp"

#include "base/text.hpp"
#include "smtp-proto/errors.hpp"

namespace avelin::smtp_proto {

Result<Address> Address::parse(std::string_view text) {
  if (text.empty()) return fail(SmtpErrc::InvalidInput, "invalid email address");
  for (unsigned char c : text)
    if (c < 33 || c > 126 || c == '<' || c == '>')
      return fail(SmtpErrc::InvalidInput, "invalid email address");
  return Address(std::string(text));
}

Result<Address> Address::parse_utf8(std::string_view text) {
  if (text.empty() || !text::is_valid_utf8(text))
    return fail(SmtpErrc::InvalidInput, "invalid email address");
  // Bytes of 128 and up belong to multi-byte characters, already checked as UTF-8 above, so the
  // ASCII rules skip them.
  for (unsigned char c : text)
    if (c < 128 && (c < 33 || c > 126 || c == '<' || c == '>'))
      return fail(SmtpErrc::InvalidInput, "invalid email address");
  return Address(std::string(text));
}

bool Address::ascii() const {
  for (unsigned char c : text_)
    if (c >= 128) return false;
  return true;
}

}  // namespace avelin::smtp_proto
