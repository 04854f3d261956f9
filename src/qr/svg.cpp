/*
 * Turns a text into a QR code and draws it on an SVG card with a caption, a round avatar in the
 * middle and a footer. The entry point at the bottom first encodes the text, telling the encoder
 * how much of the middle will be covered, so that version and error correction level are chosen
 * with the avatar in mind. The symbol then goes to the card renderer, which wraps the caption by a
 * minimum-penalty search and emits elements in painting order, later ones on top. All markup
 * passes through one chained writer that appends to a single string, so calls must come in
 * document order and each opened tag must be finished by its caller.
 */
#include "qr/svg.hpp"

#include <qrencode.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>

#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "securejoin/constants.hpp"

namespace avelin {

// --- writer ------------------------------------------------------------------------------

namespace {
// Float and double are formatted in their own type because to_chars gives the shortest digits that
// read back to that type: 47.2f prints as 47.2, but widened to double first it would print as
// 47.20000076293945. Fixed format keeps exponents out of the output.
template <class F>
std::string shortest(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}
}  // namespace

std::string svg_number(float v) { return shortest(v); }
std::string svg_number(double v) { return shortest(v); }

// Replaces the five characters with a meaning in XML, so a value can stand inside a quoted
// attribute or between tags. Other bytes, including UTF-8 sequences, pass through unchanged.
void SvgWriter::escaped(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out_ += "&amp;"; break;
      case '"': out_ += "&quot;"; break;
      case '\'': out_ += "&apos;"; break;
      case '<': out_ += "&lt;"; break;
      case '>': out_ += "&gt;"; break;
      default: out_ += c;
    }
  }
}

// Leaves the start tag unfinished so that attr() can add to it. The caller must end it with
// children(), followed later by a matching close(), or with end_empty(). The writer keeps no stack
// of open elements here, so nesting is up to the caller.
SvgWriter& SvgWriter::open(std::string_view name) {
  out_ += '<';
  escaped(name);
  out_ += ' ';
  return *this;
}
SvgWriter& SvgWriter::attr(std::string_view name, std::string_view value) {
  out_ += ' ';
  escaped(name);
  out_ += "=\"";
  escaped(value);
  out_ += '"';
  return *this;
}
SvgWriter& SvgWriter::attr_number(std::string_view name, float value) {
  return attr(name, svg_number(value));
}
SvgWriter& SvgWriter::attr_number(std::string_view name, double value) {
  return attr(name, svg_number(value));
}
SvgWriter& SvgWriter::children() {
  out_ += " >";
  return *this;
}
SvgWriter& SvgWriter::end_empty() {
  out_ += " />";
  return *this;
}
// Writes a space before the content, so the element's text starts with whitespace. The tag must
// already have been ended by children().
SvgWriter& SvgWriter::text(std::string_view t) {
  out_ += ' ';
  escaped(t);
  return *this;
}
SvgWriter& SvgWriter::close(std::string_view name) {
  out_ += "</";
  escaped(name);
  out_ += '>';
  return *this;
}
// Appends without escaping, so the argument must already be well-formed markup for the place where
// it lands.
SvgWriter& SvgWriter::raw(std::string_view markup) {
  out_ += markup;
  return *this;
}

// --- symbol ------------------------------------------------------------------------------

