// Menu identifiers and their recognisers, the zoom steps, and what the menu builders show
// for the stored settings.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "async/runtime.hpp"
#include "menus/menus.hpp"
#include "menus/mod.hpp"
#include "menus/webxdc_menu.hpp"
#include "menus/zoom.hpp"
#include "state/app.hpp"
#include "state/shell_state.hpp"
#include "state/tray_manager.hpp"
#include "support/temp_dir.hpp"
#include "webview/plugins/settings_store.hpp"

using namespace avelin;
using namespace avelin::shell;
namespace json = boost::json;

namespace {

// Checks the menu code mostly without windows: identifiers are parsed into events and flattened to
// short strings for comparison, and menu models are built from a settings store in a temporary
// folder and inspected by position. The fixture's tests change that store and build the model
// anew, so a mark shows what the builder read at that moment. As no translations are loaded,
// labels appear as their keys. The last tests cover accelerator notation and the decoding of app
// icons.
std::string describe(const std::optional<MenuEvent>& e) {
  if (!e) return "none";
  if (auto* m = std::get_if<MainMenuEvent>(&*e)) return "main " + std::string(name_of(m->action));
  if (auto* h = std::get_if<HelpMenuEvent>(&*e)) return "help " + std::string(name_of(h->action));
  if (auto* l = std::get_if<LanguageMenuEvent>(&*e)) return "language " + l->code;
  if (auto* x = std::get_if<HtmlWindowMenuEvent>(&*e)) return "html " + x->label + " " + std::string(name_of(x->action));
  if (auto* w = std::get_if<WebxdcMenuEvent>(&*e)) return "webxdc " + w->label + " " + std::string(name_of(w->action));
  if (auto* t = std::get_if<TrayMenuEvent>(&*e)) return "tray " + std::string(name_of(t->action));
  return "?";
}

TEST(MenusIds, Recognisers) {
  const std::string webxdc = "webxdc:" + std::string(64, 'A');
  struct Row {
    std::string id, expected;
  } rows[] = {
      {"MainMenuAction:About", "main About"},
      {"MainMenuAction:about", "none"},  // case-sensitive
      {"MainMenuAction:", "none"},
      {"MainMenuAction", "none"},
      {"MainMenuAction:extra:About", "main About"},  // only the last piece counts
      {"HelpMenuAction:ZoomIn", "help ZoomIn"},
      {"HelpMenuAction:CloseWindow", "none"},  // a variant of another menu
      {"set_language:zh_CN", "language zh_CN"},
      {"set_language", "language set_language"},  // no ":": the whole identifier
      {"set_language:a:b", "language b"},
      {"HtmlWindowMenuAction||html-window:3-42|ResetZoom", "html html-window:3-42 ResetZoom"},
      {"HtmlWindowMenuAction||html-window:3-42", "none"},
      {"HtmlWindowMenuAction|html-window:3-42|ResetZoom", "none"},
      {"WebxdcMenuAction||" + webxdc + "|ZoomIn", "webxdc " + webxdc + " ZoomIn"},
      {"WebxdcMenuAction||" + webxdc + "|CloseHtmlWindow", "none"},
      {"TrayMenuAction:MuteNotifications", "tray MuteNotifications"},
      {"TrayMenuAction:Mute", "none"},
      {"", "none"},
      {"gtk-copy", "none"},
  };
  // The identifier is printed on failure, since all rows share this one line.
  for (const auto& r : rows) EXPECT_EQ(describe(parse_menu_id(r.id)), r.expected) << r.id;
}

TEST(MenusIds, BuildersAndRecognisersAgree) {
  // The cast assumes that the actions are numbered without gaps from 0 and that About is the last;
  // an action added after About would not be covered.
  for (int i = 0; i <= static_cast<int>(MainMenuAction::About); ++i) {
    auto a = static_cast<MainMenuAction>(i);
    EXPECT_EQ(describe(parse_menu_id(menu_id(a))), "main " + std::string(name_of(a)));
  }
  EXPECT_EQ(menu_id(MainMenuAction::Zoom12), "MainMenuAction:Zoom12");
  EXPECT_EQ(menu_id("html-window:3-42", HtmlWindowMenuAction::ResetZoom), "HtmlWindowMenuAction||html-window:3-42|ResetZoom");
  EXPECT_EQ(language_menu_id("de"), "set_language:de");
  // The same holds here for WhatIsWebxdc as the last action.
  for (int i = 0; i <= static_cast<int>(WebxdcMenuAction::WhatIsWebxdc); ++i) {
    auto a = static_cast<WebxdcMenuAction>(i);
    EXPECT_EQ(describe(parse_menu_id(menu_id("webxdc:AB", a))), "webxdc webxdc:AB " + std::string(name_of(a)));
  }
}

TEST(MenusZoom, Steps) {
  // Each step in multiplies by 1.2: 1.0, 1.2, 1.44, 1.728.
  double f = 1.0;
  f = zoom_after(f, ZoomStep::In);
  EXPECT_EQ(f, 1.2);
  f = zoom_after(f, ZoomStep::In);
  EXPECT_EQ(f, 1.44);
  f = zoom_after(f, ZoomStep::In);
  EXPECT_EQ(f, 1.728);
  // Two steps out multiply by 0.8 twice. EXPECT_EQ compares doubles exactly, so the rounding
  // remainder is part of the expected value.
  EXPECT_EQ(zoom_after(zoom_after(1.0, ZoomStep::Out), ZoomStep::Out), 0.6400000000000001);
  // In and out are not inverse: 1.0 * 1.2 * 0.8 is 0.96, so only a reset is sure to return to 1.0.
  EXPECT_EQ(zoom_after(zoom_after(1.0, ZoomStep::In), ZoomStep::Out), 0.96);
  EXPECT_EQ(zoom_after(1.728, ZoomStep::Reset), 1.0);
  const std::pair<MainMenuAction, double> fixed[] = {{MainMenuAction::Zoom06, 0.6}, {MainMenuAction::Zoom08, 0.8},
                                                     {MainMenuAction::Zoom10, 1.0}, {MainMenuAction::Zoom12, 1.2},
                                                     {MainMenuAction::Zoom14, 1.4}};
  // These factors are set outright and do not follow the steps: 1.4 is not reachable by
  // multiplying 1.0 by 1.2.
  for (auto [a, v] : fixed) EXPECT_EQ(main_zoom_factor(a), v);
}

// The folder is declared first and so destroyed last, after the state that holds the store opened
// inside it. The state keeps only a pointer to app, so a test may change app.languages and the
// next model built sees it.
struct MenusState : ::testing::Test {
  avelin::shell::testing::TempDir dir{"avelin-menus"};
  ShellState state;
  AppState app;
  void SetUp() override {
    state.config = *webview::SettingsStore::open(dir.path / "config.json");
    app.languages = {{"de", "Deutsch"}, {"en", "English"}};
    state.app_state = &app;
  }
  static const webview::MenuItem& sub(const webview::Menu& m, size_t i) { return m.items.at(i); }
  // Looks at direct children only and in menu order, so a mark inside a nested submenu is not
  // found; callers pass the zoom or language submenu itself.
  static std::vector<std::string> checked_ids(const webview::MenuItem& submenu) {
    std::vector<std::string> out;
    for (const auto& c : submenu.children)
      if (c.kind == webview::MenuItem::Check && c.checked) out.push_back(c.id);
    return out;
  }
};

TEST_F(MenusState, RelativeZoomStoresTheProductAndTextCountsAsUnset) {
  // Stored as text, the factor is ignored and the step starts from 1.0, giving 1.2; had the text
  // been read as a number, the result would be 1.44.
  state.config->set("webxdcZoomFactor", json::value("1.2"));
  ASSERT_TRUE(relative_zoom(state, ZoomKind::Webxdc, ZoomStep::In));
  EXPECT_EQ(state.config->get("webxdcZoomFactor")->as_double(), 1.2);
  ASSERT_TRUE(relative_zoom(state, ZoomKind::Webxdc, ZoomStep::In));
  EXPECT_EQ(state.config->get("webxdcZoomFactor")->as_double(), 1.44);
  // A failing apply keeps what was stored.
  auto r = relative_zoom(state, ZoomKind::Help, ZoomStep::Out);
  // No help window exists here, so applying fails, yet the product 1.0 * 0.8 is already in the
  // store: storing comes before applying.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "help window not found");
  EXPECT_EQ(state.config->get("helpZoomFactor")->as_double(), 0.8);
  // A state without a store reports an error instead of working from a default factor.
  ShellState no_store;
  EXPECT_EQ(relative_zoom(no_store, ZoomKind::Webxdc, ZoomStep::In).error().to_string(), "config store not found");
}

TEST_F(MenusState, MainMenuMarks) {
  // A preset is marked only when the stored number equals it: 1.1 marks none, while an unset
  // factor or the text "1.2" counts as 1.0 and marks Zoom10. A locale marks a language only if it
  // is text and in the fixture's list, so 7 and "fr" mark nothing.
  struct Row {
    std::optional<json::value> zoom, locale;
    std::vector<std::string> zoom_marks, language_marks;
  } rows[] = {
      {std::nullopt, std::nullopt, {"MainMenuAction:Zoom10"}, {}},
      {json::value(1.2), json::value("de"), {"MainMenuAction:Zoom12"}, {"set_language:de"}},
      {json::value(1.1), json::value("en"), {}, {"set_language:en"}},
      {json::value("1.2"), json::value(7), {"MainMenuAction:Zoom10"}, {}},
      {json::value(0.6), json::value("fr"), {"MainMenuAction:Zoom06"}, {}},
  };
  for (const auto& r : rows) {
    // Clearing first keeps one row's settings from leaking into the next, which matters for the
    // values a row leaves unset.
    state.config->clear();
    if (r.zoom) state.config->set("zoomFactor", *r.zoom);
    if (r.locale) state.config->set("locale", *r.locale);
    auto menu = main_menu_model(state, false);
    ASSERT_TRUE(menu);
    const auto& view = sub(*menu, 2);
    EXPECT_EQ(checked_ids(view.children.at(1)), r.zoom_marks);
    EXPECT_EQ(checked_ids(view.children.at(2)), r.language_marks);
    EXPECT_FALSE(view.children.at(0).checked);
  }
  // The second argument alone decides this mark; the store has no part in it.
  EXPECT_TRUE(main_menu_model(state, true)->items.at(2).children.at(0).checked);
  ShellState bare;
  EXPECT_EQ(main_menu_model(bare, false).error().to_string(), "could not load store");
}

TEST_F(MenusState, MainMenuLayout) {
  app.languages.clear();
  auto menu = main_menu_model(state, false);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->items.size(), 4u);
  // No translations loaded: each label is its key.
  EXPECT_EQ(menu->items[0].label, "global_menu_file_desktop");
  EXPECT_EQ(menu->items[0].children[2].id, "MainMenuAction:Quit");
  EXPECT_EQ(menu->items[0].children[2].accelerator, "CmdOrCtrl+Q");
  // With no languages the submenu stays in place, merely empty, so the positions of its neighbours
  // do not depend on the list.
  EXPECT_TRUE(menu->items[2].children[2].children.empty());  // empty language list
  EXPECT_EQ(menu->items[2].children[1].children[3].label, "1.2x large");
  // The Help menu's title and its first entry share one text.
  EXPECT_EQ(menu->items[3].label, menu->items[3].children[0].label);
  EXPECT_EQ(menu->items[3].children[0].accelerator, "F1");
  for (const auto& i : menu->items[1].children) EXPECT_EQ(i.kind, webview::MenuItem::Builtin);
}

