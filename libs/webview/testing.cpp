/*
 * Drives a live WebKitGTK view from test code: runs scripts, takes snapshots, waits for painting,
 * sends clicks and keys, and answers message dialogs. The basic calls are asynchronous and report
 * through a callback from the main loop, or at once when the view is already gone. The waiting
 * variants start such a call and run the main loop themselves until the callback has stored a
 * result or the time is up. Input events are built by hand and given directly to GTK, without
 * passing through the display server.
 */
#include "webview/testing.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <boost/json/parse.hpp>

#include "webview/internal.hpp"

namespace avelin::webview::testing {

namespace {
// Carries the callback through WebKit's C interface: allocated at the call, taken back by a
// unique_ptr in the completion, which frees it on every path.
struct EvalState {
  std::function<void(Result<Json>)> done;
};
struct SnapState {
  std::function<void(Result<std::vector<uint8_t>>)> done;
};
// Ends once: with the painted frame, or with a failure when the bound passes first (the page
// may never answer, a hidden window never paints). Whichever comes second finds it ended.
struct PaintState {
  // Empty once ended, which is how a late caller can tell.
  std::function<void(Result<void>)> done;
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
  guint timer = 0;
  // Safe to call again: each field is emptied as it is used, so a second call finds nothing to do.
  // The handler is disconnected while the clock reference is still held, and `done` runs last,
  // when no timer or handler is left.
  void finish(Result<void> r) {
    if (timer) g_source_remove(std::exchange(timer, 0));
    if (handler) g_signal_handler_disconnect(clock, std::exchange(handler, 0));
    if (clock) g_object_unref(std::exchange(clock, nullptr));
    if (auto f = std::exchange(done, nullptr)) f(std::move(r));
  }
};
using PaintRef = std::shared_ptr<PaintState>;
// Frees one heap-held reference. The unused second parameter lets the same function serve as a
// GClosureNotify.
void drop_paint_ref(gpointer data, GClosure* = nullptr) { delete static_cast<PaintRef*>(data); }
}  // namespace

// `body` is the body of an async function: it may use await, and gives a value only through
// return. For example, "return 1 + 1" yields 2, while "1 + 1" yields null.
void eval(View& view, std::string body, std::function<void(Result<Json>)> done) {
  auto* native = view.impl().view;
  if (!native) return done(fail("the view is gone"));
  webkit_web_view_call_async_javascript_function(
      native, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<EvalState> st(static_cast<EvalState*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        // No value means the script threw, its promise was rejected, or the call itself failed;
        // the error text becomes the result.
        if (!v) {
          std::string msg = err ? err->message : "no result";
          if (err) g_error_free(err);
          return st->done(fail(msg));
        }
        Json out;
        // `out` starts as JSON null and stays so for undefined and for values without a JSON form,
        // for which `text` is null.
        if (!jsc_value_is_undefined(v)) {
          char* text = jsc_value_to_json(v, 0);
          std::error_code ec;
          if (text) out = boost::json::parse(text, ec);
          g_free(text);
        }
        g_object_unref(v);
        st->done(std::move(out));
      },
      new EvalState{std::move(done)});
}

// A PNG of the part of the page that is visible in the view, not of the whole document.
void snapshot(View& view, std::function<void(Result<std::vector<uint8_t>>)> done) {
  auto* native = view.impl().view;
  if (!native) return done(fail("the view is gone"));
  webkit_web_view_get_snapshot(
      native, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<SnapState> st(static_cast<SnapState*>(data));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!surface) {
          std::string msg = err ? err->message : "no snapshot";
          if (err) g_error_free(err);
          return st->done(fail(msg));
        }
        std::vector<uint8_t> png;
        // Calls the writer repeatedly before returning, each time with the next piece, so pointing
        // it at a local vector is fine.
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* data, unsigned int length) {
              auto* out = static_cast<std::vector<uint8_t>*>(closure);
              out->insert(out->end(), data, data + length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        st->done(std::move(png));
      },
      new SnapState{std::move(done)});
}

