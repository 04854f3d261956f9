#include "webview/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <mutex>
#include <string_view>

#include "webview/internal.hpp"
#include "webview/menu_native.hpp"

namespace avelin::webview {

// The host's calls on the item (Activate, SecondaryActivate), taken before the indicator
// library sees them: it knows no Activate and would run a menu item for SecondaryActivate.
struct ActivateFilter {
  GDBusConnection* bus = nullptr;
  guint id = 0;
  std::function<void()> run;
};

struct TrayIcon::Impl {
  AppIndicator* indicator = nullptr;
  ActivateFilter* filter = nullptr;  // owned by the connection's filter list
  GtkWidget* menu = nullptr;  // owned (a reference taken)
  std::string secondary;
  mutable std::mutex mu;
  std::string icon;
  ~Impl() {
    if (filter) {
      GDBusConnection* bus = filter->bus;
      g_dbus_connection_remove_filter(bus, filter->id);  // frees it once no call runs
      g_object_unref(bus);
    }
    if (indicator) g_object_unref(indicator);
    if (menu) g_object_unref(menu);
  }
};

TrayIcon::TrayIcon(std::shared_ptr<Impl> impl, std::string id) : impl_(std::move(impl)), id_(std::move(id)) {}

TrayIcon::~TrayIcon() {
  // The indicator's objects are GTK's: let them go there.
  ui::post([last = std::move(impl_)]() mutable { last.reset(); });
}

namespace {

GDBusMessage* on_item_call(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* iface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  // One item per process: its interface names it.
  if (!iface || !member || std::string_view(iface) != "org.kde.StatusNotifierItem") return message;
  std::string_view m(member);
  if (m != "Activate" && m != "SecondaryActivate" && m != "XAyatanaSecondaryActivate") return message;
  if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }
  g_object_unref(message);
  auto* f = static_cast<ActivateFilter*>(data);
  ui::post([run = f->run] {
    if (run) run();
  });
  return nullptr;
}

Result<GtkWidget*> make_menu(const Menu& menu, const std::string& secondary, AppIndicator* ind) {
  AV_TRY(GtkWidget * m, build_native_menu(menu, nullptr, nullptr));
  g_object_ref_sink(m);
  // The old target is an item of the old menu: checked against the new one, the library walks
  // up from it past the old, unattached menu into nothing. Let go of it first.
  if (app_indicator_get_secondary_activate_target(ind)) app_indicator_set_secondary_activate_target(ind, nullptr);
  app_indicator_set_menu(ind, GTK_MENU(m));
  if (!secondary.empty())
    if (GtkWidget* item = find_native_item(m, secondary)) app_indicator_set_secondary_activate_target(ind, item);
  return m;
}
}  // namespace

Result<std::shared_ptr<TrayIcon>> TrayIcon::create(TrayOptions o) {
  if (!ui::on_ui_thread()) return fail("the tray icon is made on the GTK thread");
  auto impl = std::make_shared<Impl>();
  impl->indicator = app_indicator_new_with_path(o.id.c_str(), o.icon_name.c_str(),
                                                APP_INDICATOR_CATEGORY_COMMUNICATIONS,
                                                o.icon_theme_path.string().c_str());
  if (!impl->indicator) return fail("failed to create the tray icon");
  if (!o.title.empty()) app_indicator_set_title(impl->indicator, o.title.c_str());
  impl->secondary = o.secondary_activate_id;
  impl->icon = o.icon_name;
  AV_TRY(impl->menu, make_menu(o.menu, impl->secondary, impl->indicator));
  if (o.on_activate) {
    // The indicator library talks on the shared session connection; the filter sits there.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      impl->filter = new ActivateFilter{bus, 0, std::move(o.on_activate)};
      impl->filter->id = g_dbus_connection_add_filter(bus, on_item_call, impl->filter,
                                                      [](gpointer p) { delete static_cast<ActivateFilter*>(p); });
    }
  }
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::shared_ptr<TrayIcon>(new TrayIcon(std::move(impl), o.id));
}

void TrayIcon::set_icon(std::string name) {
  {
    std::lock_guard lk(impl_->mu);
    impl_->icon = name;
  }
  ui::post([impl = impl_, name] {
    if (impl->indicator) app_indicator_set_icon_full(impl->indicator, name.c_str(), name.c_str());
  });
}

std::string TrayIcon::icon_name() const {
  std::lock_guard lk(impl_->mu);
  return impl_->icon;
}

Result<void> TrayIcon::set_menu(const Menu& menu) {
  if (!ui::on_ui_thread()) return fail("menus are set on the GTK thread");
  AV_TRY(GtkWidget * m, make_menu(menu, impl_->secondary, impl_->indicator));
  if (impl_->menu) g_object_unref(impl_->menu);
  impl_->menu = m;
  return ok();
}

void TrayIcon::hide() {
  ui::post([impl = impl_] {
    if (impl->indicator) app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_PASSIVE);
  });
}

bool tray_host_present() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool present = false;
  GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean has = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
  }
  if (has) {
    // A watcher alone is not enough: a host must show the items it lists.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) {
      GVariant* inner = nullptr;
      g_variant_get(r, "(v)", &inner);
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(inner);
      if (inner) g_variant_unref(inner);
      g_variant_unref(r);
    }
  }
  g_object_unref(bus);
  return present;
}

void watch_tray_host(std::function<void()> changed) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  auto* held = new std::function<void()>(std::move(changed));
  auto on_signal = [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
  };
  // Both live as long as the process: the watch is made once, at start-up.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", "org.kde.StatusNotifierWatcher",
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_signal, held, nullptr);
  g_dbus_connection_signal_subscribe(bus, nullptr, "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered",
                                     "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, held,
                                     nullptr);
  g_object_unref(bus);
}

}  // namespace avelin::webview
