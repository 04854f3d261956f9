// The window framework: one GTK application with windows, web views, the command channel
// from pages, channels to pages, and custom URL schemes. It knows nothing of what it shows:
// labels, grants, schemes and pages come from the caller.
//
// Threads: App, windows and views live on the GTK thread (ui.hpp). Creating windows and
// views must happen there (from elsewhere: co_await ui::call(...)); the calls of Window,
// View, Channel, Reply and Responder may be made from any thread and run on the GTK thread.
//
// The web-process sandbox is on for every context; downloads, new windows and permission
// requests are refused and navigations leave the own schemes only where the caller allows.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "webview/protocol.hpp"
#include "webview/ui.hpp"

typedef struct _GInputStream GInputStream;

namespace avelin::webview {

using Json = boost::json::value;
using Headers = std::vector<std::pair<std::string, std::string>>;

class App;
class View;
class Window;
class WebContext;

// ---- web contexts --------------------------------------------------------------------

enum class ContextKind {
  Main,       // the application's own pages, persistent data
  Auxiliary,  // further pages of the application, kept apart from the main one
  Isolated,   // one per data folder (untrusted content with its own storage)
  Ephemeral,  // nothing kept
};

struct ContextOptions {
  ContextKind kind = ContextKind::Main;
  std::filesystem::path data_folder;  // Isolated: required; Main: optional
  std::string proxy_url;              // empty: the system's; set for untrusted content
  // Lets web processes run outside the sandbox; only for a caller that must.
  bool unsandboxed = false;
  // Downloads are cancelled unless this returns true for the URL.
  std::function<bool(const std::string& url)> allow_download;
  // Told on the GTK thread once a refused download has ended (nothing was written).
  std::function<void(const std::string& url)> download_refused;
  // The engine's memory limit for the context's web processes, in MiB: from a third of it a
  // process is made to free what it can, and at half as much again it is ended; 0 leaves
  // the engine's own limit (the machine's memory).
  uint32_t memory_limit_mb = 0;
};

// ---- URL schemes ---------------------------------------------------------------------

struct SchemeRequest {
  std::string method;
  std::string uri;
  std::string scheme;
  std::string path;
  Headers headers;
  std::vector<uint8_t> body;
  std::string view_label;    // of the requesting view, from the native view
  std::string window_label;  // its window's
  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

class Body {
 public:
  Body() = default;
  static Body bytes(std::vector<uint8_t> b);
  static Body text(std::string_view s);
  static Body file(std::filesystem::path path);
  // Takes a reference to the stream; `length` -1 when unknown (no Range support then).
  static Body stream(GInputStream* stream, int64_t length);

  struct Impl;
  std::shared_ptr<Impl> impl;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type = "application/octet-stream";
  Headers headers;
  Body body;
};

// One-shot: the first respond() or fail() answers the request, later ones do nothing. It
// may be used from any thread; a responder dropped without an answer ends the request with
// an error, so no page waits for ever.
class Responder {
 public:
  struct State;
  explicit Responder(std::shared_ptr<State> s);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  ~Responder();
  // A body of known length answers a "Range" request (GET or HEAD) with 206 and the range,
  // or 416 when it cannot be met; status 200 responses only.
  void respond(SchemeResponse r);
  // Ends the request with a network error carrying `message`.
  void fail(std::string message);

 private:
  std::shared_ptr<State> state_;
};

using SchemeHandler = std::function<void(SchemeRequest, Responder)>;

class WebContext {
 public:
  // Registers the scheme on this context (secure, CORS-enabled). Pages of these schemes are
  // the ones whose commands the channel accepts. Call before the first view loads.
  void register_scheme(const std::string& scheme, SchemeHandler handler);
  bool is_own_scheme(std::string_view scheme) const;
  ContextKind kind() const;

  struct Impl;
  explicit WebContext(std::unique_ptr<Impl> impl);
  ~WebContext();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- commands ------------------------------------------------------------------------

// The answer to one command call; the first resolve() or reject() answers, a Reply dropped
// unanswered rejects with a text naming the command. Any thread.
class Reply {
 public:
  struct State;
  explicit Reply(std::shared_ptr<State> s);
  Reply(Reply&&) noexcept;
  Reply& operator=(Reply&&) noexcept;
  ~Reply();
  void resolve(const Json& value);
  void reject(const Json& value);
  bool answered() const;

