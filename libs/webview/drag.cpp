/*
 * Turns the last mouse press on a tracked widget into a native copy drag of files. on_press leaves
 * a copy of the press on the top-level window and start_file_drag reads it back from there, so
 * tracking must be in place before the press comes. A drag that starts keeps a heap DragJob behind
 * three signal handlers on that window: one serves the URIs, one marks a failure, and on_end
 * reports the outcome and frees the job.
 */
#include "webview/drag.hpp"

#include <gtk/gtk.h>

#include "webview/internal.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace avelin::webview {
namespace {

constexpr const char* kLastPress = "avelin-last-button-press";

// Before the engine's own handler, which keeps the press for itself.
gboolean on_press(GtkWidget* widget, GdkEvent* event, gpointer) {
  // The window owns the copy: a new press frees the one before it, and the last goes with the
  // window.
  g_object_set_data_full(G_OBJECT(gtk_widget_get_toplevel(widget)), kLastPress, gdk_event_copy(event),
                         reinterpret_cast<GDestroyNotify>(gdk_event_free));
  return FALSE;
}

// The stream reads the caller's bytes in place, so they need to live only until this returns. The
// caller owns the pixbuf; null means the bytes did not decode.
GdkPixbuf* decode_image(std::span<const uint8_t> bytes) {
  GInputStream* in = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  GdkPixbuf* out = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  return out;
}

// One running drag: its files, its signal handlers on the source, the callback.
struct DragJob {
  GtkWidget* source = nullptr;
  std::vector<std::string> uris;
  DragDone done;
  gulong get_id = 0, end_id = 0, failed_id = 0;
  bool failed = false;
};

// GTK wants a null-terminated array and makes its own copy, so the pointers may borrow from the
// job's strings.
void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer p) {
  auto* job = static_cast<DragJob*>(p);
  std::vector<gchar*> list;
  for (auto& u : job->uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

// GTK emits this before "drag-end", so on_end finds the flag already set.
gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer p) {
  static_cast<DragJob*>(p)->failed = true;
  return FALSE;  // no animation back
}

void on_end(GtkWidget* source, GdkDragContext* ctx, gpointer p) {
  auto* job = static_cast<DragJob*>(p);
  DragOutcome out;
  out.dropped = !job->failed && gdk_drag_drop_succeeded(ctx);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(source));
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    out.x = x;
    out.y = y;
  }
  g_signal_handler_disconnect(source, job->get_id);
  g_signal_handler_disconnect(source, job->end_id);
  g_signal_handler_disconnect(source, job->failed_id);
  // The callback is moved out and the job freed first, so that `done` may start another drag from
  // the same window without meeting this one's handlers.
  DragDone done = std::move(job->done);
  delete job;
  if (done) done(out);
}

}  // namespace

void track_button_presses(GtkWidget* widget) {
  // The mark keeps a second call from connecting the handler twice.
  if (g_object_get_data(G_OBJECT(widget), "avelin-press-tracked")) return;
  g_object_set_data(G_OBJECT(widget), "avelin-press-tracked", GINT_TO_POINTER(1));
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_press), nullptr);
}

void track_button_presses(Window& window) {
  if (!window.impl().window) return;
  track_button_presses(window.impl().window);
  for (const auto& v : window.views())
    if (v->impl().view) track_button_presses(GTK_WIDGET(v->impl().view));
}

Result<void> start_file_drag(GtkWidget* toplevel, std::vector<std::filesystem::path> files,
                             std::span<const uint8_t> preview_png, DragDone done) {
  if (!ui::on_ui_thread()) return fail("a drag starts on the GTK thread");
  if (!toplevel) return fail("the window is gone");
  auto* press = static_cast<GdkEvent*>(g_object_get_data(G_OBJECT(toplevel), kLastPress));
  if (!press) return fail("no mouse button press to start the drag from");
  GdkPixbuf* preview = decode_image(preview_png);
  if (!preview) return fail("the drag preview is not an image");

  auto* job = new DragJob{.source = toplevel, .uris = {}, .done = std::move(done)};
  for (const auto& f : files) {
    gchar* uri = g_filename_to_uri(f.c_str(), nullptr, nullptr);
    if (!uri) {
      delete job;
      g_object_unref(preview);
      return fail("not an absolute path: " + f.string());
    }
    job->uris.emplace_back(uri);
    g_free(uri);
  }
  // Connected before the drag begins, so that no signal of it is missed.
  job->get_id = g_signal_connect(toplevel, "drag-data-get", G_CALLBACK(on_data_get), job);
  job->failed_id = g_signal_connect(toplevel, "drag-failed", G_CALLBACK(on_failed), job);
  job->end_id = g_signal_connect(toplevel, "drag-end", G_CALLBACK(on_end), job);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gdouble x = 0, y = 0;
  gdk_event_get_coords(press, &x, &y);
  guint button = 1;
  gdk_event_get_button(press, &button);
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(toplevel, targets, GDK_ACTION_COPY, static_cast<gint>(button),
                                                        press, static_cast<gint>(x), static_cast<gint>(y));
  gtk_target_list_unref(targets);
  if (!ctx) {
    // The handlers hold the bare job pointer and must go before it does; `done` is destroyed
    // without being run.
    g_signal_handler_disconnect(toplevel, job->get_id);
    g_signal_handler_disconnect(toplevel, job->end_id);
    g_signal_handler_disconnect(toplevel, job->failed_id);
    delete job;
    g_object_unref(preview);
    return fail("the drag could not start");
  }
  gtk_drag_set_icon_pixbuf(ctx, preview, 0, 0);
  g_object_unref(preview);
  return ok();
}

Result<void> start_file_drag(Window& window, std::vector<std::filesystem::path> files,
                             std::span<const uint8_t> preview_png, DragDone done) {
  return start_file_drag(window.impl().window, std::move(files), preview_png, std::move(done));
}

}  // namespace avelin::webview