namespace {

// One deleter serves both library types: the overload is picked by the pointer type, and each is
// released by its own libqrencode function.
struct QrDeleter {
  void operator()(QRcode* c) const { QRcode_free(c); }
  void operator()(QRinput* i) const { QRinput_free(i); }
};

// Picks the densest mode that can hold every character: "2024" is numeric, "A-1" alphanumeric, and
// "a-1" needs bytes because lower case is not in the alphanumeric set. Empty text is handled
// first, as the loop would otherwise leave it classed as numeric.
QRencodeMode mode_of(std::string_view text) {
  if (text.empty()) return QR_MODE_8;
  bool digits = true, alnum = true;
  static constexpr std::string_view kAlnum = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  for (char c : text) {
    if (c < '0' || c > '9') digits = false;
    if (kAlnum.find(c) == std::string_view::npos) alnum = false;
  }
  return digits ? QR_MODE_NUM : alnum ? QR_MODE_AN : QR_MODE_8;
}

// Returns null on any failure, be it a refused input object, rejected data or a failed encoding.
// The input object is freed on return and the caller owns the symbol. Empty text skips the append
// and is encoded without a segment.
std::unique_ptr<QRcode, QrDeleter> encode_at(std::string_view text, int version, QRecLevel level) {
  std::unique_ptr<QRinput, QrDeleter> input(QRinput_new2(version, level));
  if (!input) return nullptr;
  if (!text.empty() &&
      QRinput_append(input.get(), mode_of(text), static_cast<int>(text.size()),
                     reinterpret_cast<const unsigned char*>(text.data())) != 0)
    return nullptr;
  return std::unique_ptr<QRcode, QrDeleter>(QRcode_encodeInput(input.get()));
}

}  // namespace

namespace {

// Data codewords of each version at levels M, Q and H.
constexpr int kDataCodewords[40][3] = {
    {16, 13, 9}, {28, 22, 16}, {44, 34, 26}, {64, 48, 36}, {86, 62, 46},
    {108, 76, 60}, {124, 88, 66}, {154, 110, 86}, {182, 132, 100}, {216, 154, 122},
    {254, 180, 140}, {290, 206, 158}, {334, 244, 180}, {365, 261, 197}, {415, 295, 223},
    {453, 325, 253}, {507, 367, 283}, {563, 397, 313}, {627, 445, 341}, {669, 485, 385},
    {714, 512, 406}, {782, 568, 442}, {860, 614, 464}, {914, 664, 514}, {1000, 718, 538},
    {1062, 754, 596}, {1128, 808, 628}, {1193, 871, 661}, {1267, 911, 701}, {1373, 985, 745},
    {1455, 1033, 793}, {1541, 1115, 845}, {1631, 1171, 901}, {1725, 1231, 961}, {1812, 1286, 986},
    {1914, 1354, 1054}, {1992, 1426, 1096}, {2102, 1502, 1142}, {2216, 1582, 1222}, {2334, 1666, 1276},
};

// Bits of the text as one segment of its mode in a symbol of the version.
size_t segment_bits(std::string_view text, QRencodeMode mode, int version) {
  // The length field grows with the version in three steps: versions 1 to 9, 10 to 26 and 27 to
  // 40. The index picks the field width for the mode below.
  const int range = version < 10 ? 0 : version < 27 ? 1 : 2;
  const size_t n = text.size();
  switch (mode) {
    case QR_MODE_NUM:
      // Mode indicator, length field, then 10 bits per three digits, with 4 or 7 bits for one or
      // two left over. Seven digits in version 1 take 4 + 10 + 20 + 4 = 38 bits.
      return 4 + std::array{10, 12, 14}[range] + 10 * (n / 3) + std::array{0, 4, 7}[n % 3];
    case QR_MODE_AN:
      // Pairs take 11 bits and a single leftover 6, so five characters in version 1 take 4 + 9 +
      // 22 + 6 = 41 bits.
      return 4 + std::array{9, 11, 13}[range] + 11 * (n / 2) + 6 * (n % 2);
    default:
      return 4 + std::array{8, 16, 16}[range] + 8 * n;
  }
}

// Needs a version from 1 to 40 and a level index of 0, 1 or 2 for M, Q or H. Fourteen bytes in
// version 1 need 4 + 8 + 112 = 124 bits, which fits the 128 of M but not the 104 of Q.
bool fits(std::string_view text, QRencodeMode mode, int version, int level_index) {
  return segment_bits(text, mode, version) <= 8 * static_cast<size_t>(kDataCodewords[version - 1][level_index]);
}

// Whether a disk of `radius` (a fraction of the edge) over the centre of a symbol of the
// version touches one of its alignment patterns (5 x 5 modules each).
bool alignment_under_disk(int version, float radius) {
  // Version 1 has no alignment patterns, and a disk without area covers nothing.
  if (version < 2 || radius <= 0) return false;
  const int size = 4 * version + 17;
  // Number of centre coordinates along one axis; the patterns sit on the grid of all their pairs.
  const int count = version / 7 + 2;
  // The centres: 6, then evenly spaced down from size - 7 (ISO/IEC 18004, Annex E).
  const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (2 * count - 2) * 2;
  std::vector<int> at{6};
  // Inserting behind the leading 6 while walking downwards keeps the list ascending, so at.back()
  // is size - 7, as the finder test below relies on. Version 7 has size 45 and step 16, which
  // gives 6, 22, 38.
  for (int i = 0, pos = size - 7; i < count - 1; ++i, pos -= step) at.insert(at.begin() + 1, pos);
  const double centre = size / 2.0, r = static_cast<double>(radius) * size;
  for (int cx : at) {
    for (int cy : at) {
      // The three that would overlap the finder patterns are not drawn.
      if ((cx == 6 && cy == 6) || (cx == 6 && cy == at.back()) || (cx == at.back() && cy == 6)) continue;
      // The nearest point of the pattern's square [c - 2, c + 3) to the disk's centre.
      double nx = std::clamp(centre, cx - 2.0, cx + 3.0), ny = std::clamp(centre, cy - 2.0, cy + 3.0);
      // The comparison is strict, so a pattern that meets the circle only at its rim does not
      // count as covered.
      if ((nx - centre) * (nx - centre) + (ny - centre) * (ny - centre) < r * r) return true;
    }
  }
  return false;
}

}  // namespace

