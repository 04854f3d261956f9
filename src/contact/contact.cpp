#include "contact/contact.hpp"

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
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  if (digits % 4 == 1 || pad > 2 || (pad && (digits + pad) % 4 != 0))
    return fail("invalid base64 length");
  return public_key_from_bytes(out);
}

}  // namespace avelin

// ---------------------------------------------------------------------------------------
// First versions of the contact record and vCard summary (the contacts subsystem replaces
// them).

#include "context/context.hpp"

namespace avelin {

Result<Contact> Contact::get_by_id(const Context& ctx, uint32_t id) {
  AV_TRY(auto c, ctx.sql.query_optional_row("SELECT name, authname, addr FROM contacts WHERE id=?",
                                            {id}, [&](const Row& row) -> Result<Contact> {
                                              Contact c;
                                              c.id = id;
                                              AV_TRY(c.name, row.get<std::string>(0));
                                              AV_TRY(c.authname, row.get<std::string>(1));
                                              AV_TRY(c.addr, row.get<std::string>(2));
                                              return c;
                                            }));
  if (!c) return fail("contact " + std::to_string(id) + " not found");
  return std::move(*c);
}

std::string Contact::get_display_name() const {
  if (!name.empty()) return name;
  if (!authname.empty()) return authname;
  return addr;
}

std::string Contact::get_name_and_addr() const {
  if (!name.empty()) return name + " (" + addr + ")";
  if (!authname.empty()) return authname + " (" + addr + ")";
  return addr;
}

std::optional<std::string> vcard_summary(const std::vector<uint8_t>& bytes) {
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(s)) return std::nullopt;
  int cards = 0;
  std::string fn, email;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = text::trim_ascii(s.substr(pos, end - pos));
    pos = end + 1;
    std::string upper = text::ascii_lower(line);
    if (upper == "begin:vcard") ++cards;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = text::ascii_lower(line.substr(0, line.find_first_of(";:")));
    if (key == "fn" && fn.empty()) fn = std::string(line.substr(colon + 1));
    if (key == "email" && email.empty()) email = std::string(line.substr(colon + 1));
  }
  if (cards != 1 || !EmailAddress::parse(email)) return std::nullopt;
  return fn.empty() ? email : fn;
}

}  // namespace avelin
