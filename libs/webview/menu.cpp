/*
 * Builds GTK menus from a tree of MenuItem values and routes their clicks. fill turns the tree
 * into widgets, tying each plain or check item's id to its widget, and on_item_activate reads that
 * id back and hands it to the menu's own handler or else to the one shared by the process. Editing
 * and fullscreen items skip the handlers and act on the window directly. A window's bar and
 * shortcut group hang on the window as object data, where the describing and activating functions
 * find them again. A few small window and view helpers close the file.
 */
#include "webview/menu.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <mutex>

#include "webview/internal.hpp"
#include "webview/menu_native.hpp"

namespace avelin::webview {
namespace json = boost::json;

MenuItem MenuItem::item(std::string id, std::string label, std::string accelerator) {
  MenuItem m;
  m.kind = Item;
  m.id = std::move(id);
  m.label = std::move(label);
  m.accelerator = std::move(accelerator);
  return m;
}
// Built through item() and then switched to a check item, so the two differ only in kind and mark.
MenuItem MenuItem::check(std::string id, std::string label, bool checked, std::string accelerator) {
  MenuItem m = item(std::move(id), std::move(label), std::move(accelerator));
  m.kind = Check;
  m.checked = checked;
  return m;
}
MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Separator;
  return m;
}
// A submenu gets no id, so neither find nor a handler can name it; only its children can be
// reached.
MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> children) {
  MenuItem m;
  m.kind = Submenu;
  m.label = std::move(label);
  m.children = std::move(children);
  return m;
}
// No id here: the click is chosen by `predefined` in on_builtin_activate and reaches no handler.
MenuItem MenuItem::builtin(Predefined kind, std::string label) {
  MenuItem m;
  m.kind = Builtin;
  m.predefined = kind;
  m.label = std::move(label);
  return m;
}

namespace {
// Depth first in menu order, so the first of two equal ids wins. The result points into the given
// vector and lasts only while that is left unchanged.
const MenuItem* find_in(const std::vector<MenuItem>& items, std::string_view id) {
  for (const auto& i : items) {
    if ((i.kind == MenuItem::Item || i.kind == MenuItem::Check) && i.id == id) return &i;
    if (auto* f = find_in(i.children, id)) return f;
  }
  return nullptr;
}
}  // namespace

const MenuItem* Menu::find(std::string_view id) const { return find_in(items, id); }

// Translates "CmdOrCtrl+Shift+S" into GTK's "<Control><Shift>s". The text is split at "+", all
// parts but the last are modifiers and the last is the key. Names are case-sensitive: "ctrl" is
// refused.
Result<std::string> gtk_accelerator(std::string_view text) {
  if (text.empty()) return fail("empty accelerator");
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A "+" right after a separator (or at the start) is the key itself: "Ctrl++".
    if (c == '+' && !cur.empty()) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // "Ctrl+" ends here, since its plus closed the part "Ctrl" and nothing followed. In "Ctrl++" the
  // second plus finds `cur` empty and stays as the key, giving "<Control>plus".
  if (cur.empty()) return fail("accelerator without a key: " + std::string(text));
  parts.push_back(cur);
  std::string mods;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& m = parts[i];
    if (m == "CmdOrCtrl" || m == "CommandOrControl" || m == "Ctrl" || m == "Control")
      mods += "<Control>";
    else if (m == "Shift")
      mods += "<Shift>";
    else if (m == "Alt" || m == "Option")
      mods += "<Alt>";
    else if (m == "Super" || m == "Meta")
      mods += "<Super>";
    else
      return fail("unknown modifier " + m + " in accelerator " + std::string(text));
  }
  const std::string& k = parts.back();
  std::string key;
  if (k.size() == 1) {
    // The character functions are undefined for negative values, which a plain char may hold.
    unsigned char c = static_cast<unsigned char>(k[0]);
    if (std::isalnum(c)) {
      // Lower case, so that "Ctrl+S" does not imply Shift; Shift counts only when it is written
      // out.
      key = std::string(1, static_cast<char>(std::tolower(c)));
    } else {
      static const std::pair<char, const char*> names[] = {
          {',', "comma"}, {'/', "slash"},     {'+', "plus"},       {'-', "minus"},     {'=', "equal"},
          {'.', "period"}, {';', "semicolon"}, {'\\', "backslash"}, {'[', "bracketleft"}, {']', "bracketright"}};
      for (auto [ch, name] : names)
        if (ch == k[0]) key = name;
      if (key.empty()) return fail("unknown key in accelerator " + std::string(text));
    }
  } else if (k.size() >= 2 && k[0] == 'F' && std::all_of(k.begin() + 1, k.end(), ::isdigit)) {
    // "F12" gives 12 and passes; "F0" and "F25" are refused. A lone "F" has one character and was
    // taken as a letter above.
    int n = std::stoi(k.substr(1));
    if (n < 1 || n > 24) return fail("unknown key in accelerator " + std::string(text));
    key = k;
  } else if (k == "Plus") {
    key = "plus";
  } else if (k == "Escape" || k == "Esc") {
    key = "Escape";
  } else {
    return fail("unknown key in accelerator " + std::string(text));
  }
  return mods + key;
}

