/*
 * Gathers what is shown of an app instance and serves the files it loads. App info and file
 * requests both check the message type, fetch the instance's archive and read its manifest where
 * needed; the message's parameters and the configuration supply the rest. A file request first
 * settles which source applies, built-in bytes or an archive entry, and the whole-file call is
 * built on that step. The digests of the program's own map are shared by the whole process under a
 * reader-writer lock.
 */
#include "webxdc/webxdc_info.hpp"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "async/blocking.hpp"
#include "async/task.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "pgp/crypto.hpp"
#include "webxdc/webxdc_archive.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/webxdc_manifest.hpp"

namespace avelin {

namespace {

constexpr uint8_t kDefaultIcon[] = {
#include "webxdc/default_icon_png.inc"
};

constexpr std::string_view kUsedAsMap =
    "\U0001F30D Used as map. Delete to use default. Do not enter sensitive data";
constexpr std::string_view kForwardToUseAsMap =
    "\U0001F30F To use as map, forward to \"Saved Messages\" again. Do not enter sensitive data";

// One list for all contexts: set_own_map_archive_digests replaces it under the exclusive lock, and
// is_own_map_archive searches it under the shared one.
struct OwnMapDigests {
  std::shared_mutex mu;
  std::vector<std::string> digests;
};
OwnMapDigests& own_map_digests() {
  static OwnMapDigests d;
  return d;
}

// Gives 64 hex digits, or an empty string when the digest cannot be computed.
std::string sha256_hex(std::span<const uint8_t> data) {
  auto d = pgp::crypto::digest(pgp::HashAlgo::Sha256, pgp::ByteView(data.data(), data.size()));
  if (!d) return {};
  return text::hex_lower(std::string_view(reinterpret_cast<const char*>(d->data()), d->size()));
}

// The limiter's window divided by its quota, in milliseconds.
uint64_t send_update_interval(const Context& ctx) {
  std::shared_lock lock(ctx.rate_limiter_lock());
  const auto& rl = ctx.rate_limiter();
  const auto ns = rl.window().count();
  // Whole seconds and the rest are converted separately, dropping fractions of a millisecond:
  // 1500000000 ns give 1000 + 500 = 1500. With a quota of 3 the interval is then 500 ms.
  const int64_t ms = (ns / 1000000000) * 1000 + (ns % 1000000000) / 1000000;
  const double v = static_cast<double>(ms) / rl.quota();
  // Written as a negation so that NaN, from an empty window over a zero quota, also ends as 0.
  if (!(v > 0)) return 0;
  // As a double this limit is 2^64, and converting a value that large to uint64_t would be
  // undefined. An infinite result, from a zero quota, is caught here as well.
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

std::string name_of(const Context& ctx, const Message& msg, const WebxdcManifest& manifest) {
  if (manifest.name) {
    // Direction controls would show the name in another order ("\u202eexe.tset" as "test.exe").
    std::string name = unicode::without_direction_controls(*manifest.name);
    // Trimming only decides whether the name is blank. The name itself is returned with its
    // spaces, so " Chess " stays as it is, while one made only of spaces or direction controls
    // falls back to the file name.
    if (!unicode::trim(name).empty()) return name;
    log_warn(ctx, "empty name given in manifest");
  }
  return msg.get_filename().value_or("");
}

}  // namespace

Result<std::string> webxdc_app_name(const Context& ctx, const Message& msg) {
  AV_TRY(auto archive, get_webxdc_archive(ctx, msg));
  return name_of(ctx, msg, read_webxdc_manifest(archive));
}

std::span<const uint8_t> webxdc_default_icon() { return kDefaultIcon; }

void set_own_map_archive_digests(std::vector<std::string> digests) {
  auto& d = own_map_digests();
  std::unique_lock lock(d.mu);
  d.digests = std::move(digests);
}

Result<bool> is_own_map_archive(const Context& ctx, const Message& msg) {
  auto& d = own_map_digests();
  {
    std::shared_lock lock(d.mu);
    // With no digests set nothing can match, so the archive is not read and hashed for nothing.
    // The lock ends with this block and is not held during file access, so a writer need not wait
    // for the disk.
    if (d.digests.empty()) return false;
  }
  auto path = webxdc_archive_path(ctx, msg);
  if (!path) return false;
  std::vector<uint8_t> bytes;
  {
    [[maybe_unused]] async::BlockingSection section;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string digest = sha256_hex(bytes);
  // The list is looked up afresh, so digests set while the file was being read already count.
  std::shared_lock lock(d.mu);
  return std::find(d.digests.begin(), d.digests.end(), digest) != d.digests.end();
}

Result<std::optional<uint32_t>> webxdc_integration_id(const Context& ctx) {
  AV_TRY(auto v, ctx.get_config(Config::WebxdcIntegration));
  if (!v) return std::optional<uint32_t>();
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole value must be a number that fits 32 bits: "7x" stops early, "99999999999" is out of
  // range and "" has no digits. Each counts as no integration set, not as an error.
  if (ec != std::errc() || p != v->data() + v->size()) return std::optional<uint32_t>();
  return std::optional<uint32_t>(n);
}

async::Task<WebxdcAppInfo> get_webxdc_info(Context& ctx, const Message& msg) {
  if (msg.viewtype != Viewtype::Webxdc) co_return fail("No webxdc instance.");
  AV_CO_TRY(auto archive, get_webxdc_archive(ctx, msg));
  WebxdcManifest manifest = read_webxdc_manifest(archive);
  AV_CO_TRY(auto integration, webxdc_integration_id(ctx));
  // An unset id must not match any message, hence the test for a value first.
  const bool is_integration = integration && *integration == id_value(msg.id);
  WebxdcAppInfo info;
  AV_CO_TRY(info.self_addr, co_await get_webxdc_self_addr(ctx, msg));
  info.name = name_of(ctx, msg, manifest);
  // PNG wins over JPG when both exist. Without either, the reserved name is returned, which
  // open_webxdc_blob answers with the built-in image.
  info.icon = archive.has_entry("icon.png")   ? "icon.png"
              : archive.has_entry("icon.jpg") ? "icon.jpg"
                                              : std::string(kWebxdcDefaultIconName);
  info.document = msg.param.get(Param::WebxdcDocument).value_or("");
  // The summary is chosen in order: the notice for the map in use, the hint for the program's own
  // map, then the text stored in the message. A manifest that merely asks for "map" gets neither
  // notice, and the comparison is case-sensitive.
  if (is_integration) {
    info.summary = kUsedAsMap;
  } else if (manifest.request_integration == "map") {
    // Only the program's own map may become the map, so only its archive gets the hint.
    AV_CO_TRY(bool own, is_own_map_archive(ctx, msg));
    if (own) info.summary = kForwardToUseAsMap;
  }
  if (info.summary.empty()) info.summary = msg.param.get(Param::WebxdcSummary).value_or("");
  info.source_code_url = manifest.source_code_url.value_or("");
  info.request_integration = manifest.request_integration.value_or("");
  // Depends only on the configured id, not on what the manifest requests.
  info.internet_access = is_integration;
  info.send_update_interval = send_update_interval(ctx);
  info.send_update_max_size = kWebxdcSendUpdateMaxSize;
  co_return info;
}

Result<WebxdcBlobSource> open_webxdc_blob(const Context& ctx, const Message& msg, std::string_view name) {
  if (msg.viewtype != Viewtype::Webxdc) return fail("No webxdc instance.");
  WebxdcBlobSource out;
  // Compared before the slash is removed, so only the exact reserved name gives the built-in icon.
  // An archive entry of that name cannot replace it, but is still reached with a leading "/".
  if (name == kWebxdcDefaultIconName) {
    out.bytes.assign(std::begin(kDefaultIcon), std::end(kDefaultIcon));
    return out;
  }
  // Removes one slash only: "/a.js" finds "a.js", while "//index.html" looks for an entry stored
  // as "/index.html".
  if (name.starts_with('/')) name.remove_prefix(1);
  AV_TRY(auto archive, get_webxdc_archive(ctx, msg));
  // Only the start page is swapped for the notice. The app's other files are served whatever API
  // level the manifest asks for.
  if (name == "index.html") {
    auto manifest = read_webxdc_manifest(archive);
    if (manifest.min_api && *manifest.min_api > WEBXDC_API_LEVEL) {
      out.bytes.assign(kWebxdcNewerVersionPage.begin(), kWebxdcNewerVersionPage.end());
      return out;
    }
  }
  AV_TRY(auto entry, open_archive_entry(archive, name));
  out.entry.emplace(std::move(entry));
  return out;
}

Result<std::vector<uint8_t>> get_webxdc_blob(const Context& ctx, const Message& msg,
                                             std::string_view name) {
  AV_TRY(auto source, open_webxdc_blob(ctx, msg, name));
  // No entry means that the content is one of the built-in texts, already complete in `bytes`.
  if (!source.entry) return std::move(source.bytes);
  return read_rest(*source.entry);
}

async::Task<std::string> get_webxdc_self_addr(Context& ctx, const Message& msg) {
  AV_CO_TRY(std::string fingerprint, co_await self_fingerprint(ctx));
  // The fingerprint ties the address to the key and the Message-ID to the instance. Changing this
  // text in any way would give the user a new address in existing apps.
  const std::string text = fingerprint + "-" + msg.rfc724_mid;
  co_return sha256_hex(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace avelin
