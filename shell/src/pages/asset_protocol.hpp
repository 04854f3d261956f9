// Serving the asset table to the web views: lookup with its fallbacks, content types by
// signature and extension, and the page policy on HTML pages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pages/assets.hpp"
#include "pages/csp.hpp"

namespace avelin::shell {

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
  std::string key;  // the key that hit
};

// The path part of a request URL ("/bundle.js?x" -> "/bundle.js"); `policy` null: no header.
AssetAnswer deliver_asset(const AssetTable& assets, std::string_view path, const CspMap* policy);

// By content signature first (except for ".svg"), then by the path's extension. An unknown
// kind is "application/octet-stream", never HTML.
std::string content_type_for(std::string_view path, std::span<const uint8_t> bytes);

inline constexpr const char* kAssetOrigin = "korvel://localhost";

}  // namespace avelin::shell