TEST_F(MenusState, HelpAndHtmlWindowMenus) {
  auto help = help_menu_model(state, false);
  auto a = html_window_menu_model(state, "html-window:1-5", true);
  auto b = html_window_menu_model(state, "html-window:2-9", false);
  EXPECT_EQ(help.items[0].children[0].label, "close menu_help");
  EXPECT_EQ(help.items[0].children[0].id, "HelpMenuAction:CloseHelp");
  EXPECT_EQ(a.items[0].children[0].label, "close_window");
  EXPECT_EQ(a.items[0].children[1].label, "global_menu_file_quit_desktop app_name");
  EXPECT_EQ(a.items[2].children[1].id, "HtmlWindowMenuAction||html-window:1-5|ZoomIn");
  EXPECT_EQ(b.items[2].children[1].id, "HtmlWindowMenuAction||html-window:2-9|ZoomIn");
  // The flag passed to the builder shows up as the mark of this entry, separately for each window.
  EXPECT_TRUE(a.items[2].children[4].checked);
  EXPECT_FALSE(b.items[2].children[4].checked);
  EXPECT_EQ(a.items[2].children[5].kind, webview::MenuItem::Builtin);
}

TEST_F(MenusState, WebxdcWindowMenu) {
  auto a = webxdc_menu_model(state, "webxdc:AA", true);
  auto b = webxdc_menu_model(state, "webxdc:BB", false);
  ASSERT_EQ(a.items.size(), 4u);
  EXPECT_EQ(a.items[3].label, "menu_help");
  // Pairs of menu and entry positions, in the same order as the names below; the two lists must be
  // changed together. Position 3 of the View menu and 1 of the Help menu are left out.
  const std::pair<size_t, size_t> at[] = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 4}, {3, 0}, {3, 2}};
  const char* names[] = {"CloseWindow", "QuitApp", "ResetZoom", "ZoomIn", "ZoomOut", "FloatOnTop", "WebxdcSourceCode",
                         "WhatIsWebxdc"};
  for (size_t i = 0; i < std::size(at); ++i) {
    const auto& ia = a.items[at[i].first].children[at[i].second];
    const auto& ib = b.items[at[i].first].children[at[i].second];
    // Two windows: the same entries, their identifiers apart only by the label.
    EXPECT_EQ(ia.id, std::string("WebxdcMenuAction||webxdc:AA|") + names[i]);
    EXPECT_EQ(ib.id, std::string("WebxdcMenuAction||webxdc:BB|") + names[i]);
    // Parsing the identifier gives back the window's label, which is how a click finds its window
    // although both menus have the same entries.
    EXPECT_EQ(describe(parse_menu_id(ia.id)), std::string("webxdc webxdc:AA ") + names[i]);
  }
  EXPECT_EQ(a.items[0].children[0].accelerator, "CmdOrCtrl+W");
  EXPECT_TRUE(a.items[2].children[0].accelerator.empty());
  EXPECT_EQ(a.items[2].children[1].accelerator, "Ctrl++");
  EXPECT_TRUE(a.items[2].children[4].checked);
  EXPECT_FALSE(b.items[2].children[4].checked);
  ASSERT_EQ(a.items[1].children.size(), 4u);
  for (const auto& e : a.items[1].children) EXPECT_EQ(e.kind, webview::MenuItem::Builtin);
  EXPECT_EQ(a.items[2].children[5].kind, webview::MenuItem::Builtin);
}

