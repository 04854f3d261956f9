/*
 * Turns bytes in a declared or unknown charset into UTF-8 and holds the one-time GMime setup. The
 * trimmed label picks the path: no label means a guess from the bytes, the UTF-8, ASCII and
 * Windows-1252 names are handled by the code here, and other labels go through iconv. Bytes that
 * do not convert are replaced or reread, so a caller gets text back and no error.
 */
#include <gmime/gmime.h>

#include <cerrno>
#include <mutex>

#include "base/text.hpp"
#include "mime/internal.hpp"

namespace avelin::mime::detail {
namespace {

// Windows-1252 bytes 0x80..0x9F; the five unassigned ones map to themselves as C1
// controls, so that the table is total.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Splits the code point into groups of six bits behind a lead byte that tells the length: 0x20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// From 0xA0 up the byte equals its code point, so only 0x80 to 0x9F need the table: 0xE9 becomes
// C3 A9, 0x80 becomes E2 82 AC.
std::string cp1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char b : bytes) {
    if (b < 0x80)
      out += static_cast<char>(b);
    else if (b < 0xA0)
      append_utf8(out, kCp1252High[b - 0x80]);
    else
      append_utf8(out, b);
  }
  return out;
}

bool is_utf8_name(std::string_view cs) {
  std::string l = text::ascii_lower(cs);
  return l == "utf-8" || l == "utf8" || l == "us-ascii" || l == "ascii";
}

bool is_cp1252_name(std::string_view cs) {
  std::string l = text::ascii_lower(cs);
  return l == "windows-1252" || l == "cp1252" || l == "iso-8859-1" || l == "latin1" ||
         l == "iso_8859-1" || l == "latin-1";
}

}  // namespace

GMimeParserOptions* gmime() {
  // The static local makes the setup run once, even when threads race here; the options are never
  // freed, as callers share the pointer.
  static GMimeParserOptions* options = [] {
    g_mime_init();
    GMimeParserOptions* o = g_mime_parser_options_new();
    const char* fallback[] = {"utf-8", "windows-1252", "iso-8859-1", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, fallback);
    return o;
  }();
  return options;
}

// One invalid sequence makes the whole input count as Windows-1252, valid sequences elsewhere in
// it included.
std::string guess_to_utf8(std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) return std::string(bytes);
  return cp1252_to_utf8(bytes);
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
  charset = text::trim_ascii(charset);
  if (charset.empty()) return guess_to_utf8(bytes);
  if (is_utf8_name(charset)) {
    if (text::is_valid_utf8(bytes)) return std::string(bytes);
    // Mislabelled 8-bit text is far more often Windows-1252 than broken UTF-8 when it
    // claims to be ASCII; a body labelled UTF-8 keeps its valid sequences.
    std::string l = text::ascii_lower(charset);
    if (l == "us-ascii" || l == "ascii") return cp1252_to_utf8(bytes);
    return text::repair_utf8(bytes);
  }
  // iso-8859-1 labels are read as Windows-1252, its superset, as mail readers do.
  if (is_cp1252_name(charset)) return cp1252_to_utf8(bytes);

  // GMime must be initialised before its iconv wrapper is used.
  gmime();
  std::string cs(charset);
  iconv_t cd = g_mime_iconv_open("UTF-8", cs.c_str());
  if (cd == (iconv_t)-1) return guess_to_utf8(bytes);
  std::string out;
  // The extra 16 bytes keep the size above zero for empty input, so that doubling it can make
  // progress.
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inleft = bytes.size();
  size_t used = 0;
  while (true) {
    char* outp = out.data() + used;
    size_t outleft = out.size() - used;
    // iconv moves the pointers and counts even when it fails, so the next round resumes where this
    // one stopped. The output pointer is rebuilt each round because a resize may move the buffer.
    size_t r = iconv(cd, inleft ? &in : nullptr, &inleft, &outp, &outleft);
    used = out.size() - outleft;
    if (r != static_cast<size_t>(-1)) break;  // all input converted
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else if (errno == EILSEQ || errno == EINVAL) {
      // One byte that does not convert becomes U+FFFD; go on after it.
      out.resize(used);
      out += "\xEF\xBF\xBD";
      used = out.size();
      out.resize(used + inleft * 2 + 16);
      ++in;
      --inleft;
      // Puts the converter back in its initial state before it reads on after the bad byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (inleft == 0) break;
    } else {
      // On another error the text converted so far is kept.
      break;
    }
  }
  out.resize(used);
  g_mime_iconv_close(cd);
  if (!text::is_valid_utf8(out)) return text::repair_utf8(out);
  return out;
}

// Hands the caller's buffer back without a copy when no conversion is due; otherwise the overload
// above does the work.
std::string to_utf8(std::string&& bytes, std::string_view charset) {
  std::string_view cs = text::trim_ascii(charset);
  if ((cs.empty() || is_utf8_name(cs)) && text::is_valid_utf8(bytes)) return std::move(bytes);
  return to_utf8(std::string_view(bytes), charset);
}

// The white space after a break stays: "a", CR LF, " b" gives "a b".
std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace avelin::mime::detail