// The version and level come from the capacities, so the symbol is encoded once: each trial
// encoding would choose a mask over the whole symbol.
Result<QrSymbol> encode_qr(std::string_view text, float covered_radius) {
  const QRencodeMode mode = mode_of(text);
  int version = 1;
  while (version <= 40 && !fits(text, mode, version, 0)) ++version;
  if (version > 40) return fail("data too long for a QR code");
  // Past the largest clear version the smallest that holds the text stays.
  for (int clear = version; clear <= 40; ++clear) {
    if (!alignment_under_disk(clear, covered_radius)) {
      version = clear;
      break;
    }
  }
  // Level M is known to fit because larger versions hold more. Capacity falls from M to H, so the
  // first level that does not fit ends the search.
  int level_index = 0;
  while (level_index < 2 && fits(text, mode, version, level_index + 1)) ++level_index;
  // The order must match the columns of kDataCodewords and the letters of "MQH", since one index
  // selects from all three.
  static constexpr QRecLevel kLevels[] = {QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
  auto code = encode_at(text, version, kLevels[level_index]);
  if (!code) return fail("data too long for a QR code");
  QrSymbol s;
  s.size = code->width;
  s.version = code->version;
  s.ecc = "MQH"[level_index];
  s.modules.resize(static_cast<size_t>(s.size) * s.size);
  // Only the lowest bit of a libqrencode module byte says dark or light; the higher bits describe
  // the module's role.
  for (size_t i = 0; i < s.modules.size(); ++i) s.modules[i] = (code->data[i] & 1) != 0;
  return s;
}

// --- caption -----------------------------------------------------------------------------

namespace {

// Display width rather than bytes or characters: wide and fullwidth East Asian characters count
// two columns, combining marks and format characters none. An "e" followed by a combining acute
// accent is one column, a CJK ideograph two.
size_t columns(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  size_t w = 0;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    // Steps over both halves of a surrogate pair, so a character outside the basic plane is
    // counted once.
    i += U16_LENGTH(c);
    int8_t cat = static_cast<int8_t>(u_charType(c));
    if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR || c == 0x200B)
      continue;
    int ea = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    w += (ea == U_EA_WIDE || ea == U_EA_FULLWIDTH) ? 2 : 1;
  }
  return w;
}

