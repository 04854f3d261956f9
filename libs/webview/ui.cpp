#include "webview/ui.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace avelin::webview::ui {

namespace {
std::atomic<std::thread::id> g_ui_thread{};

gboolean run_once(gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  (*f)();
  return G_SOURCE_REMOVE;
}
void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// An idle source on the default context, not g_main_context_invoke_full: that one runs the
// function inline on whichever thread manages to acquire the context, which between two
// iterations of the GTK loop can be a worker.
void queue(std::function<void()> f) {
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, run_once, new std::function<void()>(std::move(f)), destroy_fn);
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
}
}  // namespace

void claim_thread() { g_ui_thread.store(std::this_thread::get_id()); }

bool on_ui_thread() { return g_ui_thread.load() == std::this_thread::get_id(); }

void post(std::function<void()> f) {
  if (on_ui_thread())
    f();
  else
    queue(std::move(f));
}

void post_later(std::function<void()> f) { queue(std::move(f)); }

}  // namespace avelin::webview::ui
