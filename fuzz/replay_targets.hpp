// The fuzz targets of the ordinary build's replay program, by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

struct ReplayTarget {
  const char* name;
  int (*run)(const uint8_t* data, size_t size);
};

extern const std::span<const ReplayTarget> kReplayTargets;
