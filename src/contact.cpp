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

}  // namespace avelin
