/*
 * Splits a TURN line from the left into host, port and timestamp and keeps what remains as the
 * password. The take_field calls all shorten the same view, so they must stay in the order of the
 * fields.
 */
#include "calls/ice/turn_line.hpp"

#include "base/text.hpp"

namespace avelin {

namespace {
// The next field up to ":", taken off the front of `rest`; none when no ":" follows.
std::optional<std::string_view> take_field(std::string_view& rest) {
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto field = rest.substr(0, colon);
  // Drops the colon too: "h:3478:99:a:b" leaves "3478:99:a:b" after the host and "a:b" after the
  // timestamp.
  rest.remove_prefix(colon + 1);
  return field;
}
}  // namespace

Result<TurnLine> parse_turn_line(std::string_view line) {
  TurnLine t;
  std::string_view rest = line;
  auto host = take_field(rest);
  if (!host) return fail("Missing hostname");
  t.host = std::string(*host);
  auto port = take_field(rest);
  if (!port) return fail("Missing port");
  auto port_value = text::parse_int<uint16_t>(*port);
  if (!port_value)
    return fail(Error("not a decimal number from 0 to 65535").context("Failed to parse the port"));
  t.port = *port_value;
  auto stamp = take_field(rest);
  if (!stamp) return fail("Missing timestamp");
  auto expires = text::parse_int<int64_t>(*stamp);
  if (!expires)
    return fail(Error("not a signed 64-bit decimal number").context("Failed to parse the timestamp"));
  t.expires = *expires;
  // Copied from the text, not printed back from the number, so the username keeps the exact
  // characters of the line.
  t.username = std::string(*stamp);
  // No further colon is needed here, and an empty password is accepted.
  t.password = std::string(rest);
  return t;
}

}  // namespace avelin
