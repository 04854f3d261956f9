#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "base/text.hpp"
#include "mime/internal.hpp"

namespace avelin::mime {
namespace {

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && ws(s.back()))
    s.remove_suffix(1);
  return s;
}

Mailbox mailbox_of(InternetAddress* a) {
  Mailbox m;
  if (const char* n = internet_address_get_name(a)) m.name = detail::guess_to_utf8(n);
  if (const char* ad = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))) m.addr = ad;
  return m;
}

void flatten_into(InternetAddressList* list, std::vector<Mailbox>& out, int depth) {
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      out.push_back(mailbox_of(a));
    } else if (INTERNET_ADDRESS_IS_GROUP(a) && depth < 4) {
      flatten_into(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), out, depth + 1);
    }
  }
}

}  // namespace

std::string decode_header_text(std::string_view raw) {
  // Most values are short plain ASCII on one line: nothing to decode.
  bool simple = true;
  for (unsigned char c : raw)
    if (c >= 0x80 || c == '\r' || c == '\n' || c == '=') {
      simple = false;
      break;
    }
  if (simple) return std::string(trim_ws(raw));
  // The line breaks are taken out a run at a time, the runs between them found and copied
  // as blocks: a long folded value (an Autocrypt key) is mostly plain base64, whose bytes
  // one at a time cost more than the rest of reading the header. Trimmed first, the
  // unfolded text has nothing to trim, the breaks being white space too.
  raw = trim_ws(raw);
  std::string unfolded;
  unfolded.reserve(raw.size());
  const char* p = raw.data();
  const char* const end = p + raw.size();
  while (p < end) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* line_end = lf ? lf : end;
    while (p < line_end) {
      const auto* cr =
          static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(line_end - p)));
      const char* run_end = cr ? cr : line_end;
      unfolded.append(p, static_cast<size_t>(run_end - p));
      p = cr ? cr + 1 : line_end;
    }
    p = lf ? lf + 1 : end;
  }
  // Anything left to decode: a byte beyond ASCII or an encoded word.
  bool plain = unfolded.find("=?") == std::string::npos;
  size_t i = 0;
  for (; plain && i + 8 <= unfolded.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, unfolded.data() + i, 8);
    plain = (word & 0x8080808080808080u) == 0;
  }
  for (; plain && i < unfolded.size(); ++i) plain = static_cast<unsigned char>(unfolded[i]) < 0x80;
  if (plain) return unfolded;
  std::string out = detail::decode_words(unfolded);
  return std::string(trim_ws(out));
}

std::string decode_header_text_whole(std::string_view raw) {
  std::string unfolded = detail::unfold(raw);
  std::string_view t = trim_ws(unfolded);
  if (t.find("=?") == std::string_view::npos) return decode_header_text(t);
  return detail::decode_words(t);
}

std::string Header::value() const {
  return decode_header_text(raw_value);
}

const Header* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (text::ascii_iequals(h.name, name)) return &h;
  return nullptr;
}

const Header* find_last_header(const std::vector<Header>& headers, std::string_view name) {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (text::ascii_iequals(it->name, name)) return &*it;
  return nullptr;
}

namespace {

// A dot-separated run of letters, digits and `extra`, neither starting nor ending with a dot
// nor holding two in a row.
bool dotted(std::string_view s, std::string_view extra) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || extra.find(c) != std::string_view::npos;
    if (!ok || (c == '.' && prev == '.')) return false;
    prev = c;
  }
  return true;
}

bool plain_addr(std::string_view a) {
  size_t at = a.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view domain = a.substr(at + 1);
  if (domain.empty() || domain.front() == '-' || domain.back() == '-' ||
      domain.find(".-") != domain.npos || domain.find("-.") != domain.npos)
    return false;
  return dotted(a.substr(0, at), "_+-") && dotted(domain, "-");
}

