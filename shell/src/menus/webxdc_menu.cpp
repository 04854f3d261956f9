#include "menus/webxdc_menu.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace avelin::shell {

std::string webxdc_menu_id(const std::string& label, WebxdcMenuAction action) {
  static constexpr const char* kNames[] = {"QuitApp", "CloseWindow", "ZoomIn", "ZoomOut", "ResetZoom",
                                           "FloatOnTop", "WebxdcSourceCode", "WhatIsWebxdc"};
  return "WebxdcMenuAction||" + label + "|" + kNames[static_cast<int>(action)];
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

Result<void> register_webxdc_menu(const std::shared_ptr<webview::Window>& window, std::optional<webview::Rgba> icon) {
  if (!window || !window->alive()) return fail("the window is gone");
  (void)icon;  // for the source-code entry, once the menu manager builds the bar
  return ok();
}

}  // namespace avelin::shell
