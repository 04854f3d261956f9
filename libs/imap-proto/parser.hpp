// The response parser: framing (where one response ends, literals included) and parsing of
// one complete response. Both work on plain bytes and know nothing of streams, so they are
// tested and fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "imap-proto/response.hpp"

namespace avelin::imap_proto {

struct Limits {
  size_t max_literal = 64 * 1024 * 1024;    // one literal (a whole message)
  size_t max_line_bytes = 8 * 1024 * 1024;  // the non-literal bytes of one response
};

// Finds the end of the first response in a growing buffer. Keep one Framer per stream;
// it remembers how far it got, so that a large response is not scanned again on each read.
class Framer {
 public:
  explicit Framer(Limits limits = {}) : limits_(limits) {}
  // The length of the first complete response in buf (through its final line break), 0 when
  // more bytes are needed, or an error (ImapError::LiteralTooLarge, ImapError::Protocol).
  // buf must start at the same place on every call until a length is returned.
  Result<size_t> frame(std::string_view buf);
  void reset() { scan_ = 0, line_bytes_ = 0; }
  const Limits& limits() const { return limits_; }

  // After ImapError::LiteralTooLarge: where the announcement "{N}" starts, where the
  // literal's bytes start and how many there are, so that the caller can drop the literal
  // and frame again (the framer has rewound to the start of that line).
  struct Oversize {
    size_t announcement = 0;
    size_t data = 0;
    uint64_t size = 0;
  };
  const std::optional<Oversize>& oversize() const { return oversize_; }

 private:
  Limits limits_;
  size_t scan_ = 0;        // where the current line starts
  size_t line_bytes_ = 0;  // non-literal bytes seen so far
  std::optional<Oversize> oversize_;
};

// Parses one complete response as returned by Framer::frame.
Result<Response> parse_response(std::string_view response);

}  // namespace avelin::imap_proto
