// The content security policy of the shell's own pages: the configured directive map, and
// the per-page stage that fills the pages' nonce placeholders and adds the inline hashes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pages/assets.hpp"

namespace avelin::shell {

// Directive -> sources separated by single spaces, in the order built.
using CspMap = std::vector<std::pair<std::string, std::string>>;

CspMap configured_policy();

// The configured policy as it holds for the page `key`: the help pages' search compiles
// WebAssembly, which no other page may.
CspMap policy_for_page(CspMap policy, std::string_view key);

struct PolicedPage {
  std::string page;    // placeholders replaced
  std::string header;  // the Content-Security-Policy value
};
// `nonce` draws one nonce (8 random bytes as a little-endian u64 in decimal by default).
PolicedPage apply_page_policy(std::string page, const CspMap& policy, std::span<const InlineHash> hashes,
                              const std::function<uint64_t()>& nonce = {});
std::string policy_header(const CspMap& policy);

// SHA-256 of `text` as a policy source: "'sha256-<base64>'".
std::string sha256_source(std::string_view text);

}  // namespace avelin::shell
