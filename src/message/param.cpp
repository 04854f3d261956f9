/*
 * Turns the line-based text form into a vector of entries sorted by key and back again, and
 * converts single values to and from numbers. Every value enters through set_string, which drops
 * invalid keys and keeps the order, so parsing, the typed setters and steal share the same rules.
 * Values are kept as text and parsed anew on each typed read, which is why a malformed number
 * shows up in the getter and not in from_str. Lookups go through find, a linear scan.
 */
#include "message/param.hpp"

#include <charconv>
#include <cmath>

#include "base/text.hpp"

namespace avelin {

// A bare cast would let any number through, so each command of the enum needs its case here. A
// number in a gap, such as 16, gives nothing.
std::optional<SystemMessage> system_message_from_int(int64_t v) {
  switch (v) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 20:
    case 30:
    case 32:
    case 40:
    case 50:
    case 66:
    case 67:
      return static_cast<SystemMessage>(v);
    default:
      return std::nullopt;
  }
}

bool Params::is_key(char c) {
  return (c >= '0' && c <= '5') || c == '7' || (c >= 'A' && c <= 'Y') || (c >= 'a' && c <= 'y');
}

// The pointer leads into entries_ and is good only until the map is next changed.
const std::string* Params::find(char key) const {
  for (const auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

std::string* Params::find(char key) {
  for (auto& [k, v] : entries_)
    if (k == key) return &v;
  return nullptr;
}

Result<Params> Params::from_str(std::string_view text) {
  Params p;
  // Lines are split lazily so that a continuation can look at the following line.
  size_t pos = 0;
  bool more = true;
  // Returns the next line without its line feed. It clears more once it has taken the text after
  // the last line feed, so the empty text still yields one empty line.
  auto next_line = [&]() -> std::string_view {
    size_t end = text.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(pos);
      more = false;
      pos = text.size();
    } else {
      line = text.substr(pos, end - pos);
      pos = end + 1;
    }
    return line;
  };
  while (more) {
    std::string_view line = next_line();
    // Only the first "=" separates, so "a=b=c" gives the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("Not a key-value pair: " + text::quoted(line));
    std::string_view key_part = line.substr(0, eq);
    std::string value(line.substr(eq + 1));
    // A doubled line feed in the value shows as an empty line: join it with the line after.
    while (more) {
      size_t save = pos;
      size_t end = text.find('\n', pos);
      std::string_view peek =
          end == std::string_view::npos ? text.substr(pos) : text.substr(pos, end - pos);
      // A line with content starts the next entry and is left for the outer loop. In
      // "a=x\n\n\nb=1" the first empty line adds a line feed, the second is joined as empty text,
      // and "b=1" ends the value at "x\n".
      if (!peek.empty()) {
        pos = save;
        break;
      }
      next_line();  // the empty line
      value += '\n';
      // The joined line belongs to the value even if it looks like an entry: "q=x\n\na=1" is one
      // entry with the value "x\na=1".
      if (more) value += next_line();
    }
    // Only the first character of the key part counts. Unknown keys are dropped this late so that
    // the continuation lines of their values have been consumed too.
    if (!key_part.empty() && is_key(key_part[0])) p.set_string(key_part[0], std::move(value));
  }
  return p;
}

// The zero character is no valid key, so nothing is left out.
std::string Params::to_string() const { return to_string_without('\0'); }

std::string Params::to_string_without(char key) const {
  std::string out;
  for (const auto& [k, v] : entries_) {
    if (k == key) continue;
    // Each entry adds at least its key and "=", so out is empty only before the first one.
    if (!out.empty()) out += '\n';
    out += k;
    out += '=';
    for (char c : v) {
      if (c == '\n') out += '\n';
      out += c;
    }
  }
  return out;
}

// The view points into the map, so changing or destroying the map can invalidate it. Use get for a
// copy that lasts.
std::optional<std::string_view> Params::get_view(char key) const {
  auto s = find(key);
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

std::optional<std::string> Params::get(char key) const {
  auto v = get_view(key);
  if (!v) return std::nullopt;
  return std::string(*v);
}

// Text that does not parse or does not fit gives nothing, just like a missing key.
std::optional<int32_t> Params::get_int(char key) const {
  auto v = get_view(key);
  if (!v) return std::nullopt;
  return text::parse_int<int32_t>(*v);
}

std::optional<int64_t> Params::get_i64(char key) const {
  auto v = get_view(key);
  if (!v) return std::nullopt;
  return text::parse_int<int64_t>(*v);
}

std::optional<double> Params::get_float(char key) const {
  auto v = get_view(key);
  if (!v || v->empty()) return std::nullopt;
  std::string_view body = *v;
  bool neg = false;
  // std::from_chars does not accept a leading plus, so the sign is taken off here and applied at
  // the end.
  if (body.front() == '+' || body.front() == '-') {
    neg = body.front() == '-';
    body.remove_prefix(1);
  }
  // Without this check "+-1" would pass, since std::from_chars takes a minus itself.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  double value = 0;
  auto r =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    return std::nullopt;
  }
  // The whole text must be used up, so "1.5x" is refused.
  if (r.ec != std::errc{} || r.ptr != body.data() + body.size()) return std::nullopt;
  return neg ? -value : value;
}

std::optional<bool> Params::get_bool(char key) const {
  auto v = get_int(key);
  if (!v) return std::nullopt;
  return *v != 0;
}

SystemMessage Params::get_cmd() const {
  auto v = get_int(Param::Cmd);
  if (!v) return SystemMessage::Unknown;
  return system_message_from_int(*v).value_or(SystemMessage::Unknown);
}

Params& Params::set(char key, std::string_view value) {
  return set_string(key, std::string(value));
}

Params& Params::set_string(char key, std::string value) {
  if (!is_key(key)) return *this;
  auto it = entries_.begin();
  // Stops at the first key not below the new one, which is either the entry to replace or the
  // place to insert: with "a" and "c" stored, "b" goes before "c".
  while (it != entries_.end() && it->first < key)
    ++it;
  if (it != entries_.end() && it->first == key)
    it->second = std::move(value);
  else
    entries_.insert(it, {key, std::move(value)});
  return *this;
}

Params& Params::set_int(char key, int32_t value) {
  return set_string(key, text::int_text(value));
}

Params& Params::set_i64(char key, int64_t value) {
  return set_string(key, text::int_text(value));
}

Params& Params::set_float(char key, double value) {
  if (std::isnan(value)) return set_string(key, "NaN");
  if (std::isinf(value)) return set_string(key, value < 0 ? "-inf" : "inf");
  // Fixed notation, shortest digits that read back to the same value.
  char buf[400];
  // Fixed notation can need 309 digits before the point for huge values and more than 320 after it
  // for tiny ones, hence the large buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return set_string(key, std::string(buf, r.ptr));
}

Params& Params::set_cmd(SystemMessage cmd) {
  return set_int(Param::Cmd, static_cast<int32_t>(static_cast<uint32_t>(cmd)));
}

Params& Params::set_or_remove(char key, std::optional<std::string_view> value) {
  if (value) return set(key, *value);
  return remove(key);
}

Params& Params::set_optional(char key, std::optional<std::string> value) {
  if (value) return set_string(key, std::move(*value));
  return remove(key);
}

Params& Params::remove(char key) {
  std::erase_if(entries_, [key](const auto& e) { return e.first == key; });
  return *this;
}

Params& Params::steal(Params& other, char key) {
  if (auto s = other.find(key)) {
    set_string(key, std::move(*s));
    // The value has been moved out, so the entry must go too, or other would keep the key with an
    // unspecified value.
    other.remove(key);
  }
  return *this;
}

}  // namespace avelin
