#include "base/bytes8.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace avelin {
namespace {

// Every test against the byte-by-byte answer: whether some byte matches, and that the
// first marked is the first that matches, over words with the matching bytes at each
// place, next to bytes on each side of the bound (where a borrow could mislead).
TEST(Bytes8, AgreesWithByteByByte) {
  struct Case {
    const char* name;
    uint64_t (*test)(uint64_t);
    bool (*match)(uint8_t);
  };
  const Case cases[] = {
      {"below 33", [](uint64_t x) { return bytes8::below(x, 33); }, [](uint8_t b) { return b < 33; }},
      {"below 1", [](uint64_t x) { return bytes8::below(x, 1); }, [](uint8_t b) { return b < 1; }},
      {"below 128", [](uint64_t x) { return bytes8::below(x, 128); }, [](uint8_t b) { return b < 128; }},
      {"above 126", [](uint64_t x) { return bytes8::above(x, 126); }, [](uint8_t b) { return b > 126; }},
      {"above 0", [](uint64_t x) { return bytes8::above(x, 0); }, [](uint8_t b) { return b > 0; }},
      {"equal '='", [](uint64_t x) { return bytes8::equal(x, '='); }, [](uint8_t b) { return b == '='; }},
      {"equal NUL", [](uint64_t x) { return bytes8::equal(x, 0); }, [](uint8_t b) { return b == 0; }},
      {"high", [](uint64_t x) { return bytes8::high(x); }, [](uint8_t b) { return b >= 0x80; }},
  };
  // Fillers and probes around each bound: 0, 1, 32, 33, 60..62 ('=' is 61), 126..128, 255.
  const std::array<uint8_t, 12> values = {0, 1, 32, 33, 60, 61, 62, 126, 127, 128, 200, 255};
  for (const auto& c : cases) {
    for (uint8_t fill : values) {
      for (uint8_t probe : values) {
        for (size_t at = 0; at < 8; ++at) {
          for (size_t second = at; second < 8; ++second) {
            char bytes[8];
            for (auto& b : bytes) b = char(fill);
            bytes[at] = char(probe);
            bytes[second] = char(probe ^ 1);
            std::optional<size_t> first;
            for (size_t i = 0; i < 8 && !first; ++i)
              if (c.match(uint8_t(bytes[i]))) first = i;
            const uint64_t marks = c.test(bytes8::load(bytes));
            ASSERT_EQ(marks != 0, first.has_value())
                << c.name << " fill " << int(fill) << " probe " << int(probe) << " at " << at;
            if (first) {
              ASSERT_EQ(bytes8::first_marked(marks), *first)
                  << c.name << " fill " << int(fill) << " probe " << int(probe) << " at " << at;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace avelin