TEST_F(MenusState, TrayMenuMuteMark) {
  // The mute mark is the reverse of the setting, and only a stored boolean false sets it: unset,
  // true and the text "false" all leave it off.
  const std::pair<std::optional<json::value>, bool> rows[] = {
      {std::nullopt, false}, {json::value(false), true}, {json::value(true), false}, {json::value("false"), false}};
  for (const auto& [value, checked] : rows) {
    state.config->clear();
    if (value) state.config->set("notifications", *value);
    auto menu = create_tray_menu(state);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items.size(), 3u);
    EXPECT_EQ(menu->items[0].id, "TrayMenuAction:Show");
    EXPECT_EQ(menu->items[1].checked, checked);
    EXPECT_EQ(menu->items[2].id, "TrayMenuAction:Quit");
  }
  EXPECT_EQ(tray_icon_name(0), "avelin");
  EXPECT_EQ(tray_icon_name(1), "avelin-unread");
  // The same name for 1 and 1000 unread: the icon tells that there are some, not how many.
  EXPECT_EQ(tray_icon_name(1000), "avelin-unread");
}

TEST(MenusAccelerators, GtkNotation) {
  // Letters become lower case even with Shift, as in "<Control><Shift>i", and punctuation becomes
  // a key name. In "Ctrl++" the first plus separates and the second is the key itself.
  const std::pair<std::string, std::string> rows[] = {
      {"CmdOrCtrl+Q", "<Control>q"},   {"CmdOrCtrl+,", "<Control>comma"},  {"Ctrl+Shift+I", "<Control><Shift>i"},
      {"F1", "F1"},                    {"Ctrl++", "<Control>plus"},        {"Ctrl+-", "<Control>minus"},
      {"CmdOrCtrl+/", "<Control>slash"}, {"CmdOrCtrl+W", "<Control>w"}};
  for (const auto& [in, out] : rows) EXPECT_EQ(webview::gtk_accelerator(in).value(), out) << in;
  // An unknown modifier, a missing key and a function key out of range each give an error, not a
  // partial accelerator.
  EXPECT_FALSE(webview::gtk_accelerator("Hyper+Q"));
  EXPECT_FALSE(webview::gtk_accelerator("Ctrl+"));
  EXPECT_FALSE(webview::gtk_accelerator("F99"));
}

