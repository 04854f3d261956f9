/*
 * Reads contacts from vCard text and writes them as version 4.0 cards. Reading unfolds the text,
 * cuts it into lines, and collects the first usable value of each known property between BEGIN and
 * END; unescaping and the name and address split follow. Writing is the reverse, with escaping
 * that keeps each value on one line. Revisions go through a small date parser that yields Unix
 * seconds, taking a time without an offset as local time.
 */
#include "contact-tools/vcard.hpp"

#include <cstdio>
#include <ctime>

#include "base/civil_date.hpp"
#include "base/text.hpp"
#include "contact-tools/address.hpp"

namespace avelin::contact_tools {
namespace {

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// Joins folded lines: a line break followed by one space or tab disappears with it.
std::string unfold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // i += 2 lands on the blank and the loop's own step passes it. Just one blank goes, so a
    // second one is kept as text. The size test keeps s[i + 2] in range.
    if (s[i] == '\r' && i + 2 < s.size() && s[i + 1] == '\n' && (s[i + 2] == ' ' || s[i + 2] == '\t')) {
      i += 2;
      continue;
    }
    if (s[i] == '\n' && i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t')) {
      i += 1;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Both views point into the unfolded text and are valid only as long as it is.
struct Property {
  std::string_view params;  // after one ';' and one "PREF=1" were removed
  std::string_view value;
};

// Splits a line at its first ':', so later colons, as in "data:", stay in the value.
// "EMAIL;TYPE=INTERNET:a@b" gives the parameters "TYPE=INTERNET" and the value "a@b". The name
// must be followed by ':' or by punctuation, which keeps "EMAILS:x" from passing as EMAIL.
std::optional<Property> property(std::string_view line, std::string_view name) {
  if (!istarts_with(line, name)) return std::nullopt;
  std::string_view rest = line.substr(name.size());
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view params = rest.substr(0, colon);
  if (!params.empty()) {
    // ASCII punctuation other than '_' (not std::ispunct: the process locale is not ours).
    char c = params[0];
    bool punct = (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
                 (c >= '{' && c <= '~');
    if (!punct || c == '_') return std::nullopt;
  }
  if (!params.empty() && params[0] == ';') params.remove_prefix(1);
  // Only a PREF=1 in first place goes, and a ';' behind it stays, so ";TYPE=PGP;ENCODING=b" then
  // equals none of the forms in key_value.
  if (istarts_with(params, "PREF=1")) params.remove_prefix(6);
  return Property{params, rest.substr(colon + 1)};
}

// Text values as RFC 6350 section 3.4 escapes them.
std::string unescape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // An unknown escape keeps its backslash, so "\x" stays as it is, and so does a lone backslash
    // at the end.
    if (v[i] == '\\' && i + 1 < v.size()) {
      char n = v[i + 1];
      if (n == ',' || n == ';' || n == '\\') {
        out += n;
        ++i;
        continue;
      }
      if (n == 'n' || n == 'N') {
        out += '\n';
        ++i;
        continue;
      }
    }
    out += v[i];
  }
  return out;
}

// Turns each CRLF, CR or LF into the two characters "\n", so text that contains "END:VCARD" on a
// line of its own cannot end the card.
std::string escape(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\r':
        // Skips the LF of a CRLF pair, which would otherwise be written as two breaks.
        if (i + 1 < v.size() && v[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// Base64 never holds line breaks; one in a key or photo text would end the line.
std::string without_line_breaks(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Matches either prefix without regard to ASCII case and returns the rest untouched; none means
// that the value has neither.
std::optional<std::string> after_prefix(std::string_view value, std::string_view a, std::string_view b) {
  if (istarts_with(value, a)) return std::string(value.substr(a.size()));
  if (istarts_with(value, b)) return std::string(value.substr(b.size()));
  return std::nullopt;
}

std::optional<std::string> key_value(const Property& p) {
  if (text::ascii_iequals(p.params, "PGP;ENCODING=BASE64") ||
      text::ascii_iequals(p.params, "TYPE=PGP;ENCODING=b"))
    return std::string(p.value);
  // The value is not unescaped here, so the comma must be accepted both with its backslash, as
  // write_vcard writes it, and without.
  return after_prefix(p.value, "data:application/pgp-keys;base64\\,", "data:application/pgp-keys;base64,");
}

// Parameters are compared as whole strings, so each accepted order is listed. The data itself is
// not checked. A PNG data URL fits neither way and gives none.
std::optional<std::string> photo_value(const Property& p) {
  for (std::string_view form : {"JPEG;ENCODING=BASE64", "ENCODING=BASE64;JPEG", "TYPE=JPEG;ENCODING=b",
                                "ENCODING=b;TYPE=JPEG", "ENCODING=BASE64;TYPE=JPEG",
                                "TYPE=JPEG;ENCODING=BASE64"})
    if (text::ascii_iequals(p.params, form)) return std::string(p.value);
  return after_prefix(p.value, "data:image/jpeg;base64\\,", "data:image/jpeg;base64,");
}

using civil::civil_from_days;
using civil::days_from_civil;

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

struct DateTime {
  int year;
  unsigned month, day, hour, minute, second;
};

struct Cursor {
  std::string_view s;
  size_t i = 0;
  // Reads exactly n digits. On failure i stays put, which read_date_time uses to choose its
  // message, though out may already be changed.
  bool digits(size_t n, unsigned& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + unsigned(c - '0');
    }
    i += n;
    return true;
  }
  bool lit(char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  bool done() const { return i == s.size(); }
};

Result<DateTime> read_date_time(Cursor& c) {
  unsigned y, mo, d, h, mi, se;
  // "202401" stops at the end of the text and is premature, while "2024013" stops before the lone
  // 3 and counts as invalid characters.
  if (!c.digits(4, y) || !c.digits(2, mo) || !c.digits(2, d) || !c.lit('T') || !c.digits(2, h) ||
      !c.digits(2, mi) || !c.digits(2, se))
    return fail(c.i >= c.s.size() ? "premature end of input" : "input contains invalid characters");
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first, so it is a valid index into kDays. The bracket adds one day for
  // February in a leap year.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap(y)) || h > 23 || mi > 59 ||
      se > 59)
    return fail("input is out of range");
  return DateTime{int(y), mo, d, h, mi, se};
}

int64_t utc_seconds(const DateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The offset in seconds east of UTC, or none when the rest is not an offset.
std::optional<int64_t> read_offset(Cursor& c) {
  if (c.lit('Z') || c.lit('z')) return 0;
  int sign;
  if (c.lit('+'))
    sign = 1;
  else if (c.lit('-'))
    sign = -1;
  else if (c.s.substr(c.i).starts_with("\u2212")) {
    // U+2212 takes three bytes in UTF-8.
    c.i += 3;
    sign = -1;
  } else
    return std::nullopt;
  unsigned hh, mm = 0;
  if (!c.digits(2, hh)) return std::nullopt;
  // Minutes and their colon are optional: "+01", "+0100" and "+01:00" all give 3600.
  if (!c.done()) {
    c.lit(':');
    if (!c.digits(2, mm)) return std::nullopt;
  }
  if (mm > 59) return std::nullopt;
  return sign * int64_t(hh * 3600 + mm * 60);
}

// Asks mktime once for winter and once for summer time, and accepts only an answer that converts
// back to the same clock time and flag. In a skipped hour neither does; in a repeated hour both
// do, with different results. Both cases are errors.
Result<int64_t> local_seconds(const DateTime& t) {
  std::optional<int64_t> found;
  for (int dst : {0, 1}) {
    // Built anew on each pass because mktime rewrites the struct it is given.
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = int(t.month) - 1;
    tm.tm_mday = int(t.day);
    tm.tm_hour = int(t.hour);
    tm.tm_min = int(t.minute);
    tm.tm_sec = int(t.second);
    tm.tm_isdst = dst;
    std::time_t v = std::mktime(&tm);
    if (v == std::time_t(-1)) continue;
    std::tm back{};
    if (!localtime_r(&v, &back)) continue;
    if (back.tm_year != t.year - 1900 || back.tm_mon != int(t.month) - 1 || back.tm_mday != int(t.day) ||
        back.tm_hour != int(t.hour) || back.tm_min != int(t.minute) || back.tm_sec != int(t.second) ||
        back.tm_isdst != dst)
      continue;
    if (found && *found != int64_t(v))
      return fail("Could not apply local timezone to parsed date and time");
    found = int64_t(v);
  }
  if (!found) return fail("Could not apply local timezone to parsed date and time");
  return *found;
}

std::optional<std::string> rev_text(int64_t t) {
  // Rounds down for times before 1970, too: t = -1 gives day -1 and second 86399, that is 23:59:59
  // on 31 December 1969.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  int64_t y;
  unsigned m, d;
  // Stops far-off values before the calendar conversion; the year test after it keeps the year at
  // the four digits that read_date_time expects.
  if (days > 100'000'000 || days < -100'000'000) return std::nullopt;
  civil_from_days(days, y, m, d);
  if (y < 0 || y > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", int(y), m, d, int(secs / 3600),
                int(secs / 60 % 60), int(secs % 60));
  return std::string(buf);
}

}  // namespace

Result<int64_t> parse_vcard_timestamp(std::string_view value) {
  Cursor c{value};
  AV_TRY(auto t, read_date_time(c));
  // Nothing after the seconds means local time; otherwise an offset must follow and use up the
  // rest.
  if (c.done()) return local_seconds(t);
  Cursor rest = c;
  auto off = read_offset(rest);
  if (!off) return fail("input contains invalid characters");
  if (!rest.done()) return fail("trailing input");
  // The offset counts east as positive, so subtracting it leads to UTC.
  return utc_seconds(t) - *off;
}

std::vector<VcardContact> parse_vcard(std::string_view input) {
  // A byte-order mark in front of the first card is what many exports write; it must not
  // cost the first contact.
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  // Has to come before the split, since a folded key spans several lines. The lines below are
  // views into this string.
  const std::string unfolded = unfold(input);
  std::vector<std::string_view> lines;
  {
    std::string_view s = unfolded;
    size_t pos = 0;
    // With <= the text after the last line feed counts as a line, so a final END:VCARD without a
    // line break is found.
    while (pos <= s.size()) {
      size_t end = s.find('\n', pos);
      if (end == std::string_view::npos) end = s.size();
      std::string_view line = s.substr(pos, end - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      pos = end + 1;
    }
  }

  std::vector<VcardContact> out;
  size_t i = 0;
  while (i < lines.size()) {
    while (i < lines.size() && !text::ascii_iequals(lines[i], "BEGIN:VCARD")) ++i;
    if (i == lines.size()) break;
    ++i;
    // The first value of each wins, even an empty one, because later ones are taken only while the
    // optional is unset.
    std::optional<std::string> email, name, key, photo, note, rev;
    bool finished = false;
    for (; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      // Drops the group name that some exports put before a property. Other groups, such as
      // "item2.", match no property and are skipped.
      if (istarts_with(line, "item1.")) line.remove_prefix(6);
      if (auto p = property(line, "email")) {
        if (!email) email = unescape(p->value);
      } else if (auto p = property(line, "fn")) {
        if (!name) name = unescape(p->value);
      } else if (auto p = property(line, "key"); p && key_value(*p)) {
        // A KEY in an unknown form fails the condition above and does not use up the slot, so a
        // later one can fill it. PHOTO works the same way.
        if (!key) key = key_value(*p);
      } else if (auto p = property(line, "photo"); p && photo_value(*p)) {
        if (!photo) photo = photo_value(*p);
      } else if (auto p = property(line, "note")) {
        if (!note) note = unescape(p->value);
      } else if (auto p = property(line, "rev")) {
        if (!rev) rev = unescape(p->value);
      } else if (text::ascii_iequals(line, "END:VCARD")) {
        finished = true;
        ++i;
        break;
      }
    }
    // The input ended inside a card: that card is dropped and the earlier ones are returned.
    if (!finished) break;
    VcardContact c;
    std::tie(c.display_name, c.addr) = parse_name_and_addr(name.value_or(""), email.value_or(""));
    c.key = std::move(key);
    c.profile_image = std::move(photo);
    c.biography = std::move(note);
    if (rev) c.timestamp = parse_vcard_timestamp(*rev);
    out.push_back(std::move(c));
  }
  return out;
}

std::string write_vcard(const std::vector<VcardContact>& contacts) {
  std::string out;
  for (const auto& c : contacts) {
    out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    out += "EMAIL:" + escape(c.addr) + "\r\n";
    out += "FN:" + escape(c.get_display_name()) + "\r\n";
    if (c.key) out += "KEY:data:application/pgp-keys;base64\\," + without_line_breaks(*c.key) + "\r\n";
    if (c.profile_image)
      out += "PHOTO:data:image/jpeg;base64\\," + without_line_breaks(*c.profile_image) + "\r\n";
    if (c.biography) out += "NOTE:" + escape(*c.biography) + "\r\n";
    // A timestamp that holds an error, or one that rev_text cannot express, leaves the card
    // without REV.
    if (c.timestamp)
      if (auto rev = rev_text(*c.timestamp)) out += "REV:" + *rev + "\r\n";
    out += "END:VCARD\r\n";
  }
  // Removes the CRLF after the last card; the one between cards stays. The loop stops at the
  // latest at the "D" of END:VCARD, and no contacts give an empty string.
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '\t'))
    out.pop_back();
  return out;
}

}  // namespace avelin::contact_tools
