// An envelope address: what goes between < and > in MAIL FROM and RCPT TO.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin::smtp_proto {

class Address {
 public:
  // Every byte must be printable ASCII (33 to 126) other than '<' and '>', so that no
  // space, line break or bracket can change the command it is put into. Fails with
  // SmtpErrc::InvalidInput "invalid email address".
  static Result<Address> parse(std::string_view text);
  // As parse(), but also admits non-ASCII letters in valid UTF-8 (RFC 6531); such an
  // address can only be sent to a server that announces SMTPUTF8.
  static Result<Address> parse_utf8(std::string_view text);
  const std::string& text() const { return text_; }
  bool ascii() const;
  friend bool operator==(const Address&, const Address&) = default;

 private:
  explicit Address(std::string t) : text_(std::move(t)) {}
  std::string text_;
};

}  // namespace avelin::smtp_proto
