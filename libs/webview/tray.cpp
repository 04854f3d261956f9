#include "webview/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <mutex>

#include "webview/internal.hpp"
#include "webview/menu_native.hpp"

namespace avelin::webview {

struct TrayIcon::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // owned (a reference taken)
  std::string secondary;
  mutable std::mutex mu;
  std::string icon;
  ~Impl() {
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
Result<GtkWidget*> make_menu(const Menu& menu, const std::string& secondary, AppIndicator* ind) {
  AV_TRY(GtkWidget * m, build_native_menu(menu, nullptr, nullptr));
  g_object_ref_sink(m);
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

}  // namespace avelin::webview