// The result is a view into the argument, which must outlive it.
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A piece between two break opportunities: its text without trailing spaces, and whether a
// line may break after it only by hyphenating (a split at "-" inside a word).
struct Fragment {
  std::string word;
  std::string space;
  // Columns of the word alone; optimal_fit adds the space only when another fragment follows on
  // the same line.
  size_t width = 0;
  bool hyphen_break = false;
};

// Cuts a paragraph at the Unicode line break opportunities, so scripts without spaces can wrap
// too. A word wider than a line is divided further. An empty paragraph gives an empty list, which
// fill_caption turns into a blank line.
std::vector<Fragment> fragments_of(std::string_view paragraph, size_t line_width) {
  std::vector<Fragment> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(paragraph.data(), static_cast<int32_t>(paragraph.size())));
  // Checked before the iterator is touched, as it may be null after a failure. The whole paragraph
  // then becomes one fragment, which may be wider than the line.
  if (U_FAILURE(status)) {
    out.push_back({std::string(paragraph), "", columns(paragraph), false});
    return out;
  }
  it->setText(u);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    u.tempSubStringBetween(start, end).toUTF8String(piece);
    std::string_view word = trim_end(piece);
    Fragment f{std::string(word), piece.substr(word.size()), columns(word), false};
    if (f.width <= line_width) {
      out.push_back(std::move(f));
      continue;
    }
    // A long word: split at its hyphens, then break what still does not fit.
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos < f.word.size()) {
      size_t dash = f.word.find('-', pos);
      // The hyphen stays with the part before it, so "ab-cd" becomes "ab-" and "cd" and no hyphen
      // has to be added when a line ends there.
      size_t cut = dash == std::string::npos ? f.word.size() : dash + 1;
      parts.push_back(f.word.substr(pos, cut - pos));
      pos = cut;
    }
    for (size_t p = 0; p < parts.size(); ++p) {
      std::string_view rest = parts[p];
      while (columns(rest) > line_width) {
        // The first cut counts characters, but the limit is in columns, so the prefix shrinks one
        // character at a time until it fits. For double-width characters and a limit of 32, that
        // goes from 32 characters down to 16.
        size_t take = unicode::truncate_chars(rest, line_width).size();
        while (take > 0 && columns(rest.substr(0, take)) > line_width)
          take = unicode::truncate_chars(rest, unicode::char_count(rest.substr(0, take)) - 1).size();
        // Guarantees progress, since an empty cut would repeat the loop forever.
        if (take == 0) take = 1;
        out.push_back({std::string(rest.substr(0, take)), "", columns(rest.substr(0, take)), false});
        rest.remove_prefix(take);
      }
      bool last = p + 1 == parts.size();
      // Only the last part carries the word's trailing space; the earlier ones must join without a
      // gap when they share a line. They are also marked so that ending a line after them costs
      // extra.
      out.push_back({std::string(rest), last ? f.space : "", columns(rest), !last});
    }
  }
  return out;
}

