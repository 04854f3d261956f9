/*
 * Shows a native menu over a view and finds it again through data attached to GTK objects: the
 * toplevel points to its current menu, and the menu carries a mark once it has been drawn. Showing
 * checks the view, settles the point, builds the new menu and only then destroys the old one and
 * registers its successor. Describing and activating both look the menu up through the drawn mark,
 * so they fail or answer "null" until the first draw.
 */
#include "webview/popup_menu.hpp"

#include <algorithm>

#include "webview/internal.hpp"
#include "webview/menu_native.hpp"
#include "webview/ui.hpp"

namespace avelin::webview {
namespace {

constexpr const char* kPopupKey = "avelin-popup-menu";
constexpr const char* kDrawnKey = "avelin-popup-drawn";

GtkWidget* current_popup(GtkWidget* top) {
  return top ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(top), kPopupKey)) : nullptr;
}

void forget_popup(GtkWidget* menu, gpointer top) {
  // The slot is cleared only if it still names this menu, so a late destroy of an older menu
  // cannot erase a newer one.
  if (current_popup(GTK_WIDGET(top)) == menu) g_object_set_data(G_OBJECT(top), kPopupKey, nullptr);
}

gboolean on_drawn(GtkWidget* menu, cairo_t*, gpointer) {
  g_object_set_data(G_OBJECT(menu), kDrawnKey, GINT_TO_POINTER(1));
  return FALSE;
}

// Shown means on screen: mapped and drawn at least once.
GtkWidget* shown_popup(Window& window) {
  GtkWidget* m = current_popup(window.impl().window);
  // The drawn mark is not taken off when a menu is hidden, so visibility has to be tested as well.
  return m && gtk_widget_get_visible(m) && g_object_get_data(G_OBJECT(m), kDrawnKey) ? m : nullptr;
}

}  // namespace

Result<void> popup_menu(View& view, const Menu& menu, PopupHandler on_choice, std::optional<PopupPoint> at) {
  if (!ui::on_ui_thread()) return fail("popup menus are shown on the GTK thread");
  WebKitWebView* native = view.impl().view;
  if (!native) return fail("the view " + view.label() + " is gone");
  GtkWidget* widget = GTK_WIDGET(native);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* gw = gtk_widget_get_window(widget);
  // For a widget outside any window, gtk_widget_get_toplevel returns the topmost ancestor it
  // finds, hence the separate toplevel test.
  if (!gtk_widget_is_toplevel(top) || !gw || !gtk_widget_get_mapped(widget))
    return fail("the view " + view.label() + " is not on screen");

  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  // The view may draw into its parent's window, at an offset.
  const int ox = gtk_widget_get_has_window(widget) ? 0 : a.x, oy = gtk_widget_get_has_window(widget) ? 0 : a.y;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (at) {
    x = at->x;
    y = at->y;
  } else {
    if (!pointer) return fail("no pointer to show the menu at");
    gdk_window_get_device_position(gw, pointer, &x, &y, nullptr);
    // The device position is relative to gw, while the clamp below works in view units. With a
    // view at offset 10,40, a pointer at 110,90 becomes 100,50, and the offset is added back for
    // the rectangle.
    x -= ox;
    y -= oy;
  }
  // In a view 800 wide, x = 900 becomes 799. The inner max keeps the upper bound from dropping
  // below zero for an empty view, which std::clamp does not allow.
  x = std::clamp(x, 0, std::max(0, a.width - 1));
  y = std::clamp(y, 0, std::max(0, a.height - 1));

  AV_TRY(GtkWidget * m, build_native_menu(menu, top, nullptr, std::move(on_choice)));
  // The old menu goes only after the new one was built, so a failed build leaves it in place.
  if (GtkWidget* old = current_popup(top)) gtk_widget_destroy(old);
  g_object_set_data(G_OBJECT(top), kPopupKey, m);
  g_signal_connect(m, "destroy", G_CALLBACK(forget_popup), top);
  g_signal_connect_after(m, "draw", G_CALLBACK(on_drawn), nullptr);
  // The menu goes with its window.
  g_signal_connect_object(top, "destroy", G_CALLBACK(gtk_widget_destroy), m, G_CONNECT_SWAPPED);
  const GdkRectangle rect{ox + x, oy + y, 1, 1};
  // A page's call comes outside any event GTK handles: the menu takes its grab from a press
  // made for it (with none, GTK warns and the menu may hold neither pointer nor keyboard).
  GdkEvent* trigger = gtk_get_current_event();
  if (!trigger) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    trigger->button.window = GDK_WINDOW(g_object_ref(gw));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    if (pointer) gdk_event_set_device(trigger, pointer);
  }
  gtk_menu_popup_at_rect(GTK_MENU(m), gw, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  // gtk_get_current_event hands out a copy, so the event is ours to free on both paths.
  gdk_event_free(trigger);
  return ok();
}

std::string describe_popup_menu(Window& window) {
  GtkWidget* m = shown_popup(window);
  return m ? describe_native_menu(m) : "null";
}

Result<void> activate_popup_item(Window& window, std::string_view id) {
  GtkWidget* m = shown_popup(window);
  if (!m) return fail("window " + window.label() + " shows no popup menu");
  GtkWidget* item = find_native_item(m, id);
  if (!item) return fail("no menu item " + std::string(id));
  gtk_menu_shell_activate_item(GTK_MENU_SHELL(m), item, TRUE);
  return ok();
}

}  // namespace avelin::webview
