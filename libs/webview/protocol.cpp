/*
 * Encodes, checks and parses the short texts that pass between a page and the program, along with
 * range headers, dropped URI lists and zoom factors. Apart from the grant table the functions keep
 * no state, and the parsers copy what they return, so results outlive the input. Bad input yields
 * an error, an empty result or a default, while z85_encode and make_invoke_key throw. The grant
 * table has no lock: filling it must not overlap with lookups from another thread.
 */
#include "webview/protocol.hpp"

#include <sys/random.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/text.hpp"

namespace avelin::webview {

namespace json = boost::json;

namespace {
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  // The digits must fill the whole text: "12x", "+5" and values above 64 bits are all refused.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
// A number too large for a double reads as infinity, which no JSON text can carry on.
bool all_finite(const json::value& v) {
  // The recursion is bounded by the depth limit of 64 that decode_command_message gives the
  // parser.
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (!all_finite(e)) return false;
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object())
        if (!all_finite(kv.value())) return false;
      return true;
    default:
      return true;
  }
}

}  // namespace

std::string z85_encode(std::span<const uint8_t> bytes) {
  if (bytes.size() % 4 != 0) throw std::invalid_argument("z85: length is not a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t v = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) |
                 (uint32_t(bytes[i + 2]) << 8) | uint32_t(bytes[i + 3]);
    char group[5];
    // Remainders come lowest digit first, so the group is filled from its end. Bytes 0,0,0,86 give
    // 86, which is 1 * 85 + 1 and is written "00011". Five digits are enough, as 85 to the fifth
    // power exceeds 32 bits.
    for (int k = 4; k >= 0; --k) {
      group[k] = kZ85[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string make_invoke_key() {
  std::array<uint8_t, 16> raw{};
  size_t got = 0;
  while (got < raw.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it already has.
    ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no system random source");
    }
    got += size_t(n);
  }
  return z85_encode(raw);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop at the first difference, which would make the
  // time depend on the content.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (uint8_t(a[i]) ^ uint8_t(b[i]));
  return diff == 0;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy with one back-track point: linear in practice, never exponential.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // The star is tested before the literal, or a "*" in the text would use it up as a plain
    // character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it. For
      // "a*c" against "abcc" the star first takes "b", then "bc", and the last "c" matches.
      // Earlier stars need no retry, since a shorter run there leaves the most text for what
      // follows.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void Acl::grant(const std::string& command, Grant grant) {
  grants_[command].push_back(std::move(grant));
}

void Acl::always_allow(const std::string& command) { always_[command] = true; }

bool Acl::allows(std::string_view command, std::string_view window_label,
                 std::string_view view_label) const {
  if (always_.contains(command)) return true;
  auto it = grants_.find(command);
  if (it == grants_.end()) return false;
  // Window and view patterns are alternatives: a grant with windows "main" and views "*" admits
  // every view in any window. A grant with both lists empty admits nobody.
  for (const auto& g : it->second) {
    for (const auto& w : g.windows)
      if (glob_match(w, window_label)) return true;
    for (const auto& v : g.views)
      if (glob_match(v, view_label)) return true;
  }
  return false;
}

Result<CommandMessage> decode_command_message(std::string_view text) {
  // The size is checked before parsing, so an oversized text costs no parser work or memory.
  if (text.size() > kMaxCommandMessage) return fail("command message too large");
  json::parse_options opts;
  opts.max_depth = 64;
  std::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec, {}, opts);
  if (ec) return fail("command message is not JSON: " + ec.message());
  auto* obj = v.if_object();
  if (!obj) return fail("command message is not an object");
  CommandMessage m;
  auto* cmd = obj->if_contains("cmd");
  if (!cmd || !cmd->is_string()) return fail("command message has no command name");
  m.cmd = std::string(cmd->get_string());
  if (m.cmd.empty() || m.cmd.size() > kMaxCommandName) return fail("bad command name");
  // Spaces, control characters and bytes outside ASCII are all refused.
  for (unsigned char c : m.cmd)
    if (c < 0x21 || c > 0x7e) return fail("bad command name");
  if (auto* key = obj->if_contains("key")) {
    if (!key->is_string()) return fail("command message key is not a text");
    m.key = std::string(key->get_string());
  }
  if (auto* args = obj->if_contains("args")) {
    if (!args->is_object()) return fail("command arguments are not an object");
    if (!all_finite(*args)) return fail("command arguments hold a number out of range");
    m.args = std::move(*args);
  } else {
    m.args = json::object{};
  }
  return m;
}

std::string encode_answer(bool ok, const json::value& value) {
  json::object o;
  o[ok ? "ok" : "err"] = value;
  // Checking the finished text covers every string and key inside the value at once.
  std::string out = json::serialize(o);
  // The page receives the answer as a JavaScript string, which cannot carry bytes that are
  // not UTF-8 (a file name from a disk in another encoding): such an answer would arrive
  // empty or mangled, so the call fails with a reason instead.
  if (!text::is_valid_utf8(out)) return json::serialize(json::object{{"err", "the answer is not valid UTF-8"}});
  return out;
}

std::optional<ChannelHandle> parse_channel_handle(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  auto colon = text.find(':');
  // The nonce must have 1 to 64 hex digits: "__CHANNEL__:ab12:7" gives nonce "ab12" and id 7. A
  // further colon makes the number invalid.
  if (colon == std::string_view::npos || colon == 0 || colon > 64) return std::nullopt;
  auto nonce = text.substr(0, colon);
  for (char c : nonce)
    if (hex_value(c) < 0) return std::nullopt;
  auto id = parse_u64(text.substr(colon + 1));
  if (!id) return std::nullopt;
  return ChannelHandle{std::string(nonce), *id};
}

std::string format_channel_handle(const ChannelHandle& h) {
  return std::string(kChannelPrefix) + h.nonce + ":" + std::to_string(h.id);
}

ByteRange parse_range(std::string_view header, uint64_t size) {
  header = trim(header);
  if (!header.starts_with("bytes=")) return {};
  auto ranges = trim(header.substr(6));
  if (ranges.find(',') != std::string_view::npos) return {};
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return {};
  auto a = trim(ranges.substr(0, dash)), b = trim(ranges.substr(dash + 1));
  ByteRange r;
  if (a.empty()) {  // suffix: the last N bytes
    auto n = parse_u64(b);
    if (!n) return {};
    // An empty body has no last byte, and size - 1 below would wrap around.
    if (*n == 0 || size == 0) return {ByteRange::Unsatisfiable};
    // For 1000 bytes, "-200" gives 800 to 999 and "-5000" gives 0 to 999; the comparison keeps the
    // subtraction from wrapping.
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
  } else {
    auto first = parse_u64(a);
    if (!first) return {};
    std::optional<uint64_t> last;
    if (!b.empty()) {
      last = parse_u64(b);
      // A reversed range such as "900-100" is malformed, so it gives Whole whatever the size; this
      // has to come before the size test.
      if (!last || *last < *first) return {};
    }
    if (*first >= size) return {ByteRange::Unsatisfiable};
    r.first = *first;
    // The first byte lies inside the body here, so size is at least 1. For 1000 bytes, "500-" ends
    // at 999, and so does "990-2000".
    r.last = last ? std::min(*last, size - 1) : size - 1;
  }
  r.kind = ByteRange::Partial;
  return r;
}

double zoom_level_for(double factor) {
  // NaN must be caught here because std::clamp would pass it through. A factor of 0.1 becomes
  // 0.25, but -1 becomes 1.
  if (!std::isfinite(factor) || factor <= 0) return 1.0;
  return std::clamp(factor, 0.25, 5.0);
}

std::vector<std::filesystem::path> parse_uri_list(std::string_view text) {
  std::vector<std::filesystem::path> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    if (!line.starts_with("file://")) continue;
    auto rest = line.substr(7);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    auto host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    auto path = rest.substr(slash);
    std::string decoded;
    bool bad = false;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '%') {
        // Both hex digits must lie inside the path, so a trailing "%4" spoils the line.
        const bool whole = i + 2 < path.size();
        int hi = whole ? hex_value(path[i + 1]) : -1;
        int lo = whole ? hex_value(path[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
          bad = true;
          break;
        }
        char c = char(hi * 16 + lo);
        // A zero byte would end the path early in system calls that take C strings, so the line
        // would name a different file.
        if (c == '\0') {
          bad = true;
          break;
        }
        decoded.push_back(c);
        i += 2;
      } else if (path[i] == '?' || path[i] == '#') {
        // An unescaped "?" or "#" starts the query or fragment. In a file name they arrive as %3F
        // and %23 and are decoded above.
        break;
      } else {
        decoded.push_back(path[i]);
      }
    }
    // A line with a bad escape is dropped whole, since its decoded beginning could name some other
    // path.
    if (!bad && !decoded.empty()) out.emplace_back(decoded);
  }
  return out;
}

}  // namespace avelin::webview