 private:
  friend class App;
  std::shared_ptr<State> state_;
};

class Channel;

struct CommandCall {
  std::string name;
  Json args;
  std::string window_label;  // from the native view, never from the page
  std::string view_label;
  std::weak_ptr<View> view;
  uint64_t page_generation = 0;  // of the calling page
  Reply reply;
  // The channel handle that the page passed under `key`.
  Result<Channel> channel(std::string_view key) const;
};

// Returns whether it handled the call (and so took or answered the reply); an unhandled
// call is answered "Command NAME not found".
using CommandHandler = std::function<bool(CommandCall&)>;

// ---- channels to a page --------------------------------------------------------------

// Messages to one callback of one page, in order. Each is a JSON text passed to the page as
// an argument (never spliced into a script) and parsed there. A send made for a page that
// has since been replaced fails.
class Channel {
 public:
  Channel() = default;
  // `done` (optional) runs on the GTK thread once the page took the message or it failed.
  void send(std::string json_text, std::function<void(Result<void>)> done = {}) const;
  uint64_t page_generation() const { return generation_; }
  bool valid() const { return !view_.expired(); }

 private:
  friend struct CommandCall;
  friend class View;
  std::weak_ptr<View> view_;
  ChannelHandle handle_;
  uint64_t generation_ = 0;
};

// ---- views ---------------------------------------------------------------------------

struct NavigationRequest {
  enum Kind { Navigation, NewWindow } kind = Navigation;
  std::string url;
  bool main_frame = true;
  bool user_gesture = false;
  bool link_clicked = false;  // the user followed a link (not a script, a form or a refresh)
  // A followed link's visible text, when the pointer is over that link; else empty.
  std::string link_text;
};

struct ViewOptions {
  std::string label;                     // empty: the window's label
  std::shared_ptr<WebContext> context;   // null: the main context
  std::string url;                       // loaded once the view exists
  std::vector<std::string> scripts_all_frames;  // document start, every frame
  std::vector<std::string> scripts_top_frame;   // document start, top frame
  bool commands = true;                  // the command channel; false: no window.webkit
  std::optional<int> height;             // packed with this height instead of filling
  bool developer_tools = false;
  double zoom = 1.0;
  // Decides navigations and new windows. Default: navigations to the context's own
  // schemes (and about:blank) pass, new windows never.
  std::function<bool(const NavigationRequest&)> navigation;
  // Decides whether a response is shown; default: only types the view can show.
  std::function<bool(const std::string& mime, const std::string& url)> response;
  // Decides a permission request by its kind ("media:audio", "media:video",
  // "media:audio+video", "media:display", "geolocation", "notification", "clipboard", ...).
  // Default: denied.
  std::function<bool(const std::string& kind)> permission;
  // Local files dropped on the view.
  std::function<void(std::vector<std::filesystem::path>)> file_drop;
  // When set, the engine loads no URL (page, frame or subresource) of any other scheme;
  // the page is loaded once the filter is in place.
  std::optional<std::vector<std::string>> allowed_schemes;
  bool javascript = true;         // scripts of the page
  bool javascript_markup = true;  // <script> elements and inline handlers
  // False: the engine opens no connection and looks up no name ahead of a load: a clicked
  // link is not pre-connected while its navigation waits for the decision, and the page's
  // preconnect, dns-prefetch, prefetch and preload links do nothing.
  bool speculative_loads = true;
  // False: the engine paints the page straight into the window, without its GL compositor
  // (and so without WebGL), which on a software GL costs more than it gives.
  bool gl_compositing = true;
};

class View : public std::enable_shared_from_this<View> {
 public:
  const std::string& label() const;
  const std::string& window_label() const;
  void navigate(std::string url);
  // GTK thread: the address the view shows now (empty before its first load).
  std::string uri() const;
  void reload();
  void set_zoom(double factor);
  // Swaps the filter of ViewOptions::allowed_schemes (unset: none) and then reloads.
  void set_allowed_schemes(std::optional<std::vector<std::string>> schemes);
  // Starts `script` in the page's main world without waiting for its result; fails only
  // when the view is gone.
  Result<void> run_script(std::string script);
  // Counts committed page loads; a page's channels belong to the generation it was in.
  uint64_t page_generation() const;
  // Runs on the GTK thread each time a load finished (or failed), with the URL.
  void on_load_finished(std::function<void(const std::string& url, bool failed)> f);
  bool alive() const;