// Three stages, all bounded by one timer: the page passes two animation frames, then the window's
// frame clock is hooked, then its next after-paint ends the wait. The timer, the script callback
// and the paint handler each hold a reference to the shared state, so whichever runs last still
// finds it.
void painted(View& view, std::function<void(Result<void>)> done, std::chrono::milliseconds give_up) {
  auto st = std::make_shared<PaintState>();
  st->done = std::move(done);
  st->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(give_up.count()),
      [](gpointer data) -> gboolean {
        auto& st = *static_cast<PaintRef*>(data);
        st->timer = 0;  // this source ends with the return
        st->finish(fail("the view painted no frame"));
        return G_SOURCE_REMOVE;
      },
      new PaintRef(st), [](gpointer data) { drop_paint_ref(data); });
  // The second animation frame of the page starts only after the first one, which holds
  // the current content, was handed to the window.
  std::weak_ptr<View> weak = view.shared_from_this();
  eval(view, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))",
       [weak, st](Result<Json> r) {
         // The timer came first and has already reported; the late script answer is ignored.
         if (!st->done) return;
         if (!r) return st->finish(fail(r.error()));
         // Held weakly during the wait, so a pending paint does not keep a closed view alive.
         auto v = weak.lock();
         auto* native = v ? v->impl().view : nullptr;
         if (!native) return st->finish(fail("the view is gone"));
         GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(native));
         GdkFrameClock* clock = gtk_widget_get_frame_clock(top);
         if (!clock) return st->finish(fail("the window is not shown"));
         // The clock belongs to the window; the reference keeps it valid until finish() has
         // disconnected the handler.
         st->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
         st->handler = g_signal_connect_data(
             clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
               // Drawn is not yet shown: the X server takes it once it has read the requests.
               gdk_display_sync(gdk_display_get_default());
               // A copy: finishing disconnects this handler, which frees `data`.
               PaintRef st = *static_cast<PaintRef*>(data);
               st->finish(ok());
             }),
             new PaintRef(st), drop_paint_ref, GConnectFlags(0));
         // Asks for a new frame: a page at rest may cause none, and after-paint would then not
         // come.
         gtk_widget_queue_draw(top);
       });
}

// Calls `received` whenever the page posts a message under `name`; the content of the message is
// not passed on. The signal connection owns the function and deletes it when it is disconnected or
// the content manager ends.
void on_page_message(View& view, const std::string& name, std::function<void()> received) {
  auto& impl = view.impl();
  if (!impl.content) return;
  webkit_user_content_manager_register_script_message_handler(impl.content, name.c_str());
  g_signal_connect_data(impl.content, ("script-message-received::" + name).c_str(),
                        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                          (*static_cast<std::function<void()>*>(data))();
                        }),
                        new std::function<void()>(std::move(received)),
                        [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                        GConnectFlags(0));
}

// The view's state as a JSON object, or JSON null when the view is gone.
Json describe(View& view) {
  auto& impl = view.impl();
  boost::json::object o;
  if (!impl.view) return nullptr;
  // WebKit gives null for a missing address or title; the object then holds an empty string.
  auto text = [](const char* t) { return boost::json::value(t ? t : ""); };
  WebKitSettings* s = webkit_web_view_get_settings(impl.view);
  o["uri"] = text(webkit_web_view_get_uri(impl.view));
  o["title"] = text(webkit_web_view_get_title(impl.view));
  // Converted because a gboolean is an int and would otherwise be stored as a number.
  o["loading"] = bool(webkit_web_view_is_loading(impl.view));
  o["javascript"] = bool(webkit_settings_get_enable_javascript(s));
  o["javascript_markup"] = bool(webkit_settings_get_enable_javascript_markup(s));
  o["ephemeral"] = bool(webkit_web_view_is_ephemeral(impl.view));
  o["commands"] = impl.options.commands;
  o["gl_compositing"] =
      webkit_settings_get_hardware_acceleration_policy(s) != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
  // No list gives null and an empty list gives [], so a test can tell the two apart.
  if (impl.options.allowed_schemes) {
    boost::json::array a;
    for (const auto& x : *impl.options.allowed_schemes) a.emplace_back(x);
    o["allowed_schemes"] = std::move(a);
  } else {
    o["allowed_schemes"] = nullptr;
  }
  return o;
}

