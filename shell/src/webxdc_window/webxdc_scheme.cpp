/*
 * Answers the requests that app windows make under their own scheme. The handler checks the window
 * label and spawns a task, which looks the label up among the open instances to learn the account
 * and message, so the URL has no say in which app is read. The bridge script is a template filled
 * with the account's address, name and sending limits; other paths are read from the app's
 * archive, as a stream or as whole bytes, under one shared limit on concurrent reads. Answers
 * start from a common header list whose policy strings are built once, on first use.
 */
#include "webxdc_window/webxdc_scheme.hpp"

#include <glib.h>

#include <algorithm>
#include <array>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/sync.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "pages/assets.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"
#include "state/webxdc_instances.hpp"
#include "webxdc_window/entry_stream.hpp"
#include "webxdc_window/window_support.hpp"

namespace avelin::shell {

namespace {

constexpr const char* kWebxdcSchemeTarget = "avelin_korvel_lib::webxdc::webxdc_scheme";

struct MimeEntry {
  std::string_view ext, type;
};
// Sorted by extension; searched by halving.
constexpr std::array kMime = std::to_array<MimeEntry>({
    {"3gp", "video/3gpp"},          {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},           {"apng", "image/apng"},
    {"avif", "image/avif"},         {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},           {"css", "text/css"},
    {"csv", "text/csv"},            {"flac", "audio/flac"},
    {"gif", "image/gif"},           {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},    {"gz", "application/gzip"},
    {"htm", "text/html"},           {"html", "text/html"},
    {"ico", "image/x-icon"},        {"ics", "text/calendar"},
    {"jfif", "image/jpeg"},         {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},          {"js", "text/javascript"},
    {"json", "application/json"},   {"jsonld", "application/ld+json"},
    {"m4a", "audio/mp4"},           {"map", "text/plain"},
    {"md", "text/markdown"},        {"mid", "audio/midi"},
    {"midi", "audio/midi"},         {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},          {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},         {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},           {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},          {"otf", "application/font-sfnt"},
    {"pdf", "application/pdf"},     {"png", "image/png"},
    {"svg", "image/svg+xml"},       {"svgz", "image/svg+xml"},
    {"tar", "application/x-tar"},   {"tif", "image/tiff"},
    {"tiff", "image/tiff"},         {"ttf", "font/ttf"},
    {"txt", "text/plain"},          {"vtt", "text/vtt"},
    {"wasm", "application/wasm"},   {"wav", "audio/wav"},
    {"weba", "audio/webm"},         {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"}, {"webp", "image/webp"},
    {"woff", "application/font-woff"}, {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"}, {"xml", "text/xml"},
    {"zip", "application/zip"},
});
// The halving search in webxdc_mime_type relies on this order, so an entry added out of place
// stops the build. A repeated extension would pass the check, and its first entry would win.
static_assert(std::is_sorted(kMime.begin(), kMime.end(), [](auto& a, auto& b) { return a.ext < b.ext; }));

// Each name ends up as "name=()" in the Permissions-Policy header, for example "camera=()". The
// empty list denies the feature to the page and to the frames in it, so a name left out here falls
// back to the engine's default.
constexpr std::string_view kFeatures[] = {
    "accelerometer", "ambient-light-sensor", "attribution-reporting", "autoplay", "battery", "bluetooth", "camera",
    "ch-ua", "ch-ua-arch", "ch-ua-bitness", "ch-ua-full-version", "ch-ua-full-version-list",
    "ch-ua-high-entropy-values", "ch-ua-mobile", "ch-ua-model", "ch-ua-platform", "ch-ua-platform-version",
    "ch-ua-wow64", "compute-pressure", "cross-origin-isolated", "direct-sockets", "display-capture",
    "encrypted-media", "execution-while-not-rendered", "execution-while-out-of-viewport", "fullscreen",
    "geolocation", "gyroscope", "hid", "identity-credentials-get", "idle-detection", "keyboard-map",
    "magnetometer", "mediasession", "microphone", "midi", "navigation-override", "otp-credentials", "payment",
    "picture-in-picture", "publickey-credentials-get", "screen-wake-lock", "serial", "sync-xhr", "storage-access",
    "usb", "web-share", "window-management", "xr-spatial-tracking", "autofill", "clipboard-read",
    "clipboard-write", "deferred-fetch", "gamepad", "language-detector", "language-model", "manual-text",
    "rewriter", "speaker-selection", "summarizer", "translator", "writer", "all-screens-capture",
    "browsing-topics", "captured-surface-control", "conversion-measurement", "digital-credentials-get",
    "digital-credentials-create", "focus-without-user-activation", "join-ad-interest-group", "local-fonts",
    "monetization", "run-ad-auction", "smart-card", "sync-script", "trust-token-redemption", "unload",
    "vertical-scroll", "document-domain", "window-placement",
};

// The search goes on behind the inserted text, so a replacement that itself contains the
// placeholder is not replaced again. The placeholder must not be empty, since an empty one matches
// at every position and the loop would not end.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

webview::SchemeResponse text_answer(int status, std::string_view body) {
  auto h = add_webxdc_response_headers();
  h.emplace_back("Content-Type", "text/plain");
  return {.status = status, .content_type = "text/plain", .headers = std::move(h), .body = webview::Body::text(body)};
}

// At most this many archive entries are read for the app windows at once; a request
// beyond them waits for one to end.
constexpr size_t kEntryReadsInFlight = 6;
// The static is made on the first call and shared by all callers, so slow reads of one app can
// make another app's requests wait.
async::Semaphore& entry_reads() {
  static async::Semaphore s(kEntryReadsInFlight);
  return s;
}

// The label, request and responder are owned by the coroutine, because it can suspend long after
// webxdc_protocol has returned. The state comes as a plain pointer and has to outlive the task.
async::Awaitable<void> serve_webxdc_request(ShellState* state, std::string label, webview::SchemeRequest request,
                                            webview::Responder responder) {
  // Used for failures that are not about a single archive entry: the cause is logged, and the page
  // sees a 500 with the bare word "Error".
  auto error = [&](const std::string& text) {
    plog::write(plog::Level::Error, kWebxdcSchemeTarget, "Failed to build reply for webxdc protocol: " + text);
    responder.respond(text_answer(500, "Error"));
  };
  // Looked up anew for each request, so once a destroyed window's label has left the registry, a
  // late request ends here.
  auto instance = webxdc_instances().get(label);
  if (!instance) co_return error("webxdc instance not found in open instances");
  if (!state->avelin) co_return error("account not found");
  auto api = state->avelin->api();
  std::string path = request.path.empty() ? "/" : request.path;
  // This path is taken before the archive is asked, so a file of the same name inside an app is
  // never served.
  if (path == "/webxdc.js") {
    auto read = api::shell_facade::webxdc_bridge_facts(*api, instance->account_id, instance->message);
    auto facts = co_await std::move(read);
    // The result has two layers: the outer one fails when the account is missing, the inner one
    // when reading the facts failed. Both have to be tested before info is used.
    if (!facts) co_return error("account not found");
    if (!*facts) co_return error(facts->error().to_string());
    const WebxdcAppInfo* info = &(*facts)->info;
    auto asset = state->assets ? state->assets->get("/webxdc/webxdc.js") : std::nullopt;
    if (!asset) co_return error("webxdc.js not found in assets, this should not happen, please contact developers");
    std::string script(asset->begin(), asset->end());
    // Checked before filling, which is enough: the values put in are ASCII digits, commas and
    // brackets, so they cannot break valid UTF-8.
    if (!g_utf8_validate(script.data(), gssize(script.size()), nullptr)) co_return error("invalid utf-8 sequence");
    // Without a display name the app sees the address as the name.
    std::string self_name = (*facts)->display_name.value_or(info->self_addr);
    std::string filled = fill_webxdc_bridge(std::move(script), info->self_addr, self_name, info->send_update_interval,
                                            info->send_update_max_size);
    auto h = add_webxdc_response_headers();
    h.emplace_back("Content-Type", "text/javascript");
    co_return responder.respond({.status = 200, .content_type = "text/javascript", .headers = std::move(h),
                                 .body = webview::Body::text(filled)});
  }
  // Held until the engine has read the entry or dropped the answer.
  auto permit = std::make_shared<async::SemaphorePermit>(co_await entry_reads().acquire());
  auto open = api::shell_facade::open_webxdc_file(*api, instance->account_id, instance->message, path);
  auto file = co_await std::move(open);
  if (!file) co_return error("account not found");
  auto& opened = *file;
  // A failed open, such as a path the archive does not have, is answered with 404 and not with the
  // 500 used above; the reason stays in the log.
  if (!opened) {
    plog::write(plog::Level::Error, kWebxdcSchemeTarget, "get_webxdc_blob: " + opened.error().to_string());
    co_return responder.respond(text_answer(404, "404 not found"));
  }
  std::string type = webxdc_mime_type(path);
  auto h = add_webxdc_response_headers();
  h.emplace_back("Content-Type", type);
  webview::Body body;
  // A streamed entry takes the permit along, so its slot stays taken after this coroutine has
  // ended. With plain bytes the permit stays here and is given back when the coroutine's frame
  // goes.
  if (opened->entry) {
    // The size has to be read before the entry is moved into the stream; it serves both the stream
    // and the body's declared length.
    const uint64_t length = opened->entry->listed_size();
    GInputStream* stream = entry_stream_new(std::move(*opened->entry), length, std::move(permit));
    body = webview::Body::stream(stream, int64_t(length));
    // Gives up the reference from creation, so below this line the stream may be reached only
    // through the body.
    g_object_unref(stream);
  } else {
    body = webview::Body::bytes(std::move(opened->bytes));
  }
  responder.respond({.status = 200, .content_type = type, .headers = std::move(h), .body = std::move(body)});
}

}  // namespace

// Joins the directives into one header value, parted by "; ". Loading is held to the app's own
// origin plus data: and blob: where listed; the webrtc directive is there because connect-src does
// not govern peer connections.
const std::string& webxdc_csp() {
  static const std::string csp = [] {
    const std::pair<std::string_view, std::vector<std::string>> directives[] = {
        {"default-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'", "blob:"}},
        {"font-src", {"'self'", "data:", "blob:"}},
        {"script-src", {"'self'", "'unsafe-inline'", "'unsafe-eval'", "blob:"}},
        {"connect-src", {"'self'", "ipc:", "data:", "blob:"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"media-src", {"'self'", "data:", "blob:"}},
        {"webrtc", {"'block'"}},
    };
    std::string out;
    for (const auto& [name, sources] : directives) {
      if (!out.empty()) out += "; ";
      out += name;
      std::vector<std::string> all = sources;
      // A scheme source also stands for its localhost origin.
      for (const auto& s : sources)
        if (s.find(':') != std::string::npos && s != "blob:" && s != "data:")
          all.push_back("http://" + s.substr(0, s.find(':')) + ".localhost");
      for (const auto& s : all) out += " " + s;
    }
    return out;
  }();
  return csp;
}

const std::string& webxdc_permissions_policy() {
  static const std::string p = [] {
    std::string out;
    for (auto f : kFeatures) {
      if (!out.empty()) out += ", ";
      out += std::string(f) + "=()";
    }
    return out;
  }();
  return p;
}

webview::Headers add_webxdc_response_headers() {
  return {{"Content-Security-Policy", webxdc_csp()},
          {"X-Content-Type-Options", "nosniff"},
          {"Permissions-Policy", webxdc_permissions_policy()}};
}

// Looks only at the text after the last slash, so a dot in a folder name does not count:
// "/v1.css/readme" has no extension. "/a/Photo.JPG" gives "jpg" and so "image/jpeg", and
// "a.tar.gz" goes by "gz". A name that only starts with a dot, like ".css", or ends with one gets
// the fallback type.
std::string webxdc_mime_type(std::string_view path) {
  std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return "application/octet-stream";
  std::string ext(last.substr(dot + 1));
  // The cast matters for non-ASCII bytes: std::tolower is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  auto it = std::lower_bound(kMime.begin(), kMime.end(), ext, [](const MimeEntry& e, const std::string& k) { return e.ext < k; });
  // lower_bound yields the first entry not below the key, which need not be a match: "jpe" lands
  // on "jpeg". Hence the test for equality, after the test for the end.
  if (it == kMime.end() || it->ext != ext || it->type == "application/pdf") return "application/octet-stream";
  return std::string(it->type);
}

// "é" is the bytes C3 A9 and gives "[195,169]"; an empty text gives "[]". Without the unsigned
// cast, bytes from 128 up could come out negative.
std::string utf8_byte_array(std::string_view text) {
  std::string out = "[";
  for (size_t i = 0; i < text.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(static_cast<unsigned char>(text[i]));
  }
  return out + "]";
}

// The text placeholders include their brackets, so a whole array literal is swapped for another.
// As the inserted arrays hold only digits, commas and brackets, a display name that spells out a
// placeholder cannot be filled in by the later steps, nor can it end a string in the script.
std::string fill_webxdc_bridge(std::string script, std::string_view self_addr, std::string_view self_name,
                               uint64_t send_update_interval, uint64_t send_update_max_size) {
  replace_all(script, "[__TEMPLATE_SELFADDR__]", utf8_byte_array(self_addr));
  replace_all(script, "[__TEMPLATE_SELFNAME__]", utf8_byte_array(self_name));
  replace_all(script, "__TEMPLATE_SEND_UPDATE_INTERVAL__", std::to_string(send_update_interval));
  replace_all(script, "__TEMPLATE_SEND_UPDATE_MAX_SIZE__", std::to_string(send_update_max_size));
  return script;
}

void webxdc_protocol(ShellState& state, webview::SchemeRequest request, webview::Responder responder) {
  plog::write(plog::Level::Trace, kWebxdcSchemeTarget, "webxdc_protocol: " + request.uri + " " + request.path);
  std::string label = request.view_label;
  // The prefix only tells app windows from others; which app it is gets settled in the task, by
  // the full label.
  if (!label.starts_with(kWebxdcLabelPrefix)) {
    std::string text = "prevented other window from accessing webxdc:// scheme (webview label: " + label + ")";
    plog::write(plog::Level::Error, kWebxdcSchemeTarget, text);
    responder.fail(text);
    return;
  }
  async::spawn(*state.runtime,
               serve_webxdc_request(&state, std::move(label), std::move(request), std::move(responder)));
}

}  // namespace avelin::shell
