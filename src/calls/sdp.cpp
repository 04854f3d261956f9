/*
 * Checks the line structure of a session description and reports whether one of its media lines is
 * for video. parse_call_sdp strips a line break from the end and passes the text to check, which
 * splits it into lines and walks them once. The walk carries three flags: whether a media section
 * has begun, whether a time line was seen and whether video was seen. The first bad line ends it
 * with an error, even when a video line came before.
 */
#include "calls/sdp.hpp"

#include <string>
#include <vector>

namespace avelin {

namespace {

// The session description's line grammar, as far as it decides what the lines mean: the
// order of the first lines, the known type letters, and the fields of the time and media
// lines. Attribute values are not looked into.
constexpr std::string_view kSessionTypes = "iuepcbtrzka";
// Lacks "t", so a time line after the first media line is refused. Neither string holds "m", which
// check handles before it consults them, nor "v", "o" and "s", which may stand only in the first
// three lines.
constexpr std::string_view kMediaTypes = "icbka";

// Empty fields are kept, so that callers can refuse doubled or trailing spaces: "a  b" gives "a",
// "" and "b", and an empty value gives one empty field.
std::vector<std::string_view> fields(std::string_view v) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= v.size()) {
    size_t sp = v.find(' ', i);
    if (sp == std::string_view::npos) sp = v.size();
    out.push_back(v.substr(i, sp - i));
    i = sp + 1;
  }
  return out;
}

// Tests the form only: a number of any length passes, and an empty string does not.
bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool all_nonempty(const std::vector<std::string_view>& f) {
  for (auto x : f)
    if (x.empty()) return false;
  return true;
}

Result<bool> check(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  // A break at the very end leaves pos at the size and so starts no further line. An empty line
  // between others is kept, and fails the form check below.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Takes off one CR, the one that belongs to the line break; any other is refused further down.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // The version, origin and session name lines are mandatory, so the loop below meets all three.
  if (lines.size() < 3) return fail("too few lines");
  bool in_media = false, has_time = false, video = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    const std::string where = "line " + std::to_string(n + 1);
    if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=')
      return fail(where + " is not of the form <type>=<value>");
    // The length is given because the literal's leading NUL would otherwise end it at once.
    if (line.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos)
      return fail(where + " holds a NUL or CR");
    const char type = line[0];
    const std::string_view value = line.substr(2);
    if (n == 0) {
      if (type != 'v') return fail("missing version line");
      if (value != "0") return fail("unsupported version");
      continue;
    }
    if (n == 1) {
      // Six fields are needed, of which the second and third must be numbers.
      const auto f = fields(value);
      if (type != 'o' || f.size() != 6 || !all_nonempty(f) || !digits(f[1]) || !digits(f[2]))
        return fail("missing or malformed origin line");
      continue;
    }
    if (n == 2) {
      if (type != 's' || value.empty()) return fail("missing session name");
      continue;
    }
    if (type == 'm') {
      if (!has_time) return fail(where + ": media before any time line");
      const auto f = fields(value);
      if (f.size() < 4 || !all_nonempty(f)) return fail(where + ": malformed media line");
      // The port may carry a count: "9/2" is checked as "9" and "2", while "9/" fails on its empty
      // second part. Without a slash the whole field is the port.
      const auto slash = f[1].find('/');
      if (!digits(f[1].substr(0, slash)) ||
          (slash != std::string_view::npos && !digits(f[1].substr(slash + 1))))
        return fail(where + ": malformed port");
      in_media = true;
      if (f[0] == "video") video = true;
      continue;
    }
    // in_media is never cleared, so once a media line has been read the shorter set holds to the
    // end.
    const std::string_view allowed = in_media ? kMediaTypes : kSessionTypes;
    if (allowed.find(type) == std::string_view::npos)
      return fail(where + ": unexpected line type '" + std::string(1, type) + "'");
    if (type == 't') {
      const auto f = fields(value);
      if (f.size() != 2 || !digits(f[0]) || !digits(f[1])) return fail(where + ": malformed time line");
      has_time = true;
    }
  }
  // Reached without a time line only when there is no media line either, as media before a time
  // line has already failed.
  if (!has_time) return fail("missing time line");
  return video;
}

}  // namespace

Result<bool> parse_call_sdp(std::string_view text) {
  // A trailing line break ends the last line; it does not start an empty one.
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);
  return context(check(text), "Failed to parse SDP");
}

}  // namespace avelin
