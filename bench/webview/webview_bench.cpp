// Command round trips and channel messages through the framework against a bare WebKitGTK
// view with a plain reply handler and direct call_async_javascript_function, same page,
// same process, alternating; and start to first painted frame, each side a fresh process.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "bench_desktop.hpp"
#include "bench_portal.hpp"
#include "bench_support.hpp"
#include "webview/internal.hpp"
#include "webview/testing.hpp"

namespace wv = avelin::webview;
namespace json = boost::json;
using wv::testing::pump_until;

namespace {

// Without a display, start again inside a desktop of our own.
const bool g_display = avelin::bench::in_desktop(AVELIN_DESKTOP_ENV);

// ---- start to first paint: a child process per start ----------------------------------

// The one page of the app. Two animation frames after it starts, its first frame has been
// painted; it then tells the program through the channel its side has.
const char* kPaintPage =
    "<!doctype html><body>bench<script>"
    "requestAnimationFrame(() => requestAnimationFrame(() => {"
    "  if (window.__avelin) __avelin.invoke('painted', {});"
    "  else window.webkit.messageHandlers.painted.postMessage(0);"
    "}));</script></body>";
constexpr const char* kPaintEnv = "AVELIN_FIRST_PAINT";  // "ours:FD" or "bare:FD"
constexpr const char* kNoGlEnv = "AVELIN_FIRST_PAINT_NO_GL";  // set: the bare view without the GL compositor

[[noreturn]] void painted(int fd) {
  (void)!write(fd, "p", 1);
  _exit(0);
}

// The framework's one-page app, from nothing: application, window, view, page.
[[noreturn]] void first_paint_ours(int fd) {
  wv::App app{{.application_id = "org.avelin.FirstPaintBench", .data_folder = {}}};
  wv::Acl acl;
  acl.grant("painted", {.windows = {"paint"}, .views = {}});
  app.set_acl(std::move(acl));
  app.set_command_handler([fd](wv::CommandCall& c) {
    if (c.name != "painted") return false;
    painted(fd);
  });
  app.main_context()->register_scheme("bench", [](wv::SchemeRequest, wv::Responder r) {
    r.respond({.status = 200, .content_type = "text/html", .headers = {},
               .body = wv::Body::text(kPaintPage)});
  });
  app.run([&app] {
    auto w = app.create_window({.label = "paint", .width = 400, .height = 300, .title = {},
                                .icon = {}, .visible = true});
    if (!w) _exit(3);
    wv::ViewOptions view;
    view.url = "bench://app/index.html";
    if (!(*w)->add_view(std::move(view))) _exit(3);
  });
  _exit(4);
}

// A bare GtkWindow with a WebKitWebView showing the same page from the same scheme, with
// the web-process sandbox on as the framework has it.
[[noreturn]] void first_paint_bare(int fd) {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* ctx = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  webkit_web_context_register_uri_scheme(
      ctx, "bench",
      [](WebKitURISchemeRequest* req, gpointer) {
        GInputStream* s = g_memory_input_stream_new_from_data(kPaintPage, -1, nullptr);
        webkit_uri_scheme_request_finish(req, s, -1, "text/html");
        g_object_unref(s);
      },
      nullptr, nullptr);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, "painted");
  g_signal_connect(ucm, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer fd) {
                     painted(static_cast<int>(reinterpret_cast<intptr_t>(fd)));
                   }),
                   reinterpret_cast<gpointer>(static_cast<intptr_t>(fd)));
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  // Painting as the desktop program paints where it goes without the GL compositor (the
  // start-up benchmark asks for it; the CPU painting itself comes with the environment).
  if (std::getenv(kNoGlEnv))
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "bench://app/index.html");
  gtk_main();
  _exit(4);
}

// A child started by the benchmark below: "ours:FD" or "bare:FD". Never returns.
[[noreturn]] void first_paint_child(std::string_view role) {
  int fd = std::atoi(std::string(role.substr(role.find(':') + 1)).c_str());
  unsetenv(kPaintEnv);
  if (role.starts_with("ours:")) first_paint_ours(fd);
  first_paint_bare(fd);
}

// Seconds from starting a child of `side` to its first painted frame; none if it failed.
std::optional<double> start_to_first_paint(const char* side) {
  return avelin::bench::seconds_to_first_byte("/proc/self/exe", std::string(kPaintEnv) + "=" + side + ":");
}

// Both sides' times per iteration; the ratios ours / bare as counters.
struct OursVsBare {
  std::vector<double> ratios;
  double ours = 0, bare = 0;
  void add(double o, double b) {
    ours += o;
    bare += b;
    ratios.push_back(o / b);
  }
  void report(benchmark::State& state) const {
    double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1000;
    state.counters["bare_ms"] = bare / n * 1000;
    avelin::bench::ratio_counters(state, ratios);
  }
};