// Minimal total penalty over all ways to cut the fragments into lines.
std::vector<std::string> optimal_fit(const std::vector<Fragment>& f, size_t width) {
  // The flat charge per line outweighs moderate gaps and so favours fewer lines; overflow is
  // charged per column beyond the width.
  constexpr double kLine = 1000, kOverflow = 2500, kShortLast = 25, kHyphen = 25;
  size_t n = f.size();
  std::vector<double> cost(n + 1, std::numeric_limits<double>::infinity());
  std::vector<size_t> from(n + 1, 0);
  cost[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    if (cost[i] == std::numeric_limits<double>::infinity()) continue;
    size_t line = 0;
    for (size_t j = i; j < n; ++j) {
      if (j > i) line += columns(f[j - 1].space) > 0 ? 1 : 0;
      line += f[j].width;
      // A fragment alone on its line is accepted even when too wide, so every prefix has some
      // layout and the walk back from n always reaches 0.
      if (line > width && j > i) break;
      bool last = j + 1 == n;
      double c = kLine;
      if (line > width) c += kOverflow * static_cast<double>(line - width);
      if (!last) {
        // The gap is squared, which prefers several slightly short lines to one very short one.
        // The last line is exempt.
        double gap = static_cast<double>(width > line ? width - line : 0);
        c += gap * gap;
        if (f[j].hyphen_break) c += kHyphen;
      } else if (line * 4 < width) {
        // A last line under a quarter of the width looks stranded: at width 32, 7 columns are
        // charged and 8 are not.
        c += kShortLast;
      }
      // On a tie the earlier start stays, which means the longer last line.
      if (cost[i] + c < cost[j + 1]) {
        cost[j + 1] = cost[i] + c;
        from[j + 1] = i;
      }
    }
  }
  std::vector<std::string> lines;
  // Follows the stored starts from the end, so lines come out last first and are inserted at the
  // front.
  for (size_t end = n; end > 0; end = from[end]) {
    std::string line;
    for (size_t k = from[end]; k < end; ++k) {
      line += f[k].word;
      // Any run of spaces becomes one, matching the single column charged above, and the space
      // after the line's last fragment is dropped.
      if (k + 1 < end && !f[k].space.empty()) line += ' ';
    }
    lines.insert(lines.begin(), std::move(line));
  }
  return lines;
}

}  // namespace

