// A 5 MB HTML mail from nothing to its first frame: a fresh window and mail view of the
// shell's kind (ephemeral context, the email scheme with its policies, the blocking filter,
// script off) against a fresh bare view on its own ephemeral context given the same HTML
// with webkit_web_view_load_html; both then take one snapshot, which waits for a painted
// frame. Alternating which side goes first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench_desktop.hpp"
#include "bench_support.hpp"
#include "bench_webkit.hpp"
#include "html_window/email_scheme.hpp"
#include "state/html_email_instances.hpp"
#include "webview/internal.hpp"
#include "webview/testing.hpp"

namespace wv = avelin::webview;
using wv::testing::pump_until;

namespace html_mail_bench {

// Both sides follow the same path: a function starts its clock, builds a context, window and view,
// waits for a load flag and a snapshot, and returns the seconds taken before it tears its window
// down. ours_once lets the view ask for the HTML through the email scheme, while bare_once hands
// over the string itself. The app and the mail text are function statics, built on first use and
// shared by all rounds. The mail has to be in the instance table under kWindow before ours_once
// runs.
const bool g_display = avelin::bench::in_desktop(AVELIN_DESKTOP_ENV);

constexpr const char* kWindow = "html-window:1-1";

std::string big_mail() {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>big</title>"
                     "<style>td{padding:2px 6px}p{margin:4px 0}</style></head><body>";
  // The size is tested before each append, so the text passes 5,000,000 bytes by less than one
  // paragraph plus the closing tags.
  for (int i = 0; html.size() < 5 * 1000 * 1000; ++i)
    html += "<p>Paragraph " + std::to_string(i) +
            ": the quarterly figures, the <b>outlook</b> and a <a href=\"https://example.com/" + std::to_string(i) +
            "\">link</a>.</p><table><tr><td>alpha</td><td>beta</td><td>gamma</td></tr></table>";
  return html + "</body></html>";
}

const std::string& mail() {
  static const std::string m = big_mail();
  return m;
}

// Never deleted, so the App's destructor doesn't run at exit.
wv::App& app() {
  static wv::App* a = [] {
    auto* x = new wv::App({.application_id = "org.avelin.HtmlMailBench", .data_folder = {}});
    if (!x->start()) std::abort();
    return x;
  }();
  return *a;
}

// Load finished, then one snapshot taken.
void wait_first_frame(WebKitWebView* view, bool& loaded) {
  // The flag is set from a load callback, so it comes in by reference and is read anew at each
  // check.
  pump_until([&] { return loaded; });
  avelin::bench::wait_snapshot(view);
}

double ours_once() {
  auto t0 = std::chrono::steady_clock::now();
  wv::ContextOptions co;
  co.kind = wv::ContextKind::Ephemeral;
  auto ctx = *app().context(co);
  ctx->register_scheme("email", [](wv::SchemeRequest req, wv::Responder r) {
    avelin::shell::email_protocol(std::move(req), std::move(r));
  });
  auto w = *app().create_window({.label = kWindow, .width = 800, .height = 600, .title = {}, .icon = {},
                                 .visible = true});
  wv::ViewOptions o;
  o.label = std::string(kWindow) + "-mail";
  o.context = ctx;
  o.url = "email://localhost/index.html";
  o.commands = false;
  o.javascript = false;
  o.javascript_markup = false;
  o.allowed_schemes = std::vector<std::string>{"email", "data"};
  auto v = *w->add_view(std::move(o));
  bool loaded = false;
  v->on_load_finished([&](const std::string& url, bool failed) {
    if (failed && url.starts_with("email:")) std::abort();  // the mail must be what is shown
    // A finished load of another URL leaves the flag as it is, and once set it stays set.
    loaded = loaded || url.starts_with("email:");
  });
  wait_first_frame(v->impl().view, loaded);
  const double s = avelin::bench::seconds_since(t0);
  w->destroy();
  // The next round creates a window with the same label, and the load callback refers to a local
  // of this call.
  pump_until([&] { return !w->alive(); });
  return s;
}

double bare_once() {
  auto t0 = std::chrono::steady_clock::now();
  WebKitWebsiteDataManager* mgr = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  webkit_web_context_set_sandbox_enabled(ctx, TRUE);
  // The new widget's reference is floating; the container takes it over, so destroying the window
  // also drops the view.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bool loaded = false;
  // The plus sign turns the lambda into a plain function pointer, which cannot capture; the flag
  // therefore travels as user data.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, mail().c_str(), "about:blank");
  wait_first_frame(view, loaded);
  const double s = avelin::bench::seconds_since(t0);
  gtk_widget_destroy(window);
  g_object_unref(ctx);
  return s;
}

void BM_BigMailToFirstFrame(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  // Starting the app here, and building the text for the insert below, keeps both out of the first
  // round's time.
  app();
  avelin::shell::html_email_instances().insert(kWindow, {"big", "sender", "now", mail(), false, false, false});
  avelin::bench::OursVsBare times;
  avelin::bench::alternate_pairs(state, times, ours_once, bare_once);
  times.report(state);
}
BENCHMARK(BM_BigMailToFirstFrame)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace html_mail_bench