// `x` and `y` are relative to the view's top left corner. Success means that GTK has been given
// the events; the page handles them in its own process, perhaps later.
Result<void> click(View& view, int x, int y) {
  auto* native = view.impl().view;
  if (!native) return fail("the view is gone");
  GtkWidget* w = GTK_WIDGET(native);
  GdkWindow* win = gtk_widget_get_window(w);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!win || !pointer) return fail("the view is not on screen");
  int ox = 0, oy = 0;
  // Needed for the root coordinates. With the window at 100, 200 and the view at offset 10, 40
  // inside it, a click at 5, 5 becomes 15, 45 in the window and 115, 245 on the screen.
  gdk_window_get_origin(win, &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  // The view's window may be its parent's, with the view at an offset.
  const double wx = x + (gtk_widget_get_has_window(w) ? 0 : a.x), wy = y + (gtk_widget_get_has_window(w) ? 0 : a.y);
  auto send = [&](GdkEventType type) {
    GdkEvent* e = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      // gdk_event_free() releases the event's window, so each event needs a reference of its own.
      e->motion.window = GDK_WINDOW(g_object_ref(win));
      e->motion.time = GDK_CURRENT_TIME;
      e->motion.x = wx;
      e->motion.y = wy;
      e->motion.x_root = ox + wx;
      e->motion.y_root = oy + wy;
    } else {
      e->button.window = GDK_WINDOW(g_object_ref(win));
      e->button.time = GDK_CURRENT_TIME;
      e->button.button = 1;
      e->button.x = wx;
      e->button.y = wy;
      e->button.x_root = ox + wx;
      e->button.y_root = oy + wy;
      // The state describes the buttons held just before the event: none at the press, button 1 at
      // the release.
      if (type == GDK_BUTTON_RELEASE) e->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(e, pointer);
    gdk_event_set_source_device(e, pointer);
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  // The pointer moves there first, so the page sees it over the target before the button goes
  // down.
  send(GDK_MOTION_NOTIFY);
  send(GDK_BUTTON_PRESS);
  send(GDK_BUTTON_RELEASE);
  return ok();
}

// `key` is a GDK key name such as "Return" or "a". `modifiers` goes into the events as given:
// Shift is not added for a key that would need it on a real keyboard.
Result<void> press_key(View& view, const std::string& key, unsigned modifiers) {
  auto* native = view.impl().view;
  if (!native) return fail("the view is gone");
  GtkWidget* w = GTK_WIDGET(native);
  GdkWindow* win = gtk_widget_get_window(w);
  GdkDisplay* display = gtk_widget_get_display(w);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  if (!win || !keyboard) return fail("the view is not on screen");
  const guint keyval = gdk_keyval_from_name(key.c_str());
  // GDK's answers for an unknown name.
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return fail("no key named " + key);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) || n == 0)
    return fail("the keyboard has no key " + key);
  // One key value can sit on several keys; the first is used, copied out before the array is
  // freed.
  const GdkKeymapKey hardware = keys[0];
  g_free(keys);
  // GTK passes key events to the focused widget of the window, so the view must have the focus
  // before they are sent.
  gtk_widget_grab_focus(w);
  auto send = [&](GdkEventType type) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(win));
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = modifiers;
    e->key.keyval = keyval;
    e->key.hardware_keycode = static_cast<guint16>(hardware.keycode);
    e->key.group = static_cast<guint8>(hardware.group);
    gdk_event_set_device(e, keyboard);
    gdk_event_set_source_device(e, keyboard);
    gtk_main_do_event(e);
    gdk_event_free(e);
  };
  send(GDK_KEY_PRESS);
  send(GDK_KEY_RELEASE);
  return ok();
}