// Wraps each paragraph separately and keeps blank ones, so "a\n\nb" gives three lines. The result
// has at least one line, even for an empty caption.
std::vector<std::string> fill_caption(std::string_view caption) {
  // Longer captions get wider lines, as the card sets three or more lines in a smaller font.
  // Lengths are in bytes here.
  size_t width = caption.size() >= 77 ? 38 : 32;
  // A character takes at least as many UTF-8 bytes as columns, so fewer bytes than the width means
  // the text fits on one line.
  if (caption.size() < width && caption.find('\n') == std::string_view::npos)
    return {std::string(trim_end(caption))};
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    size_t nl = caption.find('\n', pos);
    std::string_view para = caption.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    auto frags = fragments_of(para, width);
    if (frags.empty()) {
      lines.emplace_back();
    } else {
      for (auto& l : optimal_fit(frags, width)) lines.push_back(std::move(l));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

// --- card --------------------------------------------------------------------------------

namespace {

// Ring and avatar radius are shared by the drawing and by the covered radius given to encode_qr:
// (9 + 47.2) / 400 = 0.1405. Changing the drawn size elsewhere would make the alignment check
// wrong.
constexpr float kQrCardQrSize = 400, kQrCardRing = 9, kQrCardAvatarRadius = 47.2f;

// The media type of an avatar, from its first bytes; none for anything that is no image of
// these kinds, which is then not embedded.
std::optional<std::string_view> image_media_type(const std::vector<uint8_t>& b) {
  // The length is checked first, so a short buffer is simply no match.
  auto starts = [&](std::initializer_list<uint8_t> sig, size_t at = 0) {
    if (b.size() < at + sig.size()) return false;
    size_t i = at;
    for (uint8_t s : sig)
      if (b[i++] != s) return false;
    return true;
  };
  if (starts({0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts({'G', 'I', 'F', '8'})) return "image/gif";
  // RIFF is a container used by other formats as well, so the tag at offset 8, after the four size
  // bytes, has to match too.
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return "image/webp";
  return std::nullopt;
}

// The product's mark, about 34 units square: a speech bubble holding a closed envelope.
constexpr std::string_view kFooterLogo =
    "M6 0h22a6 6 0 0 1 6 6v16a6 6 0 0 1-6 6H14l-8 6v-6a6 6 0 0 1-6-6V6a6 6 0 0 1 6-6z"
    "M7 8v12h20V8zm2 2 8 6 8-6v2l-8 6-8-6z";

// Draws in painting order: background, code, caption, light disk, avatar, footer. Moving the disk
// ahead of the code would leave modules showing around the avatar. It expects the svg element to
// be open and closes it itself.
void render_body(SvgWriter& w, const QrSymbol& symbol, std::string_view caption,
                 std::string_view color, const std::optional<std::vector<uint8_t>>& avatar,
                 std::string_view letter) {
  const float width = 515, height = 630, frame = 2, qr_size = kQrCardQrSize, qr_raise = 40, caption_base = 515;
  const float ring = kQrCardRing, avatar_r = kQrCardAvatarRadius, letter_drop = 6.136f, letter_size = 61.36f;
  const float footer_w = 198, footer_h = 28, footer_drop = 35, line_height = 1.2f;
  const double corner = 40.0;

  w.open("rect")
      .attr_number("x", frame)
      .attr_number("y", frame)
      .attr_number("rx", corner)
      .attr("stroke", "#c6c6c6")
      .attr_number("stroke-width", frame)
      .attr_number("width", width - 2 * frame)
      .attr_number("height", height - 2 * frame)
      .attr("style", "fill:#f2f2f2")
      .end_empty();

  // Places the code at x = 57.5 and y = 75, so it ends at 475 and its centre is at (257.5, 275).
  float qr_x = (width - qr_size) * 0.5f;
  float qr_y = (height - qr_size) * 0.5f - qr_raise;
  // Each dark module is a unit square in module coordinates, all in a single path, and the scale
  // below stretches them to the drawn size: for 21 modules, 400 / 21 or about 19.05 units each.
  std::string d;
  d.reserve(static_cast<size_t>(symbol.size) * symbol.size * 8);
  for (int y = 0; y < symbol.size; ++y)
    for (int x = 0; x < symbol.size; ++x)
      if (symbol.dark(x, y)) d += "M" + std::to_string(x) + "," + std::to_string(y) + "h1v1h-1z";
  w.open("g").attr("transform", "translate(" + svg_number(qr_x) + "," + svg_number(qr_y) + ")").children();
  w.open("path")
      .attr("style", "fill:#000000")
      .attr("d", d)
      .attr("transform", "scale(" + svg_number(qr_size / static_cast<float>(symbol.size)) + ")")
      .end_empty();
  w.close("g");

  auto lines = fill_caption(caption);
  bool many = lines.size() >= 3;
  // Three or more lines use the small font and start 10 units higher, with baselines at 505, 527.8
  // and 550.6. The footer subtracts the same offset and so moves down by 10.
  float font = many ? 19.0f : 27.0f, offset = many ? -10.0f : 0.0f;
  for (size_t i = 0; i < lines.size(); ++i) {
    float y = ((font * line_height) * static_cast<float>(i)) + caption_base + offset;
    w.open("text")
        .attr_number("y", y)
        .attr_number("x", width * 0.5f)
        .attr("text-anchor", "middle")
        .attr("style", "font-family:sans-serif;font-weight:bold;font-size:" + svg_number(font) +
                           "px;fill:#000000;stroke:none")
        .children()
        .text(lines[i])
        .close("text");
  }

  float c = qr_size * 0.5f - avatar_r;
  float ax = (width - qr_size) * 0.5f + c;
  float ay = ((height - qr_size) * 0.5f - qr_raise) + c;
  float cx = ax + avatar_r, cy = ay + avatar_r;
  w.open("circle")
      .attr_number("cx", cx)
      .attr_number("cy", cy)
      .attr_number("r", ring + avatar_r)
      .attr("style", "fill:#f2f2f2")
      .end_empty();

  // A missing avatar and one of an unrecognised type both end in the letter on a coloured disk.
  auto media = avatar ? image_media_type(*avatar) : std::nullopt;
  if (avatar && media) {
    w.open("defs").children();
    w.open("clipPath").attr("id", "avatar-cut").children();
    w.open("circle").attr_number("cx", cx).attr_number("cy", cy).attr_number("r", avatar_r).end_empty();
    w.close("clipPath").close("defs");
    std::string bytes(avatar->begin(), avatar->end());
    // The image is stretched to the square around the avatar circle, whatever its proportions, and
    // the clip path defined just above rounds it. Embedding it as a data URI keeps the card free
    // of external files.
    w.open("image")
        .attr_number("x", ax)
        .attr_number("y", ay)
        .attr_number("width", avatar_r * 2)
        .attr_number("height", avatar_r * 2)
        .attr("preserveAspectRatio", "none")
        .attr("clip-path", "url(#avatar-cut)")
        .attr("xlink:href", "data:" + std::string(*media) + ";base64," + base64::encode(bytes))
        .end_empty();
  } else {
    w.open("circle")
        .attr_number("cx", cx)
        .attr_number("cy", cy)
        .attr_number("r", avatar_r)
        .attr("style", "fill:" + std::string(color))
        .end_empty();
    w.open("text")
        .attr_number("y", ay + avatar_r + letter_drop)
        .attr_number("x", ax + avatar_r)
        .attr("text-anchor", "middle")
        .attr("dominant-baseline", "central")
        .attr("alignment-baseline", "middle")
        .attr("style", "font-family:sans-serif;font-weight:400;font-size:" + svg_number(letter_size) +
                           "px;fill:#ffffff;")
        .children()
        .text(unicode::to_upper(letter))
        .close("text");
  }

  w.open("g")
      .attr("transform", "translate(" + svg_number((width - footer_w) * 0.5f) + "," +
                             svg_number(height - footer_h - footer_drop - offset) + ")")
      .children();
  // These pieces bypass escaping, so the host constant must contain no markup characters, and the
  // path attribute opened in one call is closed in a later one.
  w.raw(
      "<text xml:space=\"preserve\" "
      "style=\"font-weight:bold;font-size:24.4118px;line-height:1.25;font-family:sans-serif;"
      "fill:#aaaaaa;fill-opacity:1;stroke:none;stroke-width:0.915439\" x=\"42.325161\" "
      "y=\"23.32255\" id=\"text72398\">");
  w.raw(DOWNLOAD_HOST);
  w.raw(
      "</text><path id=\"path84310\" "
      "style=\"opacity:0.25;fill:#000000;fill-opacity:1;stroke:none;stroke-width:0.915439\" d=\"");
  w.raw(kFooterLogo);
  w.raw("\" />");
  w.close("g");
  w.close("svg");
}

}  // namespace

Result<std::string> generate_qr_svg(std::string_view caption, std::string_view qr_text,
                                    std::string_view color,
                                    const std::optional<std::vector<uint8_t>>& avatar,
                                    std::string_view avatar_letter) {
  // The light ring and the avatar cover the middle of the code.
  AV_TRY(QrSymbol symbol, encode_qr(qr_text, (kQrCardRing + kQrCardAvatarRadius) / kQrCardQrSize));
  SvgWriter w(28000);
  // The viewBox repeats the width and height used in render_body, and the two must change
  // together. The xlink namespace is needed by the avatar's xlink:href.
  w.open("svg")
      .attr("xmlns", "http://www.w3.org/2000/svg")
      .attr("viewBox", "0 0 " + svg_number(515.0f) + " " + svg_number(630.0f))
      .attr("xmlns:xlink", "http://www.w3.org/1999/xlink")
      .children();
  render_body(w, symbol, caption, color, avatar, avatar_letter);
  return std::move(w).take();
}

}  // namespace avelin