// An app's icon comes from its archive: one of a few kilobytes may declare millions of pixels,
// which are refused from its header instead of taking hundreds of megabytes to decode.
TEST(WebxdcIcon, DecodedAsAPngOfBoundedSize) {
  // Makes a PNG of a single colour without an alpha channel. The bytes are copied into the vector
  // before g_free releases the buffer, which belongs to the caller after saving.
  auto png = [](int w, int h) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pb, 0x336699ff);
    gchar* buf = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &size, "png", nullptr, nullptr));
    std::vector<uint8_t> out(buf, buf + size);
    g_free(buf);
    g_object_unref(pb);
    return out;
  };
  auto icon = decode_png(png(64, 48));
  ASSERT_TRUE(icon) << icon.error().to_string();
  EXPECT_EQ(icon->width, 64);
  EXPECT_EQ(icon->height, 48);
  // Four bytes per pixel although the source has three channels: 64 * 48 * 4 = 12288 bytes.
  EXPECT_EQ(icon->pixels.size(), 64u * 48 * 4);
  // The colour's red, green and blue, followed by an alpha of 0xff that the decoder adds for an
  // opaque image.
  EXPECT_EQ(std::vector<uint8_t>(icon->pixels.begin(), icon->pixels.begin() + 4), (std::vector<uint8_t>{0x33, 0x66, 0x99, 0xff}));
  // 25 million pixels would take 100 MB at four bytes each, while the file itself stays small
  // because a single colour compresses well.
  EXPECT_FALSE(decode_png(png(5000, 5000)));
  // Data that does not begin with the PNG signature is refused, even if it looks like another
  // image format.
  EXPECT_FALSE(decode_png({0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0}));
}

}  // namespace
