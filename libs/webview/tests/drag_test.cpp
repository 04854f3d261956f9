// Dragging files out of a window under Xvfb: the press and the release come through the X
// server (gdk_test_simulate_button), the drag goes from one GTK window to another that takes
// text/uri-list, and that one records what it got. A program of its own (see CMakeLists).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>

#include "base/base64.hpp"
#include "webview/drag.hpp"
#include "webview/testing.hpp"
#include "webview/ui.hpp"

namespace wv = avelin::webview;
namespace fs = std::filesystem;
using wv::testing::pump_until;

namespace {

struct Drop {
  std::vector<std::string> uris;
  bool received = false;
};

void on_received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time, gpointer p) {
  auto* d = static_cast<Drop*>(p);
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) d->uris.emplace_back(*u);
    g_strfreev(uris);
  }
  d->received = true;
  gtk_drag_finish(ctx, TRUE, FALSE, time);
}

GtkWidget* window_at(int x, int y) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 200, 200);
  gtk_window_move(GTK_WINDOW(w), x, y);
  gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  gtk_widget_show_all(w);
  return w;
}

// 1×1, opaque.
const char* kPng = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

TEST(WebviewDrag, OneFileArrivesAsItsUri) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under tests/desktop-env.sh)";
  // gdk_test_simulate_button sends core X events; the input extension's devices would not
  // see them.
  setenv("GDK_CORE_DEVICE_EVENTS", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  wv::ui::claim_thread();
  fs::path file = fs::temp_directory_path() / "avelin drag ü.txt";
  std::ofstream(file) << "x";
  auto png = *avelin::base64::decode(kPng);
  std::span<const uint8_t> preview(reinterpret_cast<const uint8_t*>(png.data()), png.size());

  GtkWidget* source = window_at(0, 0);
  GtkWidget* target = window_at(400, 0);
  Drop drop;
  gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(target);
  g_signal_connect(target, "drag-data-received", G_CALLBACK(on_received), &drop);
  pump_until([&] { return gtk_widget_get_mapped(source) && gtk_widget_get_mapped(target); });
  wv::track_button_presses(source);

  // Without a press there is nothing to start from.
  auto early = wv::start_file_drag(source, {file}, preview, [](wv::DragOutcome) {});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().to_string(), "no mouse button press to start the drag from");

  ASSERT_TRUE(gdk_test_simulate_button(gtk_widget_get_window(source), 50, 50, 1, GdkModifierType(0), GDK_BUTTON_PRESS));
  std::optional<wv::DragOutcome> outcome;
  bool started = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pump_until([&] {
    started = bool(wv::start_file_drag(source, {file}, preview, [&](wv::DragOutcome o) { outcome = o; }));
    return started || std::chrono::steady_clock::now() > until;  // the press is an X event that comes back
  });
  ASSERT_TRUE(started);
  // Released over the other window: dropped there.
  ASSERT_TRUE(gdk_test_simulate_button(gtk_widget_get_window(target), 60, 70, 1, GdkModifierType(0),
                                       GDK_BUTTON_RELEASE));
  pump_until([&] { return outcome.has_value() && drop.received; });
  EXPECT_TRUE(outcome->dropped);
  EXPECT_EQ(outcome->x, 460);
  EXPECT_EQ(outcome->y, 70);
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(drop.uris, std::vector<std::string>{uri});
  g_free(uri);

  // A preview that is no image refuses the drag.
  const uint8_t not_png[] = {1, 2, 3};
  EXPECT_EQ(wv::start_file_drag(source, {file}, not_png, [](wv::DragOutcome) {}).error().to_string(),
            "the drag preview is not an image");
  gtk_widget_destroy(source);
  gtk_widget_destroy(target);
  fs::remove(file);
}

}  // namespace
