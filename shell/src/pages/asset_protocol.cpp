/*
 * Answers a request for a bundled asset with a body, a content type and headers. deliver_asset
 * turns the requested address into a clean table key, tries a fixed series of fallbacks, and asks
 * content_type_for for the type, which looks at the leading bytes first and the extension second.
 * HTML pages also pass through the page policy when one is given.
 */
#include "pages/asset_protocol.hpp"

#include <algorithm>
#include <cstring>

#include "base/log.hpp"
#include "base/percent.hpp"

namespace avelin::shell {

namespace {

constexpr std::string_view kAssetProtocolTarget = "avelin_korvel_lib::assets";

// The size test guards memcmp against reading past a file shorter than the signature.
bool starts(std::span<const uint8_t> b, std::string_view sig, size_t at = 0) {
  return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// Signatures of binary formats; text formats are left to the extension.
const char* sniff(std::span<const uint8_t> b) {
  using namespace std::string_view_literals;
  // The sv suffix matters throughout this list: it keeps the literal's full length, while a plain
  // C string would end at the first zero byte, as in "\0asm".
  if (starts(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts(b, "GIF87a"sv) || starts(b, "GIF89a"sv)) return "image/gif";
  // RIFF is a shared container: bytes 4 to 7 hold a size and the format name follows at 8, so both
  // parts have to match.
  if (starts(b, "RIFF"sv) && starts(b, "WEBP"sv, 8)) return "image/webp";
  if (starts(b, "RIFF"sv) && starts(b, "WAVE"sv, 8)) return "audio/wav";
  // Two letters are a weak signature that plain text could also begin with, so very short files
  // are not taken for bitmaps.
  if (starts(b, "BM"sv) && b.size() > 14) return "image/bmp";
  if (starts(b, "\0\0\1\0"sv)) return "image/vnd.microsoft.icon";
  if (starts(b, "ftyp"sv, 4)) return "video/mp4";
  if (starts(b, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
  if (starts(b, "OggS"sv)) return "audio/ogg";
  if (starts(b, "ID3"sv)) return "audio/mpeg";
  if (starts(b, "fLaC"sv)) return "audio/flac";
  if (starts(b, "wOFF"sv)) return "font/woff";
  if (starts(b, "wOF2"sv)) return "font/woff2";
  if (starts(b, "\0\1\0\0\0"sv)) return "font/ttf";
  if (starts(b, "OTTO"sv)) return "font/otf";
  if (starts(b, "PK\3\4"sv)) return "application/zip";
  if (starts(b, "%PDF-"sv)) return "application/pdf";
  if (starts(b, "\0asm"sv)) return "application/wasm";
  if (starts(b, "\x1f\x8b"sv)) return "application/gzip";
  return nullptr;
}

struct Ext {
  std::string_view ext;
  const char* type;
};
constexpr Ext kExtensions[] = {
    {"css", "text/css"},        {"less", "text/css"},
    {"sass", "text/css"},       {"styl", "text/css"},
    {"csv", "text/csv"},        {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},  {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},       {"bin", "application/octet-stream"},
    {"rtf", "application/rtf"}, {"svg", "image/svg+xml"},
    {"txt", "text/plain"},      {"map", "application/json"},
    {"wasm", "application/wasm"},
};

}  // namespace

std::string content_type_for(std::string_view path, std::span<const uint8_t> bytes) {
  // An .svg name skips the byte test, so its type comes from the extension table.
  if (!path.ends_with(".svg"))
    if (const char* t = sniff(bytes)) return t;
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last dot of the last path part counts: "app.js.map" is looked up as "map", and a dot
  // in a folder name is ignored. The comparison is case-sensitive.
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view ext = name.substr(dot + 1);
    for (const auto& e : kExtensions)
      if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

AssetAnswer deliver_asset(const AssetTable& assets, std::string_view raw, const CspMap* policy) {
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the file name.
  if (auto q = raw.find('?'); q != std::string_view::npos) raw = raw.substr(0, q);
  if (auto h = raw.find('#'); h != std::string_view::npos) raw = raw.substr(0, h);
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent::decode(raw);
  if (path.empty()) path = "index.html";
  else if (path.starts_with('/')) path.erase(0, 1);
  // Components rebuilt: empty, "." and ".." parts are dropped so no key climbs out.
  std::string key;
  size_t start = 0;
  // Parts are dropped, not resolved: "chat/../img//a.png" becomes "/chat/img/a.png". Decoding came
  // earlier, so an encoded ".." is dropped too. The last part sets start to size + 1, which ends
  // the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    if (!part.empty() && part != "." && part != "..") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  if (key.empty()) key = "/index.html";

  std::optional<std::vector<uint8_t>> bytes;
  std::string hit;
  // The order is the precedence: for "/about" the exact key, "/about.html", "/about/index.html",
  // then the start page. An error answer therefore means that the table lacks even "/index.html".
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    bytes = assets.get(candidate);
    if (bytes) {
      hit = candidate;
      break;
    }
    plog::write(plog::Level::Debug, kAssetProtocolTarget, "asset " + path + " not found as " + candidate + ", trying the next fallback");
  }
  AssetAnswer a;
  if (!bytes) {
    a.status = 500;
    a.content_type = "text/plain";
    std::string text = "asset not found: " + path;
    plog::write(plog::Level::Error, kAssetProtocolTarget, text);
    a.body.assign(text.begin(), text.end());
    return a;
  }
  a.key = hit;
  a.content_type = content_type_for(std::string_view(raw), *bytes);
  // A page found through the ".html" fallback is still a page.
  if (hit.ends_with(".html") && a.content_type == "application/octet-stream") a.content_type = "text/html";
  a.headers.emplace_back("Access-Control-Allow-Origin", kAssetOrigin);
  // With nosniff the browser relies on the declared type, so a wrong content type can stop a
  // script or stylesheet from loading.
  a.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (hit.ends_with(".html") && policy) {
    std::string page(bytes->begin(), bytes->end());
    // Hashes and policy are looked up by the key that was found, not the one requested, because a
    // fallback may have supplied another page.
    auto hashes = assets.inline_hashes(hit);
    auto p = apply_page_policy(std::move(page), policy_for_page(*policy, hit), hashes);
    // Header and page text come from the same apply_page_policy result and must be sent together.
    a.headers.emplace_back("Content-Security-Policy", p.header);
    a.body.assign(p.page.begin(), p.page.end());
  } else {
    a.body = std::move(*bytes);
  }
  return a;
}

}  // namespace avelin::shell
