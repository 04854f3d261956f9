/*
 * Reads and drives a tray item over the session bus the way a host does. A record file gives the
 * item's bus name and path, and everything else is a bus call made with that pair. Menu calls
 * first read the item's "Menu" property to learn which object to address, so an item without a
 * readable one yields no entries.
 */
#include "support/tray_item.hpp"

#include <gio/gio.h>

#include <sstream>

#include "support/desktop_peers.hpp"
#include "support/program.hpp"

namespace avelin::shell::testing {
namespace fs = std::filesystem;

// Takes the first two whitespace-separated words; a record with fewer than two gives nullopt.
std::optional<Item> registered_item(const fs::path& items) {
  std::istringstream in(read_file(items));
  Item it;
  if (!(in >> it.service >> it.path)) return std::nullopt;
  return it;
}

std::string text_property(const Item& it, const char* name) {
  GVariant* v = bus_property(it.service, it.path, "org.kde.StatusNotifierItem", name);
  if (!v) return "";
  // g_variant_get_string points into `v`, so the text is copied into `out` before the unref.
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "";
  g_variant_unref(v);
  return out;
}

std::vector<MenuEntry> menu_layout(const Item& it) {
  std::string menu = text_property(it, "Menu");
  std::vector<MenuEntry> out;
  if (menu.empty()) return out;
  // Parent 0 is the menu's root, depth -1 asks for the whole tree, and an empty name list asks for
  // every property.
  GVariant* r = bus_call(it.service, menu, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!r) return out;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Each child of an "av" is wrapped in a variant, so it is unwrapped once before its (id,
    // properties, children) can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry e;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &e.id);
    props = g_variant_get_child_value(child, 1);
    const char* s = nullptr;
    if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    if (g_variant_lookup(props, "toggle-type", "&s", &s)) e.toggle_type = s;
    // Without a toggle-state the lookup leaves the field at -1.
    g_variant_lookup(props, "toggle-state", "i", &e.toggle_state);
    const char* type = nullptr;
    bool separator = g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator";
    if (!separator) out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(r);
  return out;
}

void click(const Item& it, int32_t id) {
  std::string menu = text_property(it, "Menu");
  GVariant* r = bus_call(it.service, menu, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
}

bool activate(const Item& it, const char* method) {
  GVariant* r = bus_call(it.service, it.path, "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", 0, 0));
  if (r) g_variant_unref(r);
  // After the unref `r` is only compared with null, not read.
  return r != nullptr;
}

}  // namespace avelin::shell::testing