namespace {

constexpr const char* kIdKey = "avelin-menu-id";
// Holds the window's current bar without owning it; the box the bar is packed in does.
constexpr const char* kBarKey = "avelin-menu-bar";
// Holds the window's current shortcut group together with a reference to it, so replacing the
// value releases the old group.
constexpr const char* kAccelKey = "avelin-menu-accel";
// Set on the outermost menu only; own_handler climbs to it from the submenus.
constexpr const char* kOwnKey = "avelin-menu-own-handler";

// Guards g_handler, which may be replaced while a click is reading it.
std::mutex g_handler_mu;
std::function<void(const std::string&)> g_handler;

// The handler is copied under the lock and called outside it, so it may itself call
// set_menu_handler without a deadlock. With none set the click does nothing.
void run_handler(const std::string& id) {
  std::function<void(const std::string&)> h;
  {
    std::lock_guard lk(g_handler_mu);
    h = g_handler;
  }
  if (h) h(id);
}

// The handler of the menu the item is in (or of a menu above it), when it was built with one.
const ItemHandler* own_handler(GtkWidget* item) {
  for (GtkWidget* w = gtk_widget_get_parent(item); w && GTK_IS_MENU(w);) {
    if (auto* h = static_cast<ItemHandler*>(g_object_get_data(G_OBJECT(w), kOwnKey))) return h;
    // A submenu is attached to the item that opens it, and that item's parent is the menu above.
    // The climb ends at a menu bar, which is not a GtkMenu, or at a menu attached to nothing.
    GtkWidget* up = gtk_menu_get_attach_widget(GTK_MENU(w));
    w = up ? gtk_widget_get_parent(up) : nullptr;
  }
  return nullptr;
}

void on_item_activate(GtkMenuItem* item, gpointer) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (!id) return;
  if (const ItemHandler* own = own_handler(GTK_WIDGET(item))) {
    // A copy: the handler may replace the menu it was called from.
    ItemHandler h = *own;
    h(id);
    return;
  }
  run_handler(id);
}

// The web view the editing items act on: the focused one, else the window's first.
WebKitWebView* editing_target(GtkWidget* window) {
  if (!window) return nullptr;
  // The focus may be on a widget inside the web view, so the search goes upwards from it.
  GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(window));
  for (GtkWidget* w = f; w; w = gtk_widget_get_parent(w))
    if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  WebKitWebView* found = nullptr;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (found) return;
    if (WEBKIT_IS_WEB_VIEW(w)) {
      found = WEBKIT_WEB_VIEW(w);
      return;
    }
    if (GTK_IS_CONTAINER(w)) {
      // The list is a fresh copy but the widgets in it are borrowed, so only the list is freed.
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* l = kids; l; l = l->next) walk(GTK_WIDGET(l->data));
      g_list_free(kids);
    }
  };
  walk(window);
  return found;
}

