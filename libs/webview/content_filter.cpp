// Content filters that let a view load URLs of a few schemes only. The engine compiles a
// filter asynchronously into a store on disk; each distinct list is compiled once per
// process and then shared by every view that asks for it.
#include <glib/gstdio.h>

#include <boost/json.hpp>
#include <map>

#include "webview/internal.hpp"

namespace avelin::webview {

namespace {

struct Pending {
  WebKitUserContentFilter* filter = nullptr;
  bool done = false;
  std::vector<std::function<void(WebKitUserContentFilter*)>> waiting;
};

std::map<std::string, Pending>& compiled() {
  static std::map<std::string, Pending> m;  // GTK thread only
  return m;
}

WebKitUserContentFilterStore* store() {
  static WebKitUserContentFilterStore* s = [] {
    gchar* dir = g_build_filename(g_get_user_cache_dir(), g_get_prgname() ? g_get_prgname() : "avelin",
                                  "content-filters", nullptr);
    g_mkdir_with_parents(dir, 0700);
    auto* st = webkit_user_content_filter_store_new(dir);
    g_free(dir);
    return st;
  }();
  return s;
}

}  // namespace

std::string content_filter_source(const std::vector<std::string>& allowed_schemes) {
  boost::json::array rules;
  rules.push_back({{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "block"}}}});
  for (const auto& scheme : allowed_schemes) {
    // Scheme names are letters, digits, "+", "-" and "."; the dot and plus need escaping.
    std::string pattern = "^";
    for (char c : scheme) {
      if (c == '.' || c == '+') pattern += '\\';
      pattern += c;
    }
    pattern += ':';
    rules.push_back({{"trigger", {{"url-filter", pattern}}}, {"action", {{"type", "ignore-previous-rules"}}}});
  }
  return boost::json::serialize(rules);
}

void with_content_filter(const std::vector<std::string>& allowed_schemes,
                         std::function<void(WebKitUserContentFilter*)> done) {
  std::string source = content_filter_source(allowed_schemes);
  auto& entry = compiled()[source];
  if (entry.done) return done(entry.filter);
  entry.waiting.push_back(std::move(done));
  if (entry.waiting.size() > 1) return;  // a compilation runs already
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(source.data()), gssize(source.size()));
  std::string id = std::string("allow-") + g_checksum_get_string(sum);
  g_checksum_free(sum);
  GBytes* bytes = g_bytes_new(source.data(), source.size());
  auto* key = new std::string(source);
  webkit_user_content_filter_store_save(
      store(), id.c_str(), bytes, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::string> key(static_cast<std::string*>(data));
        GError* err = nullptr;
        WebKitUserContentFilter* f =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(src), res, &err);
        if (err) {
          g_warning("content filter not compiled: %s", err->message);
          g_error_free(err);
        }
        auto& e = compiled()[*key];
        e.filter = f;
        e.done = true;
        auto waiting = std::move(e.waiting);
        for (auto& w : waiting) w(f);
      },
      key);
  g_bytes_unref(bytes);
}

void View::set_allowed_schemes(std::optional<std::vector<std::string>> schemes) {
  ui::post([self = shared_from_this(), schemes = std::move(schemes)] {
    auto& impl = self->impl();
    if (!impl.view) return;
    impl.options.allowed_schemes = schemes;
    if (!schemes) {
      webkit_user_content_manager_remove_all_filters(impl.content);
      webkit_web_view_reload(impl.view);
      return;
    }
    with_content_filter(*schemes, [self](WebKitUserContentFilter* f) {
      auto& impl = self->impl();
      if (!impl.view) return;
      webkit_user_content_manager_remove_all_filters(impl.content);
      // A filter that did not compile loads nothing rather than everything.
      if (!f) {
        webkit_web_view_load_uri(impl.view, "about:blank");
        return;
      }
      webkit_user_content_manager_add_filter(impl.content, f);
      webkit_web_view_reload(impl.view);
    });
  });
}

}  // namespace avelin::webview
