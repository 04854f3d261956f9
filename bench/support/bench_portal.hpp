// The desktop portal of a user's session, for start-up benchmarks under tests/desktop-env.sh.
#pragma once

#include <gio/gio.h>

namespace avelin::bench {

// A user's session has the desktop portal running; a fresh bus starts it on the first
// program whose GTK start asks for it (about half a second), whichever side that is. Started
// before either side runs, neither side meets that start.
inline bool start_desktop_portal() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "StartServiceByName",
                                            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  g_object_unref(bus);
  return r != nullptr;
}

}  // namespace avelin::bench