// `window_ptr` may be null for a menu built without a window; both branches then do nothing.
void on_builtin_activate(GtkMenuItem* item, gpointer window_ptr) {
  auto kind = static_cast<Predefined>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "avelin-builtin")));
  GtkWidget* window = GTK_WIDGET(window_ptr);
  if (kind == Predefined::Fullscreen) {
    if (!window) return;
    GdkWindow* gw = gtk_widget_get_window(window);
    // A window not yet realized has no GdkWindow and counts as not fullscreen.
    bool full = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
    if (full)
      gtk_window_unfullscreen(GTK_WINDOW(window));
    else
      gtk_window_fullscreen(GTK_WINDOW(window));
    return;
  }
  WebKitWebView* v = editing_target(window);
  if (!v) return;
  // Whatever is not cut, copy or paste selects all, so a new Predefined value needs its own case
  // here or a branch above.
  const char* cmd = kind == Predefined::Cut     ? WEBKIT_EDITING_COMMAND_CUT
                    : kind == Predefined::Copy  ? WEBKIT_EDITING_COMMAND_COPY
                    : kind == Predefined::Paste ? WEBKIT_EDITING_COMMAND_PASTE
                                                : WEBKIT_EDITING_COMMAND_SELECT_ALL;
  webkit_web_view_execute_editing_command(v, cmd);
}

// Without a shortcut group the text is not even parsed, so a malformed accelerator passes there
// and fails only where a group is given.
Result<void> add_accel(GtkWidget* item, GtkAccelGroup* accel, const std::string& text) {
  if (text.empty() || !accel) return ok();
  AV_TRY(std::string gtk, gtk_accelerator(text));
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(gtk.c_str(), &key, &mods);
  // Key 0 is GTK's sign that it could not parse the string.
  if (key == 0) return fail("unknown accelerator " + text);
  gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  return ok();
}

// An item with its picture at menu size before the label. GTK 3's image item is deprecated
// but the only item that draws a picture and keeps the label an accelerator label.
GtkWidget* image_item(const std::string& label, const Rgba& icon) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* w = gtk_image_menu_item_new_with_label(label.c_str());
  // An empty image gives no pixbuf, and the item stays a plain label.
  if (GdkPixbuf* pb = pixbuf_of(icon)) {
    int size = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
    // Scaled to a square whatever its shape: at size 16 a 64x32 picture becomes 16x16.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pb, size, size, GDK_INTERP_BILINEAR);
    g_object_unref(pb);
    if (scaled) {
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(w), gtk_image_new_from_pixbuf(scaled));
      // Without this the desktop's setting for menu images could hide the picture.
      gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(w), TRUE);
      g_object_unref(scaled);
    }
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return w;
}

// Appends the items to `shell`, calling itself for submenus. On an error the items already
// appended stay there, so the caller must throw the whole shell away; the item in progress is not
// in it yet and is freed here.
Result<void> fill(GtkWidget* shell, const std::vector<MenuItem>& items, GtkWidget* window, GtkAccelGroup* accel) {
  for (const auto& m : items) {
    GtkWidget* w = nullptr;
    switch (m.kind) {
      case MenuItem::Separator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Item:
      case MenuItem::Check:
        w = m.kind == MenuItem::Check ? gtk_check_menu_item_new_with_label(m.label.c_str())
            : m.icon                  ? image_item(m.label, *m.icon)
                                      : gtk_menu_item_new_with_label(m.label.c_str());
        // The mark is set before the handler is connected, so building clicks nothing.
        if (m.kind == MenuItem::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), m.checked);
        // The item owns this copy of the id, so the Menu may go away once the widgets are built.
        g_object_set_data_full(G_OBJECT(w), kIdKey, g_strdup(m.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_item_activate), nullptr);
        break;
      case MenuItem::Builtin:
        w = gtk_menu_item_new_with_label(m.label.c_str());
        g_object_set_data(G_OBJECT(w), "avelin-builtin", GINT_TO_POINTER(static_cast<int>(m.predefined)));
        // The window is passed as a bare pointer, so it must outlive the menu.
        g_signal_connect(w, "activate", G_CALLBACK(on_builtin_activate), window);
        break;
      case MenuItem::Submenu: {
        w = gtk_menu_item_new_with_label(m.label.c_str());
        GtkWidget* sub = gtk_menu_new();
        if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
        if (auto r = fill(sub, m.children, window, accel); !r) {
          // A new widget has only a floating reference. Sinking it turns that into a real one,
          // which the unref then drops, destroying the widget. The submenu is not attached yet, so
          // it and its item are freed separately.
          g_object_ref_sink(sub);
          g_object_unref(sub);
          g_object_ref_sink(w);
          g_object_unref(w);
          return r;
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        break;
      }
    }
    // Applies to every kind, though the factories set an accelerator only for plain and check
    // items. A submenu already belongs to `w` by now and is freed with it.
    if (auto r = add_accel(w, accel, m.accelerator); !r) {
      g_object_ref_sink(w);
      g_object_unref(w);
      return r;
    }
    gtk_widget_set_sensitive(w, m.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), w);
  }
  // On a GtkMenu this shows the items but does not pop up the menu itself.
  gtk_widget_show_all(shell);
  return ok();
}

