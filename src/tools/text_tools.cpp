/*
 * Makes and reshapes short texts: random ids, colour codes, shortened messages and escaped HTML,
 * with no state kept between calls. Shortening runs from truncate_msg_text, which lets bot texts
 * through, to truncate_msg_text_with_notice, which counts display lines one UTF-8 sequence at a
 * time and hands the part that fits to cut_at_word_boundary.
 */
#include "tools/text_tools.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"

namespace avelin {

namespace {

// Length of the UTF-8 sequence that starts with `b`; ill-formed bytes count as one.
size_t utf8_len(std::string_view s, size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A sequence that
  // is cut off or lacks its continuation bytes falls back to 1, so the caller still moves forward.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return 1;
  return n;
}

}  // namespace

std::string create_random_id() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  uint8_t bytes[18];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for; the loop fetches the rest.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      // getrandom blocks until the pool is ready and fails only on signals here; without
      // randomness ids would collide, so there is nothing sensible to hand out instead.
      if (errno == EINTR) continue;
      plog::error("getrandom failed: " + std::system_category().message(errno));
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  out.reserve(24);
  // Three bytes make four characters of six bits, so 18 bytes give 24 without padding; the bytes
  // 0, 0, 1 become "AAAB".
  for (size_t i = 0; i < sizeof bytes; i += 3) {
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  return out;
}

std::string color_int_to_hex_string(uint32_t color) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  // The body runs at least once, so 0 still yields a digit: 0 becomes "#000000" and 0x1a becomes
  // "#00001a".
  do {
    digits.insert(digits.begin(), kHex[color & 0xf]);
    color >>= 4;
  } while (color != 0);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "#" + digits;
}

bool is_content_type_header(std::string_view name) {
  return name == "Content-Type";
}

std::pair<std::string, bool> truncate_msg_text_with_notice(std::string text) {
  constexpr size_t kMaxLines = 38;
  constexpr size_t kMaxLineChars = 100;
  size_t line_chars = 0;
  size_t breaks = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (line_chars == 0) {
      // A whole line of ASCII that fits adds only the break at its end: passed over at once.
      size_t end = std::min(text.find('\n', i), text.size());
      if (end - i <= kMaxLineChars &&
          std::all_of(text.begin() + ptrdiff_t(i), text.begin() + ptrdiff_t(end),
                      [](char c) { return (c & 0x80) == 0; })) {
        line_chars = end - i;
        i = end;
        if (i == text.size()) break;
      }
    }
    size_t len = utf8_len(text, i);
    if (text[i] == '\n') {
      ++breaks;
      line_chars = 0;
    } else if (++line_chars > kMaxLineChars) {
      ++breaks;
      // The character that did not fit is the first of the next line, hence 1 and not 0.
      line_chars = 1;
    }
    // The character at i caused the 38th break and stays out of the kept part. Without line feeds,
    // 3800 ASCII characters stay whole, while 3801 are cut.
    if (breaks >= kMaxLines) {
      std::string kept = cut_at_word_boundary(std::string_view(text).substr(0, i));
      kept += "[...]";
      return {std::move(kept), true};
    }
    i += len;
  }
  return {std::move(text), false};
}

std::pair<std::string, bool> truncate_msg_text(bool is_bot, std::string text) {
  if (is_bot) return {std::move(text), false};
  return truncate_msg_text_with_notice(std::move(text));
}

std::string cut_at_word_boundary(std::string_view text) {
  size_t pos = text.find_last_of(" \n");
  if (pos == std::string_view::npos) return std::string(text);
  // The separator itself is kept: "one two" becomes "one ".
  return std::string(text.substr(0, pos + 1));
}

std::string escape_html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A single pass over the input, so the & of an inserted entity is not escaped again: "a<b"
  // becomes "a&lt;b".
  for (char c : s) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace avelin