void BM_StartToFirstPaint(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  state.SetLabel(avelin::bench::start_desktop_portal() ? "desktop portal started before both sides"
                                                       : "no desktop portal: our side starts it");
  OursVsBare times;
  bool ours_first = true;
  for (auto _ : state) {
    // Alternating which side starts first, so that neither always finds the caches warm.
    std::optional<double> ours, bare;
    if (ours_first) ours = start_to_first_paint("ours");
    bare = start_to_first_paint("bare");
    if (!ours_first) ours = start_to_first_paint("ours");
    ours_first = !ours_first;
    if (!ours || !bare) return state.SkipWithError("a child did not paint");
    times.add(*ours, *bare);
  }
  times.report(state);
}

constexpr int64_t kBigSize = 500LL * 1000 * 1000;

// A sparse 500 MB file in the run's temporary HOME.
const std::filesystem::path& big_file() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / "big.bin";
    std::ofstream{p};  // created empty, then made sparse at its full size
    std::filesystem::resize_file(p, kBigSize);
    return p;
  }();
  return path;
}

// This process's peak resident memory since the last reset, in bytes.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_bytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) * 1024;
  return 0;
}

const char* kPage = "<!doctype html><body>bench</body>";

struct Setup {
  wv::App app{{.application_id = "org.avelin.WebviewBench", .data_folder = {}}};
  std::shared_ptr<wv::View> ours;
  WebKitWebView* bare = nullptr;
  GtkWidget* bare_window = nullptr;
  std::vector<wv::Channel> channels;

  Setup() {
    if (!app.start()) std::abort();
    wv::Acl acl;
    acl.grant("echo", {.windows = {"bench"}, .views = {}});
    acl.grant("subscribe", {.windows = {"bench"}, .views = {}});
    app.set_acl(std::move(acl));
    app.set_command_handler([this](wv::CommandCall& c) {
      if (c.name == "echo") {
        c.reply.resolve(c.args);
        return true;
      }
      if (c.name == "subscribe") {
        channels.push_back(*c.channel("channel"));
        c.reply.resolve(nullptr);
        return true;
      }
      return false;
    });
    auto serve = [](wv::SchemeRequest req, wv::Responder r) {
      if (req.path == "/big")
        return r.respond({.status = 200, .content_type = "application/octet-stream", .headers = {},
                          .body = wv::Body::file(big_file())});
      if (req.path == "/blob")
        return r.respond({.status = 200, .content_type = "application/octet-stream", .headers = {},
                          .body = wv::Body::bytes(std::vector<uint8_t>(64 * 1024, 7))});
      r.respond({.status = 200, .content_type = "text/html", .headers = {}, .body = wv::Body::text(kPage)});
    };
    app.main_context()->register_scheme("bench", serve);
    auto w = *app.create_window({.label = "bench", .width = 400, .height = 300, .title = {}, .icon = {},
                                 .visible = true});
    bool loaded = false;
    ours = *w->add_view({});
    ours->on_load_finished([&](const std::string&, bool) { loaded = true; });
    ours->navigate("bench://app/index.html");
    pump_until([&] { return loaded; });
    auto r = wv::testing::eval_wait(*ours,
        "window.got = 0; await __avelin.invoke('subscribe', {channel: new __avelin.Channel(() => { window.got++; })});"
        "return 1;");
    if (!r) std::abort();

    // The bare side: its own context with the same scheme, a reply handler that echoes.
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(ctx, TRUE);
    webkit_web_context_register_uri_scheme(
        ctx, "bench",
        [](WebKitURISchemeRequest* req, gpointer) {
          if (std::string_view(webkit_uri_scheme_request_get_path(req)) == "/big") {
            GFile* f = g_file_new_for_path(big_file().c_str());
            GFileInputStream* in = g_file_read(f, nullptr, nullptr);
            webkit_uri_scheme_request_finish(req, G_INPUT_STREAM(in), kBigSize, "application/octet-stream");
            g_object_unref(in);
            g_object_unref(f);
            return;
          }
          if (std::string_view(webkit_uri_scheme_request_get_path(req)) == "/blob") {
            // The same work as the other side: a fresh 64 KiB body per request.
            auto* body = new std::vector<uint8_t>(64 * 1024, 7);
            GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                       [](gpointer b) { delete static_cast<std::vector<uint8_t>*>(b); }, body);
            GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
            g_bytes_unref(bytes);
            webkit_uri_scheme_request_finish(req, s, 64 * 1024, "application/octet-stream");
            g_object_unref(s);
            return;
          }
          GInputStream* s = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
          webkit_uri_scheme_request_finish(req, s, -1, "text/html");
          g_object_unref(s);
        },
        nullptr, nullptr);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::bare",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply, gpointer) {
                       webkit_script_message_reply_return_value(reply, v);
                       return TRUE;
                     }),
                     nullptr);
    bare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(bare_window), GTK_WIDGET(bare));
    gtk_widget_show_all(bare_window);
    bool bare_loaded = false;
    g_signal_connect(bare, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &bare_loaded);
    webkit_web_view_load_uri(bare, "bench://app/index.html");
    pump_until([&] { return bare_loaded; });
  }

  // Runs `body` as an async function in the bare view; its number result.
  double bare_eval(const char* body) {
    std::optional<double> out;
    webkit_web_view_call_async_javascript_function(
        bare, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          *static_cast<std::optional<double>*>(d) = v ? jsc_value_to_double(v) : -1;
          if (v) g_object_unref(v);
        },
        &out);
    pump_until([&] { return out.has_value(); });
    return *out;
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