// Lists the live widgets in order, so it tells the present state of the marks, not the one they
// were built with. A File menu with one entry gives
// [{"label":"File","children":[{"label":"Open","id":"open"}]}].
json::value describe(GtkWidget* shell) {
  json::array out;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = kids; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    json::object o;
    // Asked first, because a separator is a GtkMenuItem as well.
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      o["separator"] = true;
    } else if (GTK_IS_MENU_ITEM(w)) {
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
      o["label"] = label ? label : "";
      if (auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kIdKey))) o["id"] = id;
      if (GTK_IS_CHECK_MENU_ITEM(w)) o["checked"] = bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)));
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (GTK_IS_IMAGE_MENU_ITEM(w))
        if (GtkWidget* image = gtk_image_menu_item_get_image(GTK_IMAGE_MENU_ITEM(w)); image && GTK_IS_IMAGE(image))
          if (GdkPixbuf* pb = gtk_image_get_pixbuf(GTK_IMAGE(image)))
            o["icon"] = json::array{gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb)};
      G_GNUC_END_IGNORE_DEPRECATIONS
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) o["children"] = describe(sub);
    }
    out.push_back(std::move(o));
  }
  g_list_free(kids);
  return out;
}

}  // namespace

// Searches depth first like find_in, but over the widgets. The result is borrowed from the menu
// and is null when no item has the id.
GtkWidget* find_native_item(GtkWidget* shell, std::string_view id) {
  GtkWidget* found = nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = kids; l && !found; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (auto* i = static_cast<const char*>(g_object_get_data(G_OBJECT(w), kIdKey)); i && id == i) found = w;
    if (!found && GTK_IS_MENU_ITEM(w))
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) found = find_native_item(sub, id);
  }
  g_list_free(kids);
  return found;
}

// The menu comes back with a floating reference, which the caller has to sink or hand to an owner.
// An empty `own` leaves its clicks to the handler set by set_menu_handler.
Result<GtkWidget*> build_native_menu(const Menu& menu, GtkWidget* window, GtkAccelGroup* accel, ItemHandler own) {
  GtkWidget* m = gtk_menu_new();
  if (auto r = fill(m, menu.items, window, accel); !r) {
    g_object_ref_sink(m);
    g_object_unref(m);
    return std::unexpected(r.error());
  }
  // The menu owns the handler and deletes it when it goes, which is why on_item_activate calls a
  // copy.
  if (own)
    g_object_set_data_full(G_OBJECT(m), kOwnKey, new ItemHandler(std::move(own)),
                           [](gpointer p) { delete static_cast<ItemHandler*>(p); });
  return m;
}

std::string describe_native_menu(GtkWidget* shell) { return json::serialize(describe(shell)); }

// An empty function switches the handling off. A call already under way finishes with its own
// copy.
void set_menu_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard lk(g_handler_mu);
  g_handler = std::move(handler);
}

