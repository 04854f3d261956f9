// The JSON-RPC bridge of the running program (page → command channel → core → reply on the
// page's channel) against the same requests dispatched in process, and against the floor of
// any WebKitGTK bridge (a bare view in this process whose handler does the same dispatch), in
// the same run: 100,000 get_config one after another, and the ids of a chat of 100,000
// messages. Every side holds the same account: one chat seeded alike, the in-process copy
// (which the bare view's handler uses too) opened in this process.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "api_account.hpp"
#include "bench_desktop.hpp"
#include "bench_support.hpp"
#include "bench_webkit.hpp"
#include "framing/endpoint.hpp"
#include "support/program.hpp"

namespace t = avelin::shell::testing;
namespace json = boost::json;

namespace shell_bridge_bench {
using namespace avelin;

const bool g_display = bench::in_desktop(AVELIN_DESKTOP_ENV);

constexpr int kConfigReads = 100'000;
// Reads per page script: each script's answer must come within the control socket's bound.
constexpr int kConfigChunk = 10'000;
constexpr int kMsgs = 100'000;
constexpr uint32_t kChat = 1000;

void seed_chat(const ContextRef& ctx) {
  auto r = ctx->sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(c.execute("INSERT INTO chats (id, type, name) VALUES (?, 120, 'g')", {kChat}));
    for (int i = 0; i < kMsgs; ++i)
      AV_CHECK(c.execute("INSERT INTO msgs (chat_id, from_id, to_id, timestamp, type, state, txt, hidden) "
                         "VALUES (?, 11, 1, ?, 10, 16, 'text', 0)",
                         {kChat, 1'500'000'000 + i * 2000}));
    return ok();
  });
  if (!r) std::abort();
}

// The page's own channel pair and a promise per request, settled by the reply's id (no
// polling). Set up once per page.
const char* kPageRpc = R"js(
  if (!window.__benchRpc) {
    const inv = window.__avelin.invoke;
    const waiting = new Map();
    const events = new window.__avelin.Channel(() => {});
    const ch = new window.__avelin.Channel((m) => {
      const w = waiting.get(m.id);
      if (w) { waiting.delete(m.id); w(m); }
    });
    await inv('set_main_window_channels', { events, jsonrpc: ch });
    let next = 1;
    window.__benchRpc = async (method, params) => {
      const id = next++;
      const reply = new Promise((resolve) => waiting.set(id, resolve));
      await inv('avelin_jsonrpc_request', { message: { jsonrpc: '2.0', id, method, params } });
      const m = await reply;
      if (m.error) throw new Error(method + ': ' + JSON.stringify(m.error));
      return m.result;
    };
  }
)js";

// ---- the floor: a bare WebKitGTK view ---------------------------------------------------
// No framework, grants or bootstrap of ours: the page posts each request's JSON text to a
// script message handler, which hands it to the account's runtime (the dispatch awaits,
// which the GTK thread must not); the reply text comes back to the GTK thread and into the
// page as a string argument that the page parses.
const char* kBarePage = R"html(<!doctype html><body><script>
  const waiting = new Map();
  const handler = window.webkit.messageHandlers.rpc;
  let next = 1;
  window.take = (text) => {
    const m = JSON.parse(text);
    const w = waiting.get(m.id);
    if (w) { waiting.delete(m.id); w(m); }
    return true;
  };
  window.__benchRpc = async (method, params) => {
    const id = next++;
    const reply = new Promise((resolve) => waiting.set(id, resolve));
    handler.postMessage(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
    const m = await reply;
    if (m.error) throw new Error(method + ': ' + JSON.stringify(m.error));
    return m.result;
  };
</script></body>)html";

struct BareWebKit {
  std::shared_ptr<api::RpcApi> api;
  async::Runtime* rt = nullptr;
  WebKitWebView* view = nullptr;

  BareWebKit(bench::ApiAccount& account) : api(account.api), rt(&account.rt) {
    gtk_init(nullptr, nullptr);
    // The sandbox on, as the program has it.
    WebKitWebContext* ctx = webkit_web_context_new();
    webkit_web_context_set_sandbox_enabled(ctx, TRUE);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "rpc");
    g_signal_connect(ucm, "script-message-received::rpc", G_CALLBACK(on_request), this);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view, kBarePage, nullptr);
    webview::testing::pump_until([&] { return loaded; });
  }

  static void on_request(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer data) {
    auto* self = static_cast<BareWebKit*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    json::object request = json::parse(text).as_object();
    g_free(text);
    async::spawn(*self->rt, answer(self, std::string(request.at("method").as_string()),
                                   json::serialize(request.at("id")), json::serialize(request.at("params"))));
  }

  struct Reply {
    BareWebKit* self;
    std::string text;
  };

  // On a worker of the runtime; the reply goes to the GTK thread's loop.
  static async::Awaitable<void> answer(BareWebKit* self, std::string method, std::string id, std::string params) {
    auto outcome = co_await api::dispatch_request(*self->api, std::move(method), std::move(params));
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(src, deliver, new Reply{self, rpc::reply_text(id, outcome)}, nullptr);
    g_source_attach(src, g_main_context_default());
    g_source_unref(src);
  }

  static gboolean deliver(gpointer data) {
    auto* r = static_cast<Reply*>(data);
    // The variant takes the text as it is, with the NUL after it.
    GVariant* text = g_variant_new_from_data(G_VARIANT_TYPE_STRING, r->text.data(), r->text.size() + 1, TRUE,
                                             [](gpointer p) { delete static_cast<Reply*>(p); }, r);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "text", text);
    webkit_web_view_call_async_javascript_function(r->self->view, "return take(text);", -1, g_variant_dict_end(&args),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }

  // Milliseconds the page took for `script`, as Setup::page_ms on our side.
  double page_ms(const std::string& script) {
    std::optional<double> ms;
    webkit_web_view_call_async_javascript_function(
        view, ("const t0 = performance.now();" + script + "return performance.now() - t0;").c_str(), -1, nullptr,
        nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (!v) {
            fprintf(stderr, "bare page: %s\n", err ? err->message : "no answer");
            std::abort();
          }
          *static_cast<std::optional<double>*>(d) = jsc_value_to_double(v);
          g_object_unref(v);
        },
        &ms);
    webview::testing::pump_until([&] { return ms.has_value(); });
    return *ms;
  }
};

