// A TURN line from a server: reading never crashes, and what it accepts is the line's own
// fields: a host without ":", a user name that reads as the expiry, the rest as password.
#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "calls/ice/turn_line.hpp"
#include "fuzz_check.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  auto t = avelin::parse_turn_line(line);
  if (!t) return 0;
  check(t->host.find(':') == std::string::npos);
  check(t->username.find(':') == std::string::npos);
  check(avelin::text::parse_int<int64_t>(t->username) == t->expires);
  check(line.starts_with(t->host + ":"));
  check(line.ends_with(":" + t->username + ":" + t->password));
  return 0;
}
