/*
 * Builds the menu bar of a webxdc app window and gives the menu manager a generator that can build
 * it again. register_webxdc_menu binds a weak reference to the window and one shared icon into
 * that generator, which reads the window's present state and passes it to webxdc_menu_model.
 * decode_png turns raw icon bytes into the image that registration takes.
 */
#include "menus/webxdc_menu.hpp"

#include <algorithm>

#include "menus/menus.hpp"
#include "menus/mod.hpp"
#include "state/menu_manager.hpp"
#include "webview/rgba_image.hpp"

namespace avelin::shell {

webview::Menu webxdc_menu_model(ShellState& state, const std::string& label, bool on_top,
                                std::shared_ptr<const webview::Rgba> icon) {
  using webview::MenuItem;
  using webview::Predefined;
  using A = WebxdcMenuAction;
  auto tr = [&](std::string_view k) { return menu_text(state, k); };
  // The label is part of each identifier because the click handler receives only that string: for
  // the label "webxdc:7", ZoomIn becomes "WebxdcMenuAction||webxdc:7|ZoomIn".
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
  MenuItem source = MenuItem::item(id(A::WebxdcSourceCode), tr("source_code"));
  source.icon = std::move(icon);
  MenuItem help = MenuItem::submenu(tr("menu_help"), {std::move(source), MenuItem::separator(),
                                                      MenuItem::item(id(A::WhatIsWebxdc), tr("what_is_webxdc"))});
  return webview::Menu{{std::move(file), std::move(edit), std::move(view), std::move(help)}};
}

Result<webview::Rgba> decode_png(const std::vector<uint8_t>& bytes) {
  // An icon is drawn a few dozen pixels wide; past this a small archive file would take
  // hundreds of megabytes to decode.
  constexpr size_t kMaxIconPixels = 4096 * 4096;
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length test has to come first, since std::equal reads eight bytes from the vector without
  // knowing where it ends.
  if (bytes.size() < sizeof kSignature || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()))
    return fail("not a PNG image");
  // The limit is 16,777,216 pixels, which is 64 MiB at four bytes a pixel.
  auto image = webview::decode_rgba(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                    kMaxIconPixels);
  if (!image) return fail(image.error());
  return std::move(*image);
}

Result<void> register_webxdc_menu(ShellState& state, const std::shared_ptr<webview::Window>& window,
                                  std::optional<webview::Rgba> icon) {
  if (!window || !window->alive()) return fail("the window is gone");
  // The generator outlives this call inside the menu manager, so it holds the window weakly; a
  // shared_ptr there would keep a closed window alive.
  std::weak_ptr<webview::Window> weak = window;
  std::shared_ptr<const webview::Rgba> picture;
  // The pixels are moved once into a shared constant image, so a rebuild passes on a pointer and
  // not another copy of the picture.
  if (icon) picture = std::make_shared<const webview::Rgba>(std::move(*icon));
  auto menu = [weak, picture](ShellState& st) -> Result<webview::Menu> {
    auto win = weak.lock();
    if (!win) return fail("the window is gone");
    // Label and always-on-top state are read at build time, so the check mark shows the window's
    // state at that rebuild, not at registration.
    return webxdc_menu_model(st, win->label(), win->keep_above(), picture);
  };
  return menu_manager().register_window(state, window, std::move(menu));
}

}  // namespace avelin::shell
