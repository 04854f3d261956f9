// Small media files for the desktop tests, made in the test rather than kept in the tree.
#pragma once

#include <cstdint>
#include <string>

namespace avelin::shell::testing {

// One second of a tone as WAV: 8 kHz mono 16-bit PCM.
inline std::string tone_wav() {
  const uint32_t rate = 8000, samples = rate;
  std::string out = "RIFF";
  auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out += "data";
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>((i / 9) % 2 ? 8000 : -8000));
  return out;
}

}  // namespace avelin::shell::testing