Result<void> set_menu_bar(Window& window, const Menu& menu) {
  if (!ui::on_ui_thread()) return fail("menus are set on the GTK thread");
  GtkWidget* w = window.impl().window;
  GtkWidget* box = window.impl().box;
  if (!w || !box) return fail("window " + window.label() + " is gone");
  GtkAccelGroup* accel = gtk_accel_group_new();
  GtkWidget* bar = gtk_menu_bar_new();
  // The new bar is built in full before the old one is touched, so a bad accelerator leaves the
  // window with its present menu and shortcuts.
  if (auto r = fill(bar, menu.items, w, accel); !r) {
    g_object_ref_sink(bar);
    g_object_unref(bar);
    g_object_unref(accel);
    return r;
  }
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), kBarKey))) gtk_widget_destroy(old);
  // Detached while the window data still holds its reference; storing the new group below drops
  // that.
  if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(w), kAccelKey)))
    gtk_window_remove_accel_group(GTK_WINDOW(w), old);
  gtk_window_add_accel_group(GTK_WINDOW(w), accel);
  // Hands the reference from gtk_accel_group_new to the window, so there is no unref on this path.
  g_object_set_data_full(G_OBJECT(w), kAccelKey, accel, g_object_unref);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Packing puts the bar after the box's present children; moving it to 0 brings it to the top.
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  gtk_widget_show_all(bar);
  g_object_set_data(G_OBJECT(w), kBarKey, bar);
  return ok();
}

// Gives the text "null" when the window is gone or has no bar; a bar without items gives "[]".
std::string describe_menu_bar(Window& window) {
  GtkWidget* w = window.impl().window;
  if (!w) return "null";
  auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), kBarKey));
  if (!bar) return "null";
  return describe_native_menu(bar);
}

Result<void> activate_menu_item(Window& window, std::string_view id) {
  GtkWidget* w = window.impl().window;
  auto* bar = w ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), kBarKey)) : nullptr;
  if (!bar) return fail("window " + window.label() + " has no menu bar");
  GtkWidget* item = find_native_item(bar, id);
  if (!item) return fail("no menu item " + std::string(id));
  // Emits the same signal as a click, so the handlers run before this returns and a check item
  // flips its mark.
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return ok();
}

// Walks the bar by labels, one level for each part. For "File/Open", `cut` is 4 in the first
// round, "File" is matched and its submenu becomes the shell; the second round finds no slash,
// matches "Open" and stops. Labels must match exactly, and the first of two equal ones wins.
Result<void> activate_menu_path(Window& window, std::string_view path) {
  GtkWidget* w = window.impl().window;
  GtkWidget* shell = w ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), kBarKey)) : nullptr;
  if (!shell) return fail("window " + window.label() + " has no menu bar");
  GtkWidget* item = nullptr;
  for (std::string_view rest = path; shell;) {
    const size_t cut = rest.find('/');
    const std::string_view label = rest.substr(0, cut);
    item = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* l = kids; l && !item; l = l->next)
      if (GTK_IS_MENU_ITEM(l->data) && !GTK_IS_SEPARATOR_MENU_ITEM(l->data))
        if (const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)); text && label == text)
          item = GTK_WIDGET(l->data);
    g_list_free(kids);
    if (!item) return fail("no menu item " + std::string(path));
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
    shell = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    // The path goes on below an item that opens no submenu.
    if (!shell) return fail("no menu item " + std::string(path));
  }
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return ok();
}

// Tells whether the window is shown, not whether the user can see it: a minimized one still
// counts.
bool is_visible(Window& window) {
  GtkWidget* w = window.impl().window;
  return w && gtk_widget_get_visible(w);
}

void focus(Window& window, std::string_view startup_id) {
  GtkWidget* w = window.impl().window;
  if (!w) return;
  gtk_widget_show(w);
  // Set before presenting, so that the window manager can tie the request to the user's action
  // that caused it. The copy supplies the terminating null that a string_view need not have.
  if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(w), std::string(startup_id).c_str());
  gtk_window_present(GTK_WINDOW(w));
}

Result<void> toggle_devtools(View& view) {
  WebKitWebView* v = view.impl().view;
  if (!v) return fail("the view " + view.label() + " is gone");
  // The inspector is available only with this setting on; it stays on after the inspector is
  // closed.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(v), TRUE);
  WebKitWebInspector* insp = webkit_web_view_get_inspector(v);
  // The inspector has a web view of its own only while it is open, which tells the two states
  // apart.
  if (webkit_web_inspector_get_web_view(insp))
    webkit_web_inspector_close(insp);
  else
    webkit_web_inspector_show(insp);
  return ok();
}

double zoom_level(View& view) {
  WebKitWebView* v = view.impl().view;
  // A destroyed view reports the neutral level, so callers need no check.
  return v ? webkit_web_view_get_zoom_level(v) : 1.0;
}

}  // namespace avelin::webview
