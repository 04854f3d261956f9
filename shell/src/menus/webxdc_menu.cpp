#include "menus/webxdc_menu.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "menus/menus.hpp"
#include "menus/mod.hpp"
#include "state/menu_manager.hpp"

namespace avelin::shell {

webview::Menu webxdc_menu_model(ShellState& state, const std::string& label, bool on_top) {
  using webview::MenuItem;
  using webview::Predefined;
  using A = WebxdcMenuAction;
  auto tr = [&](std::string_view k) { return menu_text(state, k); };
  auto id = [&](A a) { return menu_id(label, a); };
  MenuItem file = MenuItem::submenu(tr("global_menu_file_desktop"),
                                    {MenuItem::item(id(A::CloseWindow), tr("close_window"), "CmdOrCtrl+W"),
                                     MenuItem::item(id(A::QuitApp), tr("global_menu_file_quit_desktop"), "CmdOrCtrl+Q")});
  MenuItem edit = MenuItem::submenu(tr("global_menu_edit_desktop"),
                                    {MenuItem::builtin(Predefined::Cut, tr("global_menu_edit_cut_desktop")),
                                     MenuItem::builtin(Predefined::Copy, tr("global_menu_edit_copy_desktop")),
                                     MenuItem::builtin(Predefined::Paste, tr("global_menu_edit_paste_desktop")),
                                     MenuItem::builtin(Predefined::SelectAll, tr("menu_select_all"))});
  MenuItem view = MenuItem::submenu(
      tr("global_menu_view_desktop"),
      {MenuItem::item(id(A::ResetZoom), tr("actual_size")), MenuItem::item(id(A::ZoomIn), tr("menu_zoom_in"), "Ctrl++"),
       MenuItem::item(id(A::ZoomOut), tr("menu_zoom_out"), "Ctrl+-"), MenuItem::separator(),
       MenuItem::check(id(A::FloatOnTop), tr("global_menu_view_floatontop_desktop"), on_top),
       MenuItem::builtin(Predefined::Fullscreen, tr("toggle_fullscreen"))});
  MenuItem help = MenuItem::submenu(tr("menu_help"), {MenuItem::item(id(A::WebxdcSourceCode), tr("source_code")),
                                                      MenuItem::separator(),
                                                      MenuItem::item(id(A::WhatIsWebxdc), tr("what_is_webxdc"))});
  return webview::Menu{{std::move(file), std::move(edit), std::move(view), std::move(help)}};
}

Result<webview::Rgba> decode_png(const std::vector<uint8_t>& bytes) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (loader && gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* rgba = pb ? gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0) : nullptr;
    webview::Rgba out;
    if (rgba) {
      out.width = gdk_pixbuf_get_width(rgba);
      out.height = gdk_pixbuf_get_height(rgba);
      const int stride = gdk_pixbuf_get_rowstride(rgba);
      const guchar* px = gdk_pixbuf_read_pixels(rgba);
      for (int y = 0; y < out.height; ++y) out.pixels.insert(out.pixels.end(), px + y * stride, px + y * stride + out.width * 4);
      g_object_unref(rgba);
    }
    g_object_unref(loader);
    if (out.width > 0) return out;
    return fail("no image");
  }
  std::string msg = err ? err->message : "not a PNG image";
  if (err) g_error_free(err);
  if (loader) {
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  return fail(msg);
}

Result<void> register_webxdc_menu(ShellState& state, const std::shared_ptr<webview::Window>& window,
                                  std::optional<webview::Rgba>) {
  if (!window || !window->alive()) return fail("the window is gone");
  std::weak_ptr<webview::Window> weak = window;
  auto menu = [weak](ShellState& st) -> Result<webview::Menu> {
    auto win = weak.lock();
    if (!win) return fail("the window is gone");
    return webxdc_menu_model(st, win->label(), win->keep_above());
  };
  return menu_manager().register_window(state, window, std::move(menu));
}

}  // namespace avelin::shell
