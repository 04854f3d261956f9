// Command round trips and channel messages through the framework against a bare WebKitGTK
// view with a plain reply handler and direct call_async_javascript_function, same page,
// same process, alternating.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "bench_support.hpp"
#include "webview/internal.hpp"
#include "webview/testing.hpp"

namespace wv = avelin::webview;
namespace json = boost::json;
using wv::testing::pump_until;

namespace {

// Without a display, start again inside a desktop of our own.
const bool g_display = [] {
  if (std::getenv("DISPLAY") || std::getenv("AVELIN_BENCH_IN_DESKTOP")) return true;
  setenv("AVELIN_BENCH_IN_DESKTOP", "1", 1);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  // The arguments again, from the kernel's copy (main has not run yet).
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>(AVELIN_DESKTOP_ENV), self};
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  execv("/bin/sh", argv.data());
  return false;
}();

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

}  // namespace
