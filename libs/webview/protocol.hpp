// The parts of the window framework that are plain data handling, kept free of GTK so that
// they build quickly, run in unit tests and under the fuzzer: the invoke key's text form,
// label globs and the command grant table, the decoder of the page's command messages,
// HTTP Range headers, drag-and-drop URI lists and zoom levels.
#pragma once

#include <array>
#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::webview {

// Z85 (the 85-character alphabet that begins with the ten digits); the input length must be
// a multiple of 4. The invoke key is 16 random bytes written this way (20 characters).
std::string z85_encode(std::span<const uint8_t> bytes);
// A fresh key from the system random source.
std::string make_invoke_key();
// Compares two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// "*" matches any run of characters, the empty run included; every other character stands
// for itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Who may call a command: a grant admits a caller whose window label matches one of its
// window patterns or whose view label matches one of its view patterns.
struct Grant {
  std::vector<std::string> windows;
  std::vector<std::string> views;
};

// Deny by default: a command runs only for callers that one of its grants admits.
class Acl {
 public:
  void grant(const std::string& command, Grant grant);
  // Commands admitted without the table (the framework's own).
  void always_allow(const std::string& command);
  bool allows(std::string_view command, std::string_view window_label,
              std::string_view view_label) const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> grants_;
  std::map<std::string, bool, std::less<>> always_;
};

// One call as the page's bootstrap script sends it: a JSON text
// {"cmd": name, "key": invoke key, "args": JSON object}.
struct CommandMessage {
  std::string cmd;
  std::string key;  // empty when the message carries none
  boost::json::value args;
};
// Bounded: the text's size and the nesting depth of the arguments are limited, the command
// name is a short printable text. A message without "key" decodes (the key check refuses
// it); "args" may be absent (an empty object) but must be an object when present.
Result<CommandMessage> decode_command_message(std::string_view text);
inline constexpr size_t kMaxCommandMessage = 64 * 1024 * 1024;
inline constexpr size_t kMaxCommandName = 256;

// The answer the bootstrap script unwraps: {"ok": value} or {"err": value}.
std::string encode_answer(bool ok, const boost::json::value& value);

// A channel handle as the page passes it: "__CHANNEL__:" nonce ":" number.
struct ChannelHandle {
  std::string nonce;
  uint64_t id = 0;
};
std::optional<ChannelHandle> parse_channel_handle(std::string_view text);
std::string format_channel_handle(const ChannelHandle& h);

// The one byte range of a "Range" header against a body of `size` bytes.
struct ByteRange {
  enum Kind { Whole, Partial, Unsatisfiable } kind = Whole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
};
// A missing, malformed or multi-range header, or a unit other than bytes, gives Whole (the
// body is sent in full with status 200, as HTTP allows).
ByteRange parse_range(std::string_view header, uint64_t size);

// The engine's zoom level for a stored factor: the engine lays a page out at any level, and
// at zero, below it or far above it shows nothing at all. Factors outside what other engines
// accept (a quarter to five) are brought to that range; one that is no number above zero is 1.
double zoom_level_for(double factor);

// Local paths of a "text/uri-list" drop: comment lines skipped, CR LF or LF line ends,
// only file: URIs with an empty or "localhost" host, percent-decoded.
std::vector<std::filesystem::path> parse_uri_list(std::string_view text);

}  // namespace avelin::webview
