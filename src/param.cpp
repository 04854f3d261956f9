/*
 * Parses parameter text into a map, writes it back and reads typed values from it. A missing key
 * travels as nullopt from get through get_int, until get_cmd turns it into 0.
 */
#include "param.hpp"

#include "base/text.hpp"

namespace avelin {

Result<Params> Params::from_str(std::string_view text) {
  Params p;
  size_t pos = 0;
  // The bound includes the end of the text: for "a=1\n" the last pass starts at 4, finds an empty
  // line and skips it.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      if (line.size() < 2 || line[1] != '=')
        return fail("Invalid parameter line " + text::quoted(line));
      // A repeated key keeps its last value, "a=" stores an empty string, and later '=' signs
      // belong to the value.
      p.entries_[line[0]] = std::string(line.substr(2));
    }
    pos = end + 1;
  }
  return p;
}

std::optional<std::string> Params::get(char key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<int32_t> Params::get_int(char key) const {
  auto v = get(key);
  if (!v) return std::nullopt;
  return text::parse_int<int32_t>(*v);
}

int32_t Params::get_cmd() const {
  auto v = get_int('S').value_or(0);
  if ((v >= 2 && v <= 15) || v == 20 || v == 30 || v == 32 || v == 40 || v == 50 || v == 66 ||
      v == 67)
    return v;
  return 0;
}

Params& Params::set(char key, std::string value) {
  entries_[key] = std::move(value);
  return *this;
}

std::string Params::to_string() const {
  std::string out;
  // The map is sorted by key, so the text does not depend on the order of the set calls.
  for (const auto& [k, v] : entries_) {
    if (!out.empty()) out += '\n';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

}  // namespace avelin
