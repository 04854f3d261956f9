/*
 * Turns the manifest.toml of a webxdc archive into a WebxdcManifest. Parsing stops with an error
 * at the first key of a wrong type, while reading from an archive answers a missing entry or a
 * failed parse with a default manifest.
 */
#include "webxdc/webxdc_manifest.hpp"

#include <toml++/toml.h>

#include <string_view>

#include "base/text.hpp"
#include "webxdc/webxdc_archive.hpp"

namespace avelin {

namespace {

// An absent key is a success without a value, but a key of another type is an error, so `name = 5`
// fails the whole manifest.
Result<std::optional<std::string>> string_key(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  if (!n) return std::optional<std::string>();
  if (!n->is_string()) return fail("manifest: \"" + std::string(key) + "\" is not a string");
  return std::optional<std::string>(n->as_string()->get());
}

}  // namespace

Result<WebxdcManifest> parse_webxdc_manifest(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_valid_utf8(text)) return fail("manifest: not UTF-8");
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail("manifest: " + std::string(e.description()));
  }
  WebxdcManifest m;
  AV_TRY(m.name, string_key(doc, "name"));
  AV_TRY(m.source_code_url, string_key(doc, "source_code_url"));
  AV_TRY(m.request_integration, string_key(doc, "request_integration"));
  if (const toml::node* n = doc.get("min_api")) {
    if (!n->is_integer()) return fail("manifest: \"min_api\" is not an integer");
    int64_t v = n->as_integer()->get();
    // TOML integers are signed 64-bit, so the range is checked before narrowing: 4294967296 would
    // otherwise become 0.
    if (v < 0 || v > int64_t(UINT32_MAX)) return fail("manifest: \"min_api\" out of range");
    m.min_api = static_cast<uint32_t>(v);
  }
  return m;
}

WebxdcManifest read_webxdc_manifest(const WebxdcArchive& archive) {
  auto bytes = read_archive_entry(archive, "manifest.toml");
  if (!bytes) return {};
  auto m = parse_webxdc_manifest(*bytes);
  return m ? *m : WebxdcManifest{};
}

}  // namespace avelin