struct Setup {
  bench::ApiAccount bare;
  t::Folders folders = t::Folders::make("bridge-bench");
  std::unique_ptr<t::Program> program;
  std::unique_ptr<BareWebKit> webkit;

  Setup() {
    seed_chat(bare.ctx);
    {
      // The program's account, made before it starts so that it finds it.
      auto accounts = Accounts::create_or_open(folders.app_data() / "accounts", true);
      if (!accounts) std::abort();
      auto id = accounts->add_account();
      if (!id || *id != 1) std::abort();
      seed_chat(accounts->get_account(*id));
    }
    program = std::make_unique<t::Program>(folders, std::vector<std::string>{});
    if (!t::frontend_ready(folders, *program)) std::abort();
    t::page_eval(folders, std::string(kPageRpc) + "return true;");
    webkit = std::make_unique<BareWebKit>(bare);
  }

  // Milliseconds the page took for `script` (which ends on a number of items it checks).
  double page_ms(const std::string& script) {
    json::value r = t::page_eval(folders, std::string(kPageRpc) + "const t0 = performance.now();" + script +
                                              "return performance.now() - t0;");
    return r.to_number<double>();
  }

  template <class F>
  double in_process_seconds(F body) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = async::block_on(bare.rt, body(bare.api));
    if (!r || !*r) std::abort();
    return bench::seconds_since(t0);
  }
};

// Destroyed at exit, which ends the program.
Setup& setup() {
  static std::unique_ptr<Setup> s = std::make_unique<Setup>();
  return *s;
}

// One figure of each side per iteration (seconds), the side that goes first taking turns so
// that none always meets warm or cold caches. Counters: each side's milliseconds per
// iteration and the ratios ours / in process ("ratio"), bare WebKit / in process
// ("webkit_ratio") and ours / bare WebKit ("over_webkit").
void three_sides(benchmark::State& state, const std::function<double(bool ours)>& page,
                 const std::function<double()>& in_process) {
  const std::function<double()> sides[] = {[&] { return page(true); }, [&] { return page(false); }, in_process};
  double sum[3] = {};
  std::vector<double> ratio, webkit_ratio, over_webkit;
  int first = 0;
  for (auto _ : state) {
    double t[3];
    for (int k = 0; k < 3; ++k) t[(first + k) % 3] = sides[(first + k) % 3]();
    first = (first + 1) % 3;
    for (int k = 0; k < 3; ++k) sum[k] += t[k];
    ratio.push_back(t[0] / t[2]);
    webkit_ratio.push_back(t[1] / t[2]);
    over_webkit.push_back(t[0] / t[1]);
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = sum[0] / n * 1000;
  state.counters["webkit_ms"] = sum[1] / n * 1000;
  state.counters["in_process_ms"] = sum[2] / n * 1000;
  bench::spread_counters(state, "ratio", std::move(ratio));
  bench::spread_counters(state, "webkit_ratio", std::move(webkit_ratio));
  bench::spread_counters(state, "over_webkit", std::move(over_webkit));
}

// Seconds a page (ours or the bare view's) took for `script`.
double page_seconds(Setup& s, bool ours, const std::string& script) {
  return (ours ? s.page_ms(script) : s.webkit->page_ms(script)) / 1000;
}

void BM_GetConfigThroughBridge(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto& s = setup();
  const std::string chunk = "for (let i = 0; i < " + std::to_string(kConfigChunk) +
                            "; i++) await window.__benchRpc('get_config', [1, 'displayname']);";
  three_sides(
      state,
      [&](bool ours) {
        double sec = 0;
        for (int done = 0; done < kConfigReads; done += kConfigChunk) sec += page_seconds(s, ours, chunk);
        return sec;
      },
      [&] {
        return s.in_process_seconds([](std::shared_ptr<api::RpcApi> a) -> async::Task<bool> {
          for (int i = 0; i < kConfigReads; ++i) {
            auto o = co_await api::dispatch_request(*a, "get_config", std::string(R"([1,"displayname"])"));
            if (!o) co_return false;
            benchmark::DoNotOptimize(o);
          }
          co_return true;
        });
      });
}
BENCHMARK(BM_GetConfigThroughBridge)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MessageListThroughBridge(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  setenv("AVELIN_SHELL_PROGRAM", AVELIN_SHELL_PROGRAM_PATH, 0);
  auto& s = setup();
  const std::string params = "[1," + std::to_string(kChat) + ",false,false]";
  const std::string script = "const ids = await window.__benchRpc('get_message_ids', " + params +
                             "); if (ids.length !== " + std::to_string(kMsgs) +
                             ") throw new Error('short ' + ids.length);";
  three_sides(
      state, [&](bool ours) { return page_seconds(s, ours, script); },
      [&] {
        return s.in_process_seconds([params](std::shared_ptr<api::RpcApi> a) -> async::Task<bool> {
          auto o = co_await api::dispatch_request(*a, "get_message_ids", params);
          co_return o && o->is_array() && o->as_array().size() == size_t(kMsgs);
        });
      });
}
BENCHMARK(BM_MessageListThroughBridge)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace shell_bridge_bench
