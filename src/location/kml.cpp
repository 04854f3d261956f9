/*
 * Writes location points as KML and reads them back. The writers join string pieces, with times in
 * UTC and the longitude ahead of the latitude. The parser loads the bytes into a pugixml tree and
 * replays it in document order as start, text and end events, from which a small state machine
 * collects one location per placemark. Broken markup fails the whole parse, while an incomplete or
 * implausible placemark is merely left out.
 */
#include "location/kml.hpp"

#include <charconv>
#include <cmath>
#include <pugixml.hpp>

#include "base/civil_date.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// The way down to a value: a placemark, then either timestamp and when, or point and coordinates.
// Apart from a placemark, which starts afresh in any state, an element away from its expected
// parent does not move the state, so its text is ignored.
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

// A coordinate that cannot be read becomes 0, which the end of the placemark treats as missing.
double number_or_zero(std::string_view s) { return text::parse_float(s).value_or(0.0); }

using civil::days_from_civil;

// "%Y-%m-%dT%H:%M:%SZ", UTC, the whole text.
std::optional<int64_t> parse_utc_time(std::string_view s) {
  // Checked first, so that each substr below stays within the text.
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || s[19] != 'Z')
    return std::nullopt;
  auto num = [&](size_t at, size_t n) { return text::parse_int<unsigned>(s.substr(at, n)); };
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
       se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60)
    return std::nullopt;
  // For 1970-01-02T00:01:05Z this is 1 * 86400 + 0 * 3600 + 1 * 60 + 5 = 86465.
  return days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *se;
}

// Blanks inside the text go too, so a coordinate pair broken over two lines still parses.
std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\n' && c != '\r' && c != '\t' && c != ' ') out.push_back(c);
  return out;
}

bool plausible(const Location& l) {
  return location_is_plausible(l.latitude, l.longitude, l.accuracy);
}

const char kKmlHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n";
const char kKmlTail[] = "</Document>\n</kml>";

// Goes through the input once, character by character, so the ampersand of an entity just written
// is not escaped again.
std::string xml_attr_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// `source` must be the same bytes the tree was parsed from, because node offsets are used as
// indexes into it. `cur` collects the values of the open placemark between events.
struct Reader {
  std::string_view source;
  int64_t now;
  Kml kml;
  KmlReadState state = KmlReadState::Outside;
  Location cur;

  // `<name .../>`: the element has no children and its start tag closes itself.
  bool self_closing(const pugi::xml_node& n) const {
    // Negative when pugixml has no offset for the node; the element then counts as not
    // self-closed.
    auto off = n.offset_debug();
    if (off < 0 || static_cast<size_t>(off) >= source.size()) return false;
    char quote = 0;
    // Looks for the '>' that ends the start tag. One inside a quoted attribute value is passed
    // over, since XML allows it there.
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
          kml.addr = text::repair_utf8(a.value());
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
      // Text of up to 18 characters leaves the timestamp as it was. Longer text that does not
      // parse counts as `now`, and a time in the future is cut back: with now = 1000, a parsed
      // 1500 becomes 1000.
      if (t.size() <= 18) return;
      auto ts = parse_utc_time(t);
      cur.timestamp = ts ? std::min(*ts, now) : now;
    } else {
      // The longitude comes first: "7.5,47.2" gives longitude 7.5 and latitude 47.2. Without a
      // comma neither value changes.
      auto comma = t.find(',');
      if (comma == std::string::npos) return;
      cur.longitude = number_or_zero(std::string_view(t).substr(0, comma));
      cur.latitude = number_or_zero(std::string_view(t).substr(comma + 1));
    }
  }

  void end(const pugi::xml_node& n) {
    std::string name = norm_name(n.name());
    // Only the end of the element that set the current state leads one level up, so unknown
    // elements nested in between have no effect.
    switch (state) {
      case KmlReadState::InPlacemark:
        if (name == "placemark") {
          // 0 stands for not set, so a placemark needs a time and both coordinates to count.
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
    // Pushed last to first, because the stack hands them out in reverse: for children A and B, B
    // goes in before A, and A is visited first.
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
      // A self-closed element causes neither a start nor an end, whereas an empty one with a
      // separate end tag causes both.
      if (!n.first_child() && self_closing(n)) continue;
      start(n);
      // Goes back in below its children, so end() runs once the whole subtree is done.
      stack.emplace_back(n, true);
      for (auto c = n.last_child(); c; c = c.previous_sibling())
        stack.emplace_back(c, false);
    }
  }
};

}  // namespace

bool location_is_plausible(double latitude, double longitude, double accuracy) {
  // The bounds themselves are allowed. The finite check matters for the accuracy, where infinity
  // would pass the >= 0 test.
  return std::isfinite(latitude) && std::isfinite(longitude) && std::isfinite(accuracy) &&
         std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180 && accuracy >= 0;
}

Result<Kml> Kml::parse(std::span<const uint8_t> data) { return parse_kml(data, unix_time_now()); }

std::string format_location_timestamp(int64_t t) {
  // Floor division, so that times before 1970 fall on the right day.
  int64_t days = t / 86400, secs = t % 86400;
  // C++ division truncates toward zero: t = -1 gives day 0 and -1 seconds, corrected here to day
  // -1 and 86399, which is 1969-12-31T23:59:59Z.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civil::civil_from_days(days, y, m, d);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                        static_cast<long long>(y), m, d, int(secs / 3600), int(secs / 60 % 60),
                        int(secs % 60));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string kml_number(double v) {
  // Fixed notation writes no exponent, so the largest doubles need 309 digits before the point;
  // the buffer has room for that.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

std::string get_message_kml(int64_t t, double latitude, double longitude) {
  return std::string(kKmlHead) + "<Document>\n<Placemark><Timestamp><when>" +
         format_location_timestamp(t) + "</when></Timestamp><Point><coordinates>" +
         kml_number(longitude) + "," + kml_number(latitude) +
         "</coordinates></Point></Placemark>\n" + kKmlTail;
}

std::string location_kml_placemark(int64_t t, double latitude, double longitude,
                                   double accuracy) {
  return "<Placemark><Timestamp><when>" + format_location_timestamp(t) +
         "</when></Timestamp><Point><coordinates accuracy=\"" + kml_number(accuracy) + "\">" +
         kml_number(longitude) + "," + kml_number(latitude) +
         "</coordinates></Point></Placemark>\n";
}

std::string location_kml_document(std::string_view addr, std::string_view placemarks) {
  return std::string(kKmlHead) + "<Document addr=\"" + xml_attr_escape(addr) + "\">\n" +
         std::string(placemarks) + kKmlTail;
}

Result<Kml> parse_kml(std::span<const uint8_t> data, int64_t now) {
  if (data.size() > kMaxKmlBytes) return fail("kml-file is too large");
  std::string_view source(reinterpret_cast<const char*>(data.data()), data.size());
  pugi::xml_document doc;
  // Naming the encoding keeps pugixml from guessing another one and converting the text, which
  // would put node offsets out of step with `source`. Line endings may stay as they are, since
  // blanks are dropped from the values later.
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