  struct Impl;
  explicit View(std::unique_ptr<Impl> impl);
  ~View();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- windows -------------------------------------------------------------------------

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, not premultiplied
};

struct WindowOptions {
  std::string label;
  int width = 800;
  int height = 600;
  std::string title;
  std::optional<Rgba> icon;
  bool visible = true;
};

struct WindowEvent {
  enum Kind { CloseRequested, Resized, ScaleFactorChanged, Focused, Destroyed } kind;
  int width = 0, height = 0;
  int scale_factor = 1;
  bool focused = false;
  // CloseRequested only: keeps the window open.
  void prevent_close() { prevented = true; }
  bool prevented = false;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  const std::string& label() const;
  void show();
  void hide();
  void present();
  // Asks to close: raises CloseRequested, which a handler may prevent.
  void close();
  // Destroys without asking.
  void destroy();
  void set_title(std::string title);
  void set_keep_above(bool above);
  // As the window manager last reported it.
  bool keep_above() const;
  // Not available on this platform: neither X11 nor Wayland lets a program keep its windows
  // out of screenshots and screen sharing.
  static constexpr bool content_protection_supported() { return false; }
  Result<void> set_content_protected(bool on);
  bool alive() const;
  // GTK thread: the window's events.
  void on_event(std::function<void(WindowEvent&)> handler);
  // GTK thread: adds a web view below the ones it has.
  Result<std::shared_ptr<View>> add_view(ViewOptions options);
  std::vector<std::shared_ptr<View>> views() const;

  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  ~Window();
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- the application -----------------------------------------------------------------

struct AppOptions {
  std::string application_id = "org.avelin.App";
  std::filesystem::path data_folder;  // of the main context; empty: WebKit's default
  // The main context's memory limit in MiB, from a third of which its web process is made to
  // free what it can (collect its garbage, drop caches); never ended for it. 0 leaves the
  // engine's own (the machine's memory, so that a page grown by long use never gave back).
  uint32_t main_memory_limit_mb = 0;
};

class App {
 public:
  // One per process, made on the thread that becomes the GTK thread.
  explicit App(AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  static App* instance();

  // Starts GTK without running the loop (the loop is then run by run() or iterated by
  // the caller). Idempotent.
  Result<void> start();
  // Runs the loop until quit(); returns quit()'s code. `on_ready` runs once started.
  int run(std::function<void()> on_ready = {});
  void quit(int code = 0);

  // Commands: the grant table, the handler of application commands, and named commands of
  // plugins (checked against the same table).
  void set_acl(Acl acl);
  void set_command_handler(CommandHandler handler);
  void add_command(const std::string& name, std::function<void(CommandCall&)> handler);

  std::shared_ptr<WebContext> main_context();
  std::shared_ptr<WebContext> auxiliary_context();
  // The isolated context of a data folder (the same object for the same folder while it
  // lives), or a new ephemeral one.
  Result<std::shared_ptr<WebContext>> context(const ContextOptions& wanted);

  // GTK thread. Labels are unique among live windows.
  Result<std::shared_ptr<Window>> create_window(WindowOptions options);
  // The icon of every window made afterwards that brings none of its own.
  void set_default_window_icon(std::optional<Rgba> icon);
  // Any thread.
  std::shared_ptr<Window> window(std::string_view label) const;
  std::shared_ptr<View> view(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Answers a command message from a view; the decoding and checks the channel applies.
  void dispatch(View& view, std::string_view message, Reply reply);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace avelin::webview