namespace {
// The visible message dialogs, oldest first. The pointers are borrowed from GTK, so they are to be
// used at once, before the main loop can destroy a dialog.
std::vector<GtkMessageDialog*> open_message_dialogs() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      out.push_back(GTK_MESSAGE_DIALOG(l->data));
  g_list_free(all);
  // The list is newest first.
  std::reverse(out.begin(), out.end());
  return out;
}
}  // namespace

// An entry's position is the index answer_message_dialog() takes, as long as no dialog opens or
// closes in between.
Json message_dialogs() {
  boost::json::array out;
  for (GtkMessageDialog* d : open_message_dialogs()) {
    gchar *text = nullptr, *secondary = nullptr;
    g_object_get(d, "text", &text, "secondary-text", &secondary, nullptr);
    const char* title = gtk_window_get_title(GTK_WINDOW(d));
    out.push_back(boost::json::object{{"title", title ? title : ""},
                                      {"text", text ? text : ""},
                                      {"secondary", secondary ? secondary : ""}});
    // g_object_get() returns copies of the strings, unlike the title, which still belongs to the
    // window.
    g_free(text);
    g_free(secondary);
  }
  return out;
}

// The dialog's response handlers run inside this call. If they close it, later dialogs move down:
// the one at index 1 is then at 0.
Result<void> answer_message_dialog(size_t index, bool ok_button) {
  auto dialogs = open_message_dialogs();
  if (index >= dialogs.size()) return fail("no such dialog");
  gtk_dialog_response(GTK_DIALOG(dialogs[index]), ok_button ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
  return ok();
}

// Without a time limit: each turn sleeps until the main loop has something to do, and `pred` is
// tested only between turns. It must run on the thread of the default main context.
void pump_until(const std::function<bool()>& pred) {
  while (!pred()) g_main_context_iteration(nullptr, TRUE);
}

// The tick bounds each sleep, so the end is noticed about 100 ms late at worst, unless a callback
// itself takes longer. `pred` is called once more after the loop and so must bear repeated calls;
// a condition met just at the limit still counts. With a limit of zero the loop does not turn at
// all.
bool pump_within(const std::function<bool()>& pred, std::chrono::milliseconds give_up) {
  const auto end = std::chrono::steady_clock::now() + give_up;
  // Wakes the loop now and then, so the time is looked at while nothing else happens.
  const guint tick = g_timeout_add(100, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  pump_until([&] { return pred() || std::chrono::steady_clock::now() >= end; });
  g_source_remove(tick);
  return pred();
}

Result<Json> eval_wait(View& view, std::string body, std::chrono::milliseconds give_up) {
  // Shared with the callback, which may still come after this returned.
  auto out = std::make_shared<std::optional<Result<Json>>>();
  eval(view, std::move(body), [out](Result<Json> r) { *out = std::move(r); });
  // If the view was already gone, eval() has stored its failure before this line and the main loop
  // is not run.
  if (!pump_within([&] { return out->has_value(); }, give_up)) return fail("the page gave no answer");
  // Through the shared pointer and then the optional, to the result itself.
  return std::move(**out);
}

Result<std::vector<uint8_t>> snapshot_wait(View& view, std::chrono::milliseconds give_up) {
  // Shared for the same reason as in eval_wait(): a snapshot finished after the time limit must
  // still have somewhere to be stored.
  auto out = std::make_shared<std::optional<Result<std::vector<uint8_t>>>>();
  snapshot(view, [out](Result<std::vector<uint8_t>> r) { *out = std::move(r); });
  if (!pump_within([&] { return out->has_value(); }, give_up)) return fail("the view gave no snapshot");
  return std::move(**out);
}

}  // namespace avelin::webview::testing
