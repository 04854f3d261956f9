/*
 * Computes the secrets, labels, addresses, titles and folders of app windows from plain values,
 * without touching a window. URLs are parsed by GLib with one set of flags and rebuilt from chosen
 * pieces; the start page's scheme and host are fixed here, whatever the app hands in. A label
 * depends only on the secret, account and message, so it comes out the same each time while the
 * secret is kept.
 */
#include "webxdc_window/window_support.hpp"

#include <glib.h>
#include <sys/random.h>

#include <memory>

#include "api/shell_facade_types.hpp"

namespace avelin::shell {

namespace {

struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriFree>;

// Percent escapes stay as written, so taking a URL apart and rebuilding it neither decodes "%2F"
// nor escapes it twice.
constexpr GUriFlags kFlags = GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED);

// Returns null on failure. The copy gives GLib the terminating zero that a string_view need not
// have.
UriPtr parse(std::string_view text, std::string* error = nullptr) {
  GError* err = nullptr;
  std::string t(text);
  GUri* u = g_uri_parse(t.c_str(), kFlags, &err);
  if (!u && error) *error = err ? err->message : "invalid URL";
  if (err) g_error_free(err);
  return UriPtr(u);
}

std::string text_of(GUri* u) {
  char* s = g_uri_to_string(u);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string or_empty(const char* s) { return s ? s : ""; }

}  // namespace

std::string generate_window_state_secret() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < 64) {
    unsigned char buf[64];
    ssize_t n = ::getrandom(buf, sizeof buf, 0);
    // Bytes from 248 up are dropped and a read may be short, so one round can yield fewer than 64
    // characters; the outer loop then draws again.
    for (ssize_t i = 0; i < n && out.size() < 64; ++i)
      if (buf[i] < 248) out += kAlphabet[buf[i] % 62];  // 248 = 4 * 62: no bias
  }
  return out;
}

// The dashes keep the ids apart: without them account 1 with message 23 and account 12 with
// message 3 would hash the same text.
std::string webxdc_window_label(std::string_view secret, uint32_t account_id, uint32_t message_id) {
  std::string text = std::string(secret) + "-" + std::to_string(account_id) + "-" + std::to_string(message_id);
  guint8 digest[32];
  gsize len = sizeof digest;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), gssize(text.size()));
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string label(kWebxdcLabelPrefix);
  for (guint8 b : digest) {
    label += kHex[b >> 4];
    label += kHex[b & 15];
  }
  return label;
}

std::string webxdc_index_url() { return "webxdc://localhost/index.html"; }

Result<std::string> webxdc_app_url(std::string_view href) {
  // Resolving against the root runs the dot-segment removal of an absolute reference.
  std::string error;
  UriPtr base = parse("webxdc://localhost/");
  // With the root in front, an href such as "other:page" is only a path, not a new scheme.
  // "../../a.html?x" resolves to the path "/a.html" with the query "x".
  std::string whole = "webxdc://localhost/" + std::string(href);
  GError* err = nullptr;
  GUri* u = g_uri_parse_relative(base.get(), whole.c_str(), kFlags, &err);
  if (!u) {
    std::string msg = err ? err->message : "invalid URL";
    if (err) g_error_free(err);
    return fail(msg);
  }
  UriPtr parsed(u);
  std::string path = or_empty(g_uri_get_path(u));
  GUri* out = g_uri_build(kFlags, "webxdc", nullptr, "localhost", -1, path.empty() ? "/index.html" : path.c_str(),
                          g_uri_get_query(u), g_uri_get_fragment(u));
  UriPtr result(out);
  return text_of(out);
}

// An address that does not parse gives the fixed close page, so the caller has a target either
// way.
std::string webxdc_close_target(std::string_view app_url) {
  UriPtr u = parse(app_url);
  if (!u) return "webxdc://localhost/webxdc.js";
  UriPtr out(g_uri_build(kFlags, g_uri_get_scheme(u.get()), nullptr, g_uri_get_host(u.get()), g_uri_get_port(u.get()),
                         "/webxdc.js", g_uri_get_query(u.get()), g_uri_get_fragment(u.get())));
  return text_of(out.get());
}

// An unparsable URL on either side counts as different. Case is ignored in scheme and host; ports
// are compared as parsed, so a URL without a port differs from one that writes it out.
bool same_scheme_host_port(std::string_view start, std::string_view url) {
  UriPtr a = parse(start), b = parse(url);
  if (!a || !b) return false;
  auto lower = [](const char* s) {
    std::string t = or_empty(s);
    for (auto& c : t) c = char(g_ascii_tolower(c));
    return t;
  };
  const char* ha = g_uri_get_host(a.get());
  const char* hb = g_uri_get_host(b.get());
  return lower(g_uri_get_scheme(a.get())) == lower(g_uri_get_scheme(b.get())) && bool(ha) == bool(hb) &&
         (!ha || lower(ha) == lower(hb)) && g_uri_get_port(a.get()) == g_uri_get_port(b.get());
}

std::string truncate_with_ellipsis(std::string_view text, size_t limit) {
  size_t count = 0, i = 0;
  while (i < text.size()) {
    // Tested only while text remains, so a text of exactly the limit stays whole: with limit 3,
    // "abc" is unchanged and "abcd" becomes "abc…".
    if (count == limit) return std::string(text.substr(0, i)) + "\u2026";
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length, so a cut never splits a valid character: E2 shifted right by
    // 4 is 14, hence three bytes. A stray byte counts as one character.
    size_t step = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += step;
    ++count;
  }
  return std::string(text);
}

// An empty document name drops its separator too. The chat name comes last and is not shortened.
std::string webxdc_window_title(const WebxdcAppInfo& info, std::string_view chat_name) {
  std::string t;
  if (!info.document.empty()) t = truncate_with_ellipsis(info.document, 32) + " - ";
  t += truncate_with_ellipsis(info.name, 42);
  t += " \u2013 ";
  t += chat_name;
  return t;
}

std::filesystem::path webxdc_browsing_data_dir(const std::filesystem::path& data_dir, uint32_t account_id) {
  return data_dir / "WebxdcBrowsingData" / ("acc_" + std::to_string(account_id));
}

std::filesystem::path webxdc_instance_data_dir(const std::filesystem::path& data_dir, uint32_t account_id,
                                               uint32_t message_id) {
  return webxdc_browsing_data_dir(data_dir, account_id) / std::to_string(message_id);
}

}  // namespace avelin::shell
