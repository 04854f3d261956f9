// The manifest of a webxdc app ("manifest.toml") and the API level this program offers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace avelin {

class WebxdcArchive;

// An app whose manifest asks for a higher level gets a notice instead of its start page.
inline constexpr uint32_t WEBXDC_API_LEVEL = 1;

struct WebxdcManifest {
  std::optional<std::string> name;
  std::optional<std::string> source_code_url;
  std::optional<std::string> request_integration;
  std::optional<uint32_t> min_api;
  bool operator==(const WebxdcManifest&) const = default;
};

// Fails on text that is not UTF-8 or not TOML, on a known key of another type, on a
// "min_api" outside 0 to 4294967295 and on a repeated key; other keys are ignored.
Result<WebxdcManifest> parse_webxdc_manifest(std::span<const uint8_t> bytes);
// The archive's manifest; a missing or unusable one is the default (all fields absent).
WebxdcManifest read_webxdc_manifest(const WebxdcArchive& archive);

}  // namespace avelin
