// The framework's native side: the Impl records behind the public handles. Included by the
// framework's own sources, its plugins and the test hook only (it pulls in GTK and WebKit).
#pragma once

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "webview/webview.hpp"

namespace avelin::webview {

// Between the framework's pixels and gdk-pixbuf's (rgba_image.cpp): the pixbuf is new, null
// for an empty image; an image without alpha gains an opaque one.
Rgba rgba_of(GdkPixbuf* pb);
GdkPixbuf* pixbuf_of(const Rgba& image);

struct Body::Impl {
  enum Kind { Bytes, File, Stream } kind = Bytes;
  std::vector<uint8_t> bytes;
  std::filesystem::path path;
  GInputStream* stream = nullptr;
  int64_t length = -1;
  ~Impl() {
    if (stream) g_object_unref(stream);
  }
};

struct WebContext::Impl {
  ContextKind kind = ContextKind::Main;
  ContextOptions wanted;
  WebKitWebContext* ctx = nullptr;
  mutable std::mutex mu;
  std::map<std::string, SchemeHandler, std::less<>> schemes;
  ~Impl();
};

struct PendingSend {
  ChannelHandle handle;
  uint64_t generation = 0;
  uint64_t seq = 0;
  std::string payload;
  std::function<void(Result<void>)> done;
};

struct View::Impl {
  App* app = nullptr;
  std::string label;
  std::string window_label;
  std::shared_ptr<WebContext> context;
  ViewOptions options;
  WebKitWebView* view = nullptr;  // owned by its window; null once destroyed
  WebKitUserContentManager* content = nullptr;
  std::string key;
  std::atomic<uint64_t> generation{0};
  std::vector<std::function<void(const std::string&, bool)>> load_finished;
  // The page last committed, and the loads made after its engine process crashed.
  std::string committed_uri;
  // The link under the pointer, as the engine last told: its address and its text.
  std::string hovered_link_uri, hovered_link_text;
  int crash_reloads = 0;
  bool loading_after_crash = false;
  // Channel sends, in order; drained on the GTK thread.
  std::mutex send_mu;
  std::deque<PendingSend> sends;
  bool drain_queued = false;
  uint64_t next_seq = 0;
};

struct Window::Impl {
  App* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // null once destroyed
  GtkWidget* box = nullptr;
  std::vector<std::shared_ptr<View>> views;
  std::vector<std::function<void(WindowEvent&)>> handlers;
  std::atomic<bool> keep_above{false};
  std::atomic<bool> maximized{false};
  int last_width = 0, last_height = 0;
};

struct App::Impl {
  AppOptions options;
  std::optional<Rgba> default_window_icon;
  GtkApplication* gtk = nullptr;
  bool started = false;
  int exit_code = 0;
  std::function<void()> on_ready;
  Acl acl;
  CommandHandler handler;
  std::map<std::string, std::function<void(CommandCall&)>, std::less<>> commands;
  std::shared_ptr<WebContext> main, auxiliary;
  std::map<std::filesystem::path, std::weak_ptr<WebContext>> isolated;
  mutable std::mutex mu;  // the registries below; never held across a call out
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows;
  std::map<std::string, std::weak_ptr<View>, std::less<>> views;
};

// The compiled filter that blocks every URL but those of the schemes (null when it did not
// compile), on the GTK thread; the source text for tests.
void with_content_filter(const std::vector<std::string>& allowed_schemes,
                         std::function<void(WebKitUserContentFilter*)> done);
std::string content_filter_source(const std::vector<std::string>& allowed_schemes);

// The framework's view behind a native one (null for views it did not make).
std::shared_ptr<View> view_of(WebKitWebView* native);

}  // namespace avelin::webview
