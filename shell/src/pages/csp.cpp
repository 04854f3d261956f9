#include "pages/csp.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>

#include "base/base64.hpp"

namespace avelin::shell {

std::string sha256_source(std::string_view text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return "'sha256-" + base64::encode(std::string_view(reinterpret_cast<const char*>(d), sizeof d)) + "'";
}

CspMap configured_policy() {
  // The one inline style text the interface inserts is the empty theme-vars element, which
  // carries a nonce; the empty text's hash admits the moment before it is filled.
  std::string style = "'self' " + sha256_source("");
  return {
      {"font-src", "'self'"},
      {"script-src", "'self'"},
      {"child-src", "blob:"},
      {"style-src", style},
      // the QR decoder's workers are files of the interface, never made from a blob
      {"worker-src", "'self'"},
      {"img-src", "'self' data: blob: avblob: webxdc-icon: avsticker: avchatbgimage:"},
      // The engine's player cannot read the file schemes: the page reads a sound or film
      // (connect-src) into a data or blob address and plays that.
      {"media-src", "'self' avblob: blob: data:"},
      {"default-src", "'none'"},
      {"connect-src", "'self' ipc: avblob:"},
  };
}

CspMap policy_for_page(CspMap policy, std::string_view key) {
  if (!key.starts_with("/help/")) return policy;
  for (auto& [directive, sources] : policy)
    if (directive == "script-src") sources += sources.empty() ? "'wasm-unsafe-eval'" : " 'wasm-unsafe-eval'";
  return policy;
}

namespace {

uint64_t random_nonce() {
  unsigned char b[8];
  if (RAND_bytes(b, sizeof b) != 1) std::abort();
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | b[i];
  return n;
}

std::vector<std::string> fill(std::string& page, std::string_view placeholder,
                              const std::function<uint64_t()>& nonce) {
  std::vector<std::string> made;
  size_t pos = 0;
  while ((pos = page.find(placeholder, pos)) != std::string::npos) {
    std::string n = std::to_string(nonce ? nonce() : random_nonce());
    page.replace(pos, placeholder.size(), n);
    pos += n.size();
    made.push_back(std::move(n));
  }
  return made;
}

void add_sources(CspMap& policy, const std::string& directive, const std::vector<std::string>& nonces,
                 const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const auto& p) { return p.first == directive; });
  if (it == policy.end()) {
    policy.emplace_back(directive, "");
    it = policy.end() - 1;
  }
  std::string& s = it->second;
  bool has_self = (" " + s + " ").find(" 'self' ") != std::string::npos;
  auto append = [&](const std::string& src) { s += s.empty() ? src : " " + src; };
  if (!has_self) append("'self'");
  for (const auto& n : nonces) append("'nonce-" + n + "'");
  for (const auto& h : hashes) append(h);
}

}  // namespace

std::string policy_header(const CspMap& policy) {
  std::string out;
  for (const auto& [d, s] : policy) {
    if (!out.empty()) out += "; ";
    out += d + " " + s;
  }
  return out;
}

PolicedPage apply_page_policy(std::string page, const CspMap& configured, std::span<const InlineHash> hashes,
                              const std::function<uint64_t()>& nonce) {
  CspMap policy = configured;
  std::vector<std::string> script_hashes, style_hashes;
  for (const auto& h : hashes)
    (h.kind == InlineHash::Script ? script_hashes : style_hashes).emplace_back(h.source);
  auto script_nonces = fill(page, "__KORVEL_SCRIPT_NONCE__", nonce);
  add_sources(policy, "script-src", script_nonces, script_hashes);
  auto style_nonces = fill(page, "__KORVEL_STYLE_NONCE__", nonce);
  add_sources(policy, "style-src", style_nonces, style_hashes);
  return {std::move(page), policy_header(policy)};
}

}  // namespace avelin::shell
