#include "location/kml.hpp"

#include <cmath>
#include <pugixml.hpp>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace avelin {

namespace {

enum class KmlReadState : uint8_t {
  Outside,
  InPlacemark,
  InTimestamp,
  InWhen,
  InPoint,
  InCoordinates,
};

std::string norm_name(const char* name) {
  return unicode::to_lower(unicode::trim(text::repair_utf8(name)));
}

double number_or_zero(std::string_view s) { return text::parse_float(s).value_or(0.0); }

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "%Y-%m-%dT%H:%M:%SZ", UTC, the whole text.
std::optional<int64_t> parse_utc_time(std::string_view s) {
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t n) { return text::parse_int<unsigned>(s.substr(at, n)); };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
       se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60)
    return std::nullopt;
  return days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *se;
}

std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\n' && c != '\r' && c != '\t' && c != ' ') out.push_back(c);
  return out;
}

// Only positions a writer can mean: finite, on the globe, a non-negative accuracy.
bool plausible(const Location& l) {
  return std::isfinite(l.latitude) && std::isfinite(l.longitude) && std::isfinite(l.accuracy) &&
         std::fabs(l.latitude) <= 90 && std::fabs(l.longitude) <= 180 && l.accuracy >= 0;
}

struct Reader {
  std::string_view source;
  int64_t now;
  Kml kml;
  KmlReadState state = KmlReadState::Outside;
  Location cur;

  // `<name .../>`: the element has no children and its start tag closes itself.
  bool self_closing(const pugi::xml_node& n) const {
    auto off = n.offset_debug();
    if (off < 0 || static_cast<size_t>(off) >= source.size()) return false;
    char quote = 0;
    for (size_t i = static_cast<size_t>(off); i < source.size(); ++i) {
      char c = source[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i > 0 && source[i - 1] == '/';
      }
    }
    return false;
  }

  void start(const pugi::xml_node& n) {
    std::string name = norm_name(n.name());
    if (name == "document") {
      for (auto a : n.attributes())
        if (norm_name(a.name()) == "addr") {
          kml.addr = a.value();
          break;
        }
    } else if (name == "placemark") {
      // A placemark that ended incomplete lends nothing to the next one.
      state = KmlReadState::InPlacemark;
      cur = {};
    } else if (name == "timestamp" && state == KmlReadState::InPlacemark) {
      state = KmlReadState::InTimestamp;
    } else if (name == "when" && state == KmlReadState::InTimestamp) {
      state = KmlReadState::InWhen;
    } else if (name == "point" && state == KmlReadState::InPlacemark) {
      state = KmlReadState::InPoint;
    } else if (name == "coordinates" && state == KmlReadState::InPoint) {
      state = KmlReadState::InCoordinates;
      for (auto a : n.attributes())
        if (text::ascii_iequals(unicode::trim(text::repair_utf8(a.name())), "accuracy")) {
          cur.accuracy = number_or_zero(text::trim_ascii(a.value()));
          break;
        }
    }
  }

  void text_event(std::string_view raw) {
    if (state != KmlReadState::InWhen && state != KmlReadState::InCoordinates) return;
    std::string t = without_blanks(raw);
    if (state == KmlReadState::InWhen) {
      if (t.size() <= 18) return;
      auto ts = parse_utc_time(t);
      cur.timestamp = ts ? std::min(*ts, now) : now;
    } else {
      auto comma = t.find(',');
      if (comma == std::string::npos) return;
      cur.longitude = number_or_zero(std::string_view(t).substr(0, comma));
      cur.latitude = number_or_zero(std::string_view(t).substr(comma + 1));
    }
  }

  void end(const pugi::xml_node& n) {
    std::string name = norm_name(n.name());
    switch (state) {
      case KmlReadState::InPlacemark:
        if (name == "placemark") {
          if (cur.timestamp != 0 && cur.latitude != 0 && cur.longitude != 0) {
            if (plausible(cur)) kml.locations.push_back(cur);
            cur = {};
          }
          state = KmlReadState::Outside;
        }
        break;
      case KmlReadState::InTimestamp:
        if (name == "timestamp") state = KmlReadState::InPlacemark;
        break;
      case KmlReadState::InWhen:
        if (name == "when") state = KmlReadState::InTimestamp;
        break;
      case KmlReadState::InPoint:
        if (name == "point") state = KmlReadState::InPlacemark;
        break;
      case KmlReadState::InCoordinates:
        if (name == "coordinates") state = KmlReadState::InPoint;
        break;
      case KmlReadState::Outside:
        break;
    }
  }

  // Iterative, so that deep nesting cannot exhaust the stack.
  void walk(const pugi::xml_node& root) {
    std::vector<std::pair<pugi::xml_node, bool>> stack;  // node, children visited
    for (auto c = root.last_child(); c; c = c.previous_sibling())
      stack.emplace_back(c, false);
    while (!stack.empty()) {
      auto [n, visited] = stack.back();
      stack.pop_back();
      if (n.type() == pugi::node_pcdata) {
        text_event(unicode::trim(n.value()));
        continue;
      }
      if (n.type() != pugi::node_element) continue;
      if (visited) {
        end(n);
        continue;
      }
      if (!n.first_child() && self_closing(n)) continue;
      start(n);
      stack.emplace_back(n, true);
      for (auto c = n.last_child(); c; c = c.previous_sibling())
        stack.emplace_back(c, false);
    }
  }
};

}  // namespace

Result<Kml> parse_kml(std::span<const uint8_t> data, int64_t now) {
  if (data.size() > kMaxKmlBytes) return fail("kml-file is too large");
  std::string_view source(reinterpret_cast<const char*>(data.data()), data.size());
  pugi::xml_document doc;
  auto res = doc.load_buffer(data.data(), data.size(), pugi::parse_default & ~pugi::parse_eol,
                             pugi::encoding_utf8);
  if (!res) {
    Error e(res.description());
    e.context("location parsing error at position " + std::to_string(res.offset));
    return fail(std::move(e));
  }
  Reader r{source, now, {}, KmlReadState::Outside, {}};
  r.walk(doc);
  return std::move(r.kml);
}

}  // namespace avelin
