// RFC 2047 encoded words, decoded here rather than by GMime: GMime 3.2 drops the text after
// a padded base64 word when another word of the same charset follows, the form our own
// builder (and other writers) use for long values.
#include <glib.h>

#include "base/text.hpp"
#include "mime/internal.hpp"

namespace avelin::mime::detail {
namespace {

struct Word {
  std::string_view charset;  // any "*language" suffix removed
  std::string bytes;         // decoded, still in `charset`
  size_t end = 0;            // just after the closing "?="
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_lws(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// An encoded word "=?charset?B|Q?text?=" at `pos`; the text holds no white space.
std::optional<Word> word_at(std::string_view s, size_t pos) {
  if (s.compare(pos, 2, "=?") != 0) return std::nullopt;
  size_t cs = pos + 2;
  size_t q1 = cs;
  while (q1 < s.size() && s[q1] != '?' && !is_lws(s[q1]) && q1 - cs < 64)
    ++q1;
  if (q1 == cs || q1 + 3 > s.size() || s[q1] != '?' || s[q1 + 2] != '?') return std::nullopt;
  char enc = s[q1 + 1];
  if (enc != 'b' && enc != 'B' && enc != 'q' && enc != 'Q') return std::nullopt;
  size_t ts = q1 + 3;
  size_t te = ts;
  while (te + 1 < s.size() && !(s[te] == '?' && s[te + 1] == '=')) {
    if (is_lws(s[te])) return std::nullopt;
    ++te;
  }
  if (te + 1 >= s.size()) return std::nullopt;
  Word w;
  w.charset = s.substr(cs, q1 - cs);
  w.charset = w.charset.substr(0, w.charset.find('*'));
  w.end = te + 2;
  std::string_view t = s.substr(ts, te - ts);
  if (enc == 'b' || enc == 'B') {
    // Each word is decoded on its own, so padding inside a run of words is fine; missing
    // padding is supplied.
    std::string padded(t);
    while (padded.size() % 4 != 0)
      padded += '=';
    t = padded;
    w.bytes.resize(t.size() * 3 / 4 + 3);
    gint state = 0;
    guint save = 0;
    size_t n = g_base64_decode_step(t.data(), t.size(), reinterpret_cast<guchar*>(w.bytes.data()),
                                    &state, &save);
    w.bytes.resize(n);
  } else {
    w.bytes.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '_') {
        w.bytes += ' ';
      } else if (t[i] == '=' && i + 2 < t.size() && hex_digit(t[i + 1]) >= 0 &&
                 hex_digit(t[i + 2]) >= 0) {
        w.bytes += static_cast<char>(hex_digit(t[i + 1]) * 16 + hex_digit(t[i + 2]));
        i += 2;
      } else {
        w.bytes += t[i];
      }
    }
  }
  return w;
}

// Walks `s`, calling `text(piece)` for text outside encoded words and `run(first, end,
// utf8, words)` for each run of adjacent words (white space between them dropped; the bytes
// of neighbouring words in one charset are converted together, so that a character split
// across two words is rejoined). `skip(pos)` returns where to resume when a span at `pos`
// is to be passed through untouched, or `pos`.
template <class Text, class Run, class Skip>
void scan(std::string_view s, Text&& text, Run&& run, Skip&& skip) {
  size_t pos = 0, plain = 0;
  while (pos < s.size()) {
    size_t jump = skip(pos);
    if (jump != pos) {
      pos = jump;
      continue;
    }
    std::optional<Word> w = s[pos] == '=' ? word_at(s, pos) : std::nullopt;
    if (!w) {
      ++pos;
      continue;
    }
    text(s.substr(plain, pos - plain));
    size_t first = pos;
    size_t words = 0;
    std::string utf8, bytes;
    std::string_view charset = w->charset;
    while (true) {
      ++words;
      if (!text::ascii_iequals(charset, w->charset)) {
        utf8 += to_utf8(bytes, charset);
        bytes.clear();
        charset = w->charset;
      }
      bytes += w->bytes;
      pos = w->end;
      size_t next = pos;
      while (next < s.size() && is_lws(s[next]))
        ++next;
      if (next >= s.size() || s[next] != '=') break;
      std::optional<Word> w2 = word_at(s, next);
      if (!w2) break;
      w = std::move(w2);
      pos = next;
    }
    utf8 += to_utf8(bytes, charset);
    run(first, pos, std::move(utf8), words);
    plain = pos;
  }
  text(s.substr(plain));
}

}  // namespace

std::string decode_words(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  scan(
      s, [&](std::string_view t) { out += guess_to_utf8(t); },
      [&](size_t, size_t, std::string utf8, size_t) { out += utf8; },
      [](size_t pos) { return pos; });
  return out;
}

std::string merge_words(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  scan(
      s, [&](std::string_view t) { out += t; },
      [&](size_t first, size_t end, std::string utf8, size_t words) {
        if (words < 2) {
          out += s.substr(first, end - first);
          return;
        }
        gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(utf8.data()), utf8.size());
        out += "=?utf-8?b?";
        out += b64;
        out += "?=";
        g_free(b64);
      },
      [&](size_t pos) {
        // An address in angle brackets is never rewritten.
        if (s[pos] != '<') return pos;
        size_t close = s.find('>', pos);
        return close == std::string_view::npos ? s.size() : close + 1;
      });
  return out;
}

}  // namespace avelin::mime::detail
