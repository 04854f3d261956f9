/*
 * Cleans e-mail addresses and personal names and splits the one from the other. Addresses are
 * compared, and accepted as a ContactAddress, only in the form normalize_address gives, while
 * EmailAddress::parse judges the text exactly as it gets it. Names run through a fixed chain from
 * parse_name_and_addr to sanitize_name, normalize_single_line and strip_bidi_control_chars, where
 * each step relies on the one before it.
 */
#include "contact-tools/address.hpp"

#include <re2/re2.h>
#include <unicode/utf8.h>

#include "base/unicode.hpp"

namespace avelin::contact_tools {
namespace {

// Calls f(code point, byte offset, byte length) for each code point; an ill-formed byte
// is passed as -1 with length 1.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past what it read, so the loop header has no increment and start keeps the
    // offset.
    U8_NEXT(p, i, n, c);
    if (!f(c, size_t(start), size_t(i - start))) return;
  }
}

bool is_bidi_override(UChar32 c) { return c >= 0x202A && c <= 0x202E; }
bool is_bidi_isolate(UChar32 c) { return c >= 0x2066 && c <= 0x2069; }

std::string remove_chars(std::string_view s, bool (*drop)(UChar32)) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](UChar32 c, size_t at, size_t len) {
    // Copies the source bytes instead of encoding c again, so ill-formed bytes come through
    // unchanged.
    if (!drop(c)) out.append(s.substr(at, len));
    return true;
  });
  return out;
}

}  // namespace

std::string normalize_address(std::string_view addr) {
  std::string s = unicode::to_lower(unicode::trim(addr));
  // Must follow the lower-casing, or "MAILTO:" would not match.
  if (s.starts_with("mailto:")) s.erase(0, 7);
  return s;
}

bool address_equals(std::string_view a, std::string_view b) {
  return normalize_address(a) == normalize_address(b);
}

Result<EmailAddress> EmailAddress::parse(std::string_view text) {
  if (text.empty()) return fail("empty string is not valid");
  bool bad = false;
  for_each_char(text, [&](UChar32 c, size_t, size_t) {
    // The c >= 0 test keeps the -1 of an ill-formed byte from being cast to a huge char32_t.
    if (c == '<' || c == '>' || (c >= 0 && unicode::is_white_space(char32_t(c)))) bad = true;
    return !bad;
  });
  if (bad) return fail("Email " + std::string(text) + " must not contain whitespaces, '>' or '<'");
  auto at = text.rfind('@');
  if (at == std::string_view::npos)
    return fail("Email " + std::string(text) + " must contain '@' character");
  std::string local(text.substr(0, at));
  std::string domain(text.substr(at + 1));
  if (local.empty()) return fail("empty string is not valid for local part in " + std::string(text));
  if (domain.empty()) return fail("missing domain after '@' in " + std::string(text));
  if (domain.back() == '.')
    return fail("Domain " + domain + " should not contain the dot in the end");
  return EmailAddress{std::move(local), std::move(domain)};
}

bool may_be_valid_addr(std::string_view addr) { return EmailAddress::parse(addr).has_value(); }

Result<ContactAddress> ContactAddress::parse(std::string_view text) {
  std::string norm = normalize_address(text);
  // The check sees the normalized form, but the error quotes what the caller passed.
  if (!may_be_valid_addr(norm)) return fail("invalid address " + std::string(text));
  return ContactAddress(std::move(norm));
}

std::string strip_bidi_control_chars(std::string_view text) {
  std::string s = remove_chars(text, is_bidi_override);
  int depth = 0;
  bool broken = false;
  for_each_char(s, [&](UChar32 c, size_t, size_t) {
    if (c >= 0x2066 && c <= 0x2068) ++depth;
    if (c == 0x2069) --depth;
    // The running depth matters, not just the final one: a closer before its opener ends at 0 but
    // passes through -1. 125 nested openers are kept, the 126th marks the text as broken.
    if (depth < 0 || depth >= 126) broken = true;
    return !broken;
  });
  if (!broken && depth == 0) return s;
  return remove_chars(s, is_bidi_isolate);
}

std::string normalize_single_line(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return strip_bidi_control_chars(unicode::trim(s));
}

std::string sanitize_name(std::string_view name) {
  std::string s = normalize_single_line(name);
  // With one character, front and back would be the same quote and size() - 2 would wrap around.
  if (s.size() >= 2) {
    char a = s.front(), b = s.back();
    if ((a == '"' && b == '"') || (a == '<' && b == '>') || (a == '\'' && b == '\''))
      return std::string(unicode::trim(std::string_view(s).substr(1, s.size() - 2)));
  }
  return s;
}

std::pair<std::string, std::string> parse_name_and_addr(std::string_view name,
                                                        std::string_view addr) {
  // Latin-1 mode: '.' then matches any byte but LF, which on UTF-8 text splits at the same
  // ASCII brackets as a code-point match, and also works on ill-formed bytes.
  static const RE2 re("(.*)<(.*)>", RE2::Latin1);
  std::string out_name(name), out_addr(addr);
  re2::StringPiece g1, g2;
  // The first group is greedy, so the last '<' that has a '>' after it opens the address: "A <b> C
  // <d>" gives "A <b> C" and "d". Without a match the whole text stays the address.
  if (RE2::PartialMatch(re2::StringPiece(addr.data(), addr.size()), re, &g1, &g2)) {
    if (out_name.empty()) out_name.assign(g1.data(), g1.size());
    out_addr.assign(g2.data(), g2.size());
  }
  out_name = sanitize_name(out_name);
  // Compared after the cleaning, byte for byte, so a name that differs from the address only in
  // case is kept.
  if (out_name == out_addr) out_name.clear();
  return {std::move(out_name), std::move(out_addr)};
}

}  // namespace avelin::contact_tools
