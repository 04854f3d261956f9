#include "smtp-proto/address.hpp"

#include "smtp-proto/errors.hpp"

namespace avelin::smtp_proto {

Result<Address> Address::parse(std::string_view text) {
  if (text.empty()) return fail(SmtpErrc::InvalidInput, "invalid email address");
  for (unsigned char c : text)
    if (c < 33 || c > 126 || c == '<' || c == '>')
      return fail(SmtpErrc::InvalidInput, "invalid email address");
  return Address(std::string(text));
}

}  // namespace avelin::smtp_proto
