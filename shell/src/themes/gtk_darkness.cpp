#include "themes/gtk_darkness.hpp"

#include <gtk/gtk.h>
#include <re2/re2.h>

#include <optional>

#include "files/settings.hpp"
#include "state/shell_state.hpp"
#include "themes/themes.hpp"
#include "webview/ui.hpp"

namespace avelin::shell {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

// GTK thread only. The desktop's own value is the one found before the first change and any
// later one not made here; while a theme of a kind is chosen, that kind is kept.
struct Preference {
  bool watching = false;
  int own_changes = 0;
  gboolean desktop = FALSE;
  std::optional<bool> chosen;  // none: follow the desktop
};
Preference& preference() {
  static Preference p;
  return p;
}

void set_prefer_dark(GtkSettings* settings, gboolean dark) {
  auto& p = preference();
  gboolean now = FALSE;
  g_object_get(settings, kPreferDark, &now, nullptr);
  if (now == dark) return;
  // Each change gives one notification, which may come only after the set returned (one made
  // while a notification is handled does).
  ++p.own_changes;
  g_object_set(settings, kPreferDark, dark, nullptr);
}

void on_changed(GObject* object, GParamSpec*, gpointer) {
  auto& p = preference();
  if (p.own_changes > 0) {
    --p.own_changes;
    return;
  }
  g_object_get(object, kPreferDark, &p.desktop, nullptr);
  if (p.chosen) set_prefer_dark(GTK_SETTINGS(object), *p.chosen);
}

void apply(std::optional<bool> chosen) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  auto& p = preference();
  if (!p.watching) {
    p.watching = true;
    g_object_get(settings, kPreferDark, &p.desktop, nullptr);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_changed), nullptr);
  }
  p.chosen = chosen;
  set_prefer_dark(settings, chosen ? gboolean(*chosen) : p.desktop);
}

}  // namespace

bool theme_css_is_dark(std::string_view css) {
  static const RE2 re(R"(--themeDarkOrLight\s*:\s*dark\b)");
  return RE2::PartialMatch(css, re);
}

void follow_theme_darkness(const ShellState& state) {
  std::string address = state.config ? get_store_string(*state.config, "activeTheme", "system") : "system";
  std::optional<bool> chosen;
  if (address != "system" && state.assets)
    if (auto theme = load_theme(*state.assets, state.paths.custom_themes_dir, address))
      chosen = theme_css_is_dark(theme->css);
  webview::ui::post([chosen] { apply(chosen); });
}

}  // namespace avelin::shell
