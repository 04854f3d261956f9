/*
 * Restores a window's saved geometry and keeps the stored entry in step with the live GTK window.
 * Opening gives a state object around one settings store. Tracking reads the entry once, applies
 * it, then shares a single in-memory geometry between the configure handler, which puts each
 * change into the store, and the destroy handler, which writes the last state and saves at once.
 * In that shared geometry a width of zero means that no size is known yet.
 */
#include "webview/plugins/window_state.hpp"

#include <limits>

#include "webview/internal.hpp"

namespace avelin::webview {

namespace json = boost::json;

Result<std::shared_ptr<WindowState>> WindowState::open(const std::filesystem::path& folder) {
  SettingsStore::Options options;
  options.replace_unparsable = true;
  AV_TRY(auto store, SettingsStore::open(folder / kFileName, std::move(options)));
  return std::make_shared<WindowState>(std::move(store));
}

std::optional<WindowGeometry> WindowState::get(std::string_view label) const {
  auto v = store_->get(label);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& o = v->as_object();
  // A number beyond int would be cut down to another one: absent, as a missing one.
  auto num = [&](const char* k) -> std::optional<int> {
    auto* f = o.if_contains(k);
    // Only whole JSON numbers count: 800 is read, while 800.0 is parsed as a double and treated as
    // absent.
    if (!f || !f->is_int64()) return std::nullopt;
    const int64_t n = f->as_int64();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return std::nullopt;
    return int(n);
  };
  WindowGeometry g;
  auto w = num("width"), h = num("height");
  // Without a usable size the whole entry counts as absent, even if it holds a valid position.
  if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
  g.width = *w;
  g.height = *h;
  if (auto* m = o.if_contains("maximized"); m && m->is_bool()) g.maximized = m->as_bool();
  g.x = num("x");
  g.y = num("y");
  // The position is kept as a pair or not at all, because track tests x alone before it
  // dereferences both.
  if (!g.x || !g.y) g.x = g.y = std::nullopt;
  return g;
}

void WindowState::put(std::string_view label, const WindowGeometry& g) {
  json::object o{{"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};
  if (g.x && g.y) {
    o["x"] = *g.x;
    o["y"] = *g.y;
  }
  store_->set(label, std::move(o));
}

namespace {
bool can_place_windows(GtkWidget* w) {
  GdkDisplay* d = gtk_widget_get_display(w);
  return d && std::string_view(G_OBJECT_TYPE_NAME(d)) == "GdkX11Display";
}

// What a window's configure handler needs: the state, the entry and the geometry kept.
struct TrackedWindow {
  std::shared_ptr<WindowState> state;
  std::string label;
  std::shared_ptr<WindowGeometry> geometry;
  // Borrowed, so it must stay valid as long as the widget can still emit configure events.
  Window::Impl* impl;
};

// Every configure event, a move alone too: a window dragged elsewhere at its old size comes
// back where it was left.
gboolean record_window_geometry(GtkWidget* w, GdkEventConfigure*, gpointer data) {
  auto* t = static_cast<TrackedWindow*>(data);
  // Starting from the kept geometry leaves the old size and place in it while the window is
  // maximised: 800x600 stays 800x600 and only the flag changes.
  WindowGeometry g = *t->geometry;
  g.maximized = t->impl->maximized.load();
  if (!g.maximized) {
    // The restored size and place are the ones the window had before it was maximised.
    gtk_window_get_size(GTK_WINDOW(w), &g.width, &g.height);
    if (can_place_windows(w)) {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(w), &x, &y);
      g.x = x;
      g.y = y;
    }
  }
  const WindowGeometry& was = *t->geometry;
  // GTK can repeat configure events with nothing new in them; these must not mark the store as
  // changed.
  if (g.width == was.width && g.height == was.height && g.maximized == was.maximized && g.x == was.x && g.y == was.y)
    return FALSE;
  *t->geometry = g;
  t->state->put(t->label, g);
  return FALSE;
}

}  // namespace

void WindowState::track(const std::shared_ptr<Window>& window, std::string key) {
  GtkWidget* w = window->impl().window;
  if (!w) return;
  const std::string label = key.empty() ? window->label() : std::move(key);
  auto geometry = std::make_shared<WindowGeometry>(get(label).value_or(WindowGeometry{}));
  if (geometry->width > 0) {
    gtk_window_resize(GTK_WINDOW(w), geometry->width, geometry->height);
    if (geometry->x && can_place_windows(w)) gtk_window_move(GTK_WINDOW(w), *geometry->x, *geometry->y);
    // Maximising comes last, so that the window has the restored size and place to go back to.
    if (geometry->maximized) gtk_window_maximize(GTK_WINDOW(w));
  }
  auto self = shared_from_this();
  auto* impl = &window->impl();
  auto* tracked = new TrackedWindow{self, label, geometry, impl};
  // The closure owns the tracked data: GLib calls the deleter when the handler is disconnected, at
  // the latest when the widget goes.
  g_signal_connect_data(w, "configure-event", G_CALLBACK(record_window_geometry), tracked,
                        [](gpointer data, GClosure*) { delete static_cast<TrackedWindow*>(data); }, GConnectFlags(0));
  window->on_event([self, label, geometry, impl](WindowEvent& e) {
    if (e.kind != WindowEvent::Destroyed) return;
    // The flag is read once more because it may have changed since the last configure event that
    // was recorded.
    geometry->maximized = impl->maximized.load();
    if (geometry->width > 0) self->put(label, *geometry);
    (void)self->save();
  });
}

}  // namespace avelin::webview