// Words of letters and digits, one space apart.
bool plain_name(std::string_view n) {
  if (n.empty() || n.front() == ' ' || n.back() == ' ' || n.find("  ") != n.npos) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '))
      return false;
  return true;
}

// The plain lists that nearly all mail carries ("Bob <bob@example.net>, carol@example.net"),
// read directly: GMime's reading makes objects of every address. Anything else (quotes,
// comments, groups, encoded words, other characters) is none here and left to GMime, which
// reads these lists alike (the tests compare the two).
std::optional<std::vector<AddressEntry>> plain_address_list(std::string_view t) {
  std::vector<AddressEntry> out;
  size_t pos = 0;
  while (pos <= t.size()) {
    size_t comma = t.find(',', pos);
    std::string_view item = trim_ws(t.substr(pos, comma == t.npos ? t.npos : comma - pos));
    AddressEntry e;
    if (!item.empty() && item.back() == '>') {
      size_t open = item.find('<');
      if (open == std::string_view::npos) return std::nullopt;
      std::string_view name = item.substr(0, open);
      if (!name.empty()) {
        if (name.back() != ' ') return std::nullopt;
        name.remove_suffix(1);
        if (!plain_name(name)) return std::nullopt;
      }
      e.name = std::string(name);
      e.addr = std::string(item.substr(open + 1, item.size() - open - 2));
    } else {
      e.addr = std::string(item);
    }
    if (!plain_addr(e.addr)) return std::nullopt;
    out.push_back(std::move(e));
    if (comma == t.npos) break;
    pos = comma + 1;
  }
  return out;
}

}  // namespace

Result<std::vector<AddressEntry>> parse_address_list(std::string_view raw) {
  std::string unfolded = detail::unfold(raw);
  std::string_view t = trim_ws(unfolded);
  if (t.empty()) return std::vector<AddressEntry>{};
  if (auto plain = plain_address_list(t)) return std::move(*plain);
  std::string input = detail::merge_words(t);
  InternetAddressList* list = internet_address_list_parse(detail::gmime(), input.c_str());
  if (!list) return fail("invalid address list " + text::quoted(t));
  std::vector<AddressEntry> out;
  int n = internet_address_list_length(list);
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    AddressEntry e;
    if (INTERNET_ADDRESS_IS_GROUP(a)) {
      e.is_group = true;
      if (const char* nm = internet_address_get_name(a)) e.name = detail::guess_to_utf8(nm);
      flatten_into(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)), e.members, 1);
    } else if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      Mailbox m = mailbox_of(a);
      e.name = std::move(m.name);
      e.addr = std::move(m.addr);
    } else {
      continue;
    }
    out.push_back(std::move(e));
  }
  g_object_unref(list);
  if (out.empty()) return fail("invalid address list " + text::quoted(t));
  return out;
}

std::vector<Mailbox> flatten(const std::vector<AddressEntry>& entries) {
  std::vector<Mailbox> out;
  for (const auto& e : entries) {
    if (e.is_group)
      out.insert(out.end(), e.members.begin(), e.members.end());
    else
      out.push_back(Mailbox{e.name, e.addr});
  }
  return out;
}