void BM_InvokeRoundTrips(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  auto& s = setup();
  OursVsBare times;
  for (auto _ : state) {
    auto ours = wv::testing::eval_wait(*s.ours,
        "const t = performance.now(); for (let i = 0; i < 10000; i++) await __avelin.invoke('echo', {i});"
        "return (performance.now() - t) / 1000;");
    double bare = s.bare_eval(
        "const h = window.webkit.messageHandlers.bare; const t = performance.now();"
        "for (let i = 0; i < 10000; i++) await h.postMessage({i}); return (performance.now() - t) / 1000;");
    times.add(ours->to_number<double>(), bare);
  }
  times.report(state);
}
BENCHMARK(BM_InvokeRoundTrips)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SchemeFetches(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  auto& s = setup();
  const char* loop =
      "const t = performance.now(); let n = 0;"
      "for (let i = 0; i < 1000; i++) n += (await (await fetch('/blob?' + i)).arrayBuffer()).byteLength;"
      "if (n !== 1000 * 65536) throw new Error('short'); return (performance.now() - t) / 1000;";
  OursVsBare times;
  for (auto _ : state) {
    auto ours = wv::testing::eval_wait(*s.ours, loop);
    if (!ours) return state.SkipWithError(ours.error().to_string().c_str());
    times.add(ours->to_number<double>(), s.bare_eval(loop));
  }
  times.report(state);
}
BENCHMARK(BM_SchemeFetches)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_StreamedFilePeakMemory(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  auto& s = setup();
  big_file();
  const char* loop =
      "const r = (await fetch('/big')).body.getReader(); let n = 0;"
      "for (;;) { const {done, value} = await r.read(); if (done) break; n += value.length; }"
      "if (n !== 500000000) throw new Error('short ' + n); return n;";
  OursVsBare peaks;
  for (auto _ : state) {
    const double base_ours = (reset_peak(), peak_bytes());
    auto ours = wv::testing::eval_wait(*s.ours, loop);
    if (!ours) return state.SkipWithError(ours.error().to_string().c_str());
    const double ours_peak = peak_bytes() - base_ours;
    const double base_bare = (reset_peak(), peak_bytes());
    if (s.bare_eval(loop) != 500000000) return state.SkipWithError("bare stream short");
    const double bare_peak = peak_bytes() - base_bare;
    // Growth of the peak over the resident size before; at least a page each.
    peaks.add(std::max(ours_peak, 4096.0), std::max(bare_peak, 4096.0));
  }
  avelin::bench::ratio_counters(state, peaks.ratios);
  state.counters["ours_peak_mb"] = peaks.ours / double(state.iterations()) / 1e6;
  state.counters["bare_peak_mb"] = peaks.bare / double(state.iterations()) / 1e6;
}
BENCHMARK(BM_StreamedFilePeakMemory)->Iterations(2)->Unit(benchmark::kMillisecond);

void channel_messages(benchmark::State& state, int count, size_t size) {
  if (!g_display) return state.SkipWithError("no display");
  auto& s = setup();
  const std::string payload = json::serialize(json::value(std::string(size, 'p')));
  s.bare_eval("window.got = 0; window.take = (p) => { JSON.parse(p); window.got++; return true; }; return 0;");
  OursVsBare times;
  for (auto _ : state) {
    // Each message is a text of its own that the sender hands over, made before the clock.
    state.PauseTiming();
    std::vector<std::string> texts(size_t(count), payload);
    state.ResumeTiming();
    int done = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto& text : texts) s.channels.back().send(std::move(text), [&](avelin::Result<void>) { ++done; });
    pump_until([&] { return done == count; });
    double ours = avelin::bench::seconds_since(t0);
    done = 0;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      GVariantDict d;
      g_variant_dict_init(&d, nullptr);
      g_variant_dict_insert(&d, "p", "s", payload.c_str());
      webkit_web_view_call_async_javascript_function(
          s.bare, "return take(p);", -1, g_variant_dict_end(&d), nullptr, nullptr, nullptr,
          [](GObject* src, GAsyncResult* res, gpointer n) {
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            if (v) g_object_unref(v);
            ++*static_cast<int*>(n);
          },
          &done);
    }
    pump_until([&] { return done == count; });
    times.add(ours, avelin::bench::seconds_since(t0));
  }
  times.report(state);
}

void BM_ChannelSmall(benchmark::State& state) { channel_messages(state, 10000, 1024); }
void BM_ChannelLarge(benchmark::State& state) { channel_messages(state, 100, 1024 * 1024); }
BENCHMARK(BM_ChannelSmall)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelLarge)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToFirstPaint)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

// The benchmark library's main, with the first-paint children started from it (after every
// static object exists, which the framework needs).
int main(int argc, char** argv) {
  if (const char* role = std::getenv(kPaintEnv)) first_paint_child(role);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
