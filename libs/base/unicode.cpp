/*
 * Offers ICU's Unicode operations on UTF-8 text. Case mapping and grapheme counting convert to
 * ICU's UTF-16 strings, while the other text functions walk the bytes with U8_NEXT and U8_PREV,
 * which move the index over one code point and set c negative for ill-formed input. trim and
 * truncate_chars return views into their argument, which must outlive them.
 */
#include "base/unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace avelin::unicode {
namespace {

icu::UnicodeString from_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string to_lower(std::string_view utf8) {
  // ASCII text (header names, most addresses) lowers as ASCII does: no round trip through
  // UTF-16.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(utf8);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = from_utf8(utf8);
  // Lowers the string as a whole because the mapping can depend on neighbours: a sigma at the end
  // of a word becomes 'ς', elsewhere 'σ'.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string to_upper(std::string_view utf8) {
  icu::UnicodeString u = from_utf8(utf8);
  // The result may be longer than the input in characters: "straße" gives "STRASSE".
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

bool is_white_space(char32_t c) {
  // The ASCII members: tab, line feed, vertical tab, form feed, carriage return, space.
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string without_direction_controls(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  std::string out;
  out.reserve(s.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    const bool control = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
                         c == 0x200F || c == 0x061C;
    // Ill-formed bytes have a negative c, match no range and are copied as they stand.
    if (!control) out.append(s.substr(size_t(start), size_t(i - start)));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < n) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // An ill-formed byte counts as text and ends the trimming.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    start = i;
  }
  int32_t end = n;
  // If everything was white space, start is already n and the result is empty. Otherwise a kept
  // character stands at start and stops this backward scan.
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, 0, i, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = i;
  }
  return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

size_t char_count(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  size_t count = 0;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    ++count;
  }
  return count;
}

size_t grapheme_count(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return char_count(s);
  icu::UnicodeString u = from_utf8(s);
  it->setText(u);
  size_t count = 0;
  // Each boundary after the start closes one cluster; empty text has none and gives 0.
  for (int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) ++count;
  return count;
}

std::string_view truncate_chars(std::string_view s, size_t max_chars) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  // i moves by whole code points, so the cut falls between them: "añ✓😀" with a maximum of 2 stops
  // at byte 3.
  for (size_t count = 0; i < n && count < max_chars; ++count) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
  }
  return s.substr(0, static_cast<size_t>(i));
}

}  // namespace avelin::unicode
