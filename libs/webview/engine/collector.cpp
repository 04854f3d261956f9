// Loaded into the main context's web processes: gives the page `avelinReleaseMemory()`, which
// collects the script engine's whole heap there and then and has the engine release what it
// holds for later (compiled code, caches, free pages of its allocator), as it does itself
// under memory pressure. The engine collects its old generation only when its own heap has
// grown enough, and it does not count the document nodes that its wrappers hold: a page that
// had dropped thousands of rendered nodes (a long scroll) kept them, and what they owned,
// until the memory pressure came, at half the context's limit.
#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

// Exported by the engine though not in its public headers; the public JSGarbageCollect only
// hints at a collection, which its timer then did not run while the page stayed idle.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace {

// The engine's own release under memory pressure, found by name: an engine without it leaves
// the collection alone.
using PressureSingleton = void* (*)();
using PressureRelease = void (*)(void*, bool critical, bool synchronous);

void collector_engine_release() {
  static const auto singleton = reinterpret_cast<PressureSingleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  static const auto release = reinterpret_cast<PressureRelease>(
      dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (singleton && release) release(singleton(), true, true);
}

// The engine's sweeper destroys the dead wrappers, and the nodes they held, in the seconds
// after a collection: what they owned is free for the release only then, so it runs again.
constexpr guint kSweptAfterSeconds = 3;
guint g_collector_again = 0;

void collector_release(gpointer frame) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The frame's script context when called: the main frame outlives each of its documents.
  JSSynchronousGarbageCollectForDebugging(webkit_frame_get_javascript_global_context(static_cast<WebKitFrame*>(frame)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  collector_engine_release();
  if (g_collector_again) g_source_remove(g_collector_again);
  g_collector_again = g_timeout_add_seconds(kSweptAfterSeconds, [](gpointer) -> gboolean {
    g_collector_again = 0;
    collector_engine_release();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void collector_window_cleared(WebKitScriptWorld*, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* js = webkit_frame_get_js_context(frame);
  JSCValue* fn = jsc_value_new_function(js, "avelinReleaseMemory", G_CALLBACK(collector_release), frame, nullptr, G_TYPE_NONE, 0);
  jsc_context_set_value(js, "avelinReleaseMemory", fn);
  g_object_unref(fn);
  g_object_unref(js);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(collector_window_cleared), nullptr);
}