std::vector<Mailbox> header_addresses(const std::vector<Header>& headers, std::string_view name) {
  const Header* h = find_last_header(headers, name);
  if (!h) return {};
  auto list = parse_address_list(h->raw_value);
  if (!list) return {};
  return flatten(*list);
}

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The strict form that nearly all mail carries ("Tue, 14 Nov 2023 22:13:20 +0000", RFC
// 5322 without obsolete parts), read directly: GMime's reading builds a time zone on every
// call. Anything else, or a field out of range, is none here and left to GMime, which reads
// this form to the same second (the tests compare the two).
std::optional<int64_t> strict_date(std::string_view t) {
  size_t i = 0;
  auto number = [&](size_t min, size_t max, int& out) {
    const size_t start = i;
    int v = 0;
    while (i < t.size() && i - start < max && t[i] >= '0' && t[i] <= '9')
      v = v * 10 + (t[i++] - '0');
    out = v;
    return i - start >= min;
  };
  auto take = [&](char c) {
    if (i >= t.size() || t[i] != c) return false;
    ++i;
    return true;
  };
  static constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (t.size() >= 5 && t[3] == ',') {
    if (std::find(std::begin(kDays), std::end(kDays), t.substr(0, 3)) == std::end(kDays))
      return std::nullopt;
    i = 4;
    if (!take(' ')) return std::nullopt;
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
  if (!number(1, 2, day) || !take(' ') || t.size() - i < 4) return std::nullopt;
  auto month = std::find(std::begin(kMonths), std::end(kMonths), t.substr(i, 3));
  if (month == std::end(kMonths)) return std::nullopt;
  i += 3;
  if (!take(' ') || !number(4, 4, year) || !take(' ') || !number(2, 2, hour) || !take(':') ||
      !number(2, 2, minute) || !take(':') || !number(2, 2, second) || !take(' '))
    return std::nullopt;
  if (i >= t.size() || (t[i] != '+' && t[i] != '-')) return std::nullopt;
  const int sign = t[i++] == '-' ? -1 : 1;
  if (!number(4, 4, zone) || i != t.size()) return std::nullopt;
  const auto m = static_cast<unsigned>(month - std::begin(kMonths)) + 1;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int month_days = kMonthDays[m - 1] + (m == 2 && leap ? 1 : 0);
  if (year < 1970 || day < 1 || day > month_days || hour > 23 || minute > 59 || second > 59 ||
      zone / 100 > 14 || zone % 100 > 59)
    return std::nullopt;
  const int64_t offset = sign * ((zone / 100) * 3600 + (zone % 100) * 60);
  return days_from_civil(year, m, static_cast<unsigned>(day)) * 86400 + hour * 3600 +
         minute * 60 + second - offset;
}

}  // namespace

std::optional<int64_t> parse_date(std::string_view text) {
  std::string unfolded = detail::unfold(text);
  std::string_view t = trim_ws(unfolded);
  if (t.empty() || t.size() > 200) return std::nullopt;
  if (auto d = strict_date(t)) return d;
  detail::gmime();
  std::string input(t);
  GDateTime* dt = g_mime_utils_header_decode_date(input.c_str());
  if (!dt) return std::nullopt;
  int64_t unix = g_date_time_to_unix(dt);
  g_date_time_unref(dt);
  return unix;
}

std::optional<int64_t> find_date(std::string_view value) {
  // RFC 5321 puts the date after the last ';' of a Received value.
  size_t semi = value.rfind(';');
  if (semi != std::string_view::npos)
    if (auto d = parse_date(value.substr(semi + 1))) return d;
  return parse_date(value);
}

Result<HeaderBlock> parse_header_block(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.max_bytes) return fail(ParseError::TooLarge, "header block too large");
  HeaderBlock block;
  size_t pos = 0;
  const size_t n = bytes.size();
  while (pos < n) {
    size_t eol = bytes.find('\n', pos);
    size_t next = eol == std::string_view::npos ? n : eol + 1;
    std::string_view line = bytes.substr(pos, next - pos);
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
      content.remove_suffix(1);
    if (content.empty()) {
      block.end = next;
      return block;
    }
    if ((content.front() == ' ' || content.front() == '\t') && !block.headers.empty()) {
      // A continuation line: part of the previous value, folding kept.
      auto& v = block.headers.back().raw_value;
      v += "\r\n";
      v += content;
    } else {
      size_t colon = content.find(':');
      if (colon != std::string_view::npos) {
        Header h;
        h.name = std::string(trim_ws(content.substr(0, colon)));
        std::string_view v = content.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
          v.remove_prefix(1);
        h.raw_value = std::string(v);
        block.headers.push_back(std::move(h));
      }
      // A line without a colon carries no field; it is skipped.
    }
    pos = next;
  }
  block.end = n;
  return block;
}

}  // namespace avelin::mime
