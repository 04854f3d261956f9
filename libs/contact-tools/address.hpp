// Addresses and names as the contact layer stores and compares them. Pure functions: no
// context, no database, no logging.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace avelin::contact_tools {

// The comparable form of an address: trimmed, fully lower-cased, one leading "mailto:"
// removed (nothing after it is trimmed again).
std::string normalize_address(std::string_view addr);

// Whether both addresses have the same normalized form.
bool address_equals(std::string_view a, std::string_view b);

// An address split at its last '@'; both parts are non-empty.
struct EmailAddress {
  std::string local;
  std::string domain;
  static Result<EmailAddress> parse(std::string_view text);
};

// Whether EmailAddress::parse accepts the text as it stands (no normalizing).
bool may_be_valid_addr(std::string_view addr);

// An address that is normalized and plausible: the only form in which addresses enter the
// contacts table. Made only through parse().
class ContactAddress {
 public:
  static Result<ContactAddress> parse(std::string_view text);
  const std::string& str() const { return addr_; }
  operator const std::string&() const { return addr_; }
  operator std::string_view() const { return addr_; }
  friend bool operator==(const ContactAddress&, const ContactAddress&) = default;
  // "ContactAddress(ann@host)".
  std::string debug() const { return "ContactAddress(" + addr_ + ")"; }

 private:
  explicit ContactAddress(std::string addr) : addr_(std::move(addr)) {}
  std::string addr_;
};

// Removes U+202A..U+202E always, and the isolates U+2066..U+2069 when they are unbalanced
// or nested 126 deep or more.
std::string strip_bidi_control_chars(std::string_view text);

// One line: CR and LF become spaces, then trimmed, then bidi controls removed.
std::string normalize_single_line(std::string_view text);

// A person's name cleaned for storing: one line, and one pair of enclosing quotes, angle
// brackets or apostrophes removed.
std::string sanitize_name(std::string_view name);

// Splits "Name <address>" (taking the name only when `name` is empty), cleans the name and
// drops it when it equals the address. The address is neither trimmed nor normalized.
std::pair<std::string, std::string> parse_name_and_addr(std::string_view name,
                                                        std::string_view addr);

}  // namespace avelin::contact_tools
