// Popup menus over a real window under Xvfb: shown at a point of a view, their picks reach
// their own handler and never the application-wide one, a new popup replaces the old one
// with its handler, the window's end takes the popup along, and the refusals.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <thread>

#include "webview/internal.hpp"
#include "webview/popup_menu.hpp"
#include "webview/testing.hpp"
#include "webview/webview.hpp"

namespace wv = avelin::webview;
namespace json = boost::json;
using wv::testing::pump_until;

namespace {

// One application serves all tests: it is started on the first call and never deleted. If it can't
// start, no test here could run, so the process aborts.
wv::App& app() {
  static wv::App* a = [] {
    auto* app = new wv::App({.application_id = "org.avelin.PopupMenuTest", .data_folder = {}});
    if (auto started = app->start(); !started) {
      std::fprintf(stderr, "the application did not start: %s\n", started.error().to_string().c_str());
      std::abort();
    }
    // Pages come from memory, so the tests need no server or network.
    app->main_context()->register_scheme("page", [](wv::SchemeRequest, wv::Responder r) {
      r.respond({.status = 200, .content_type = "text/html", .headers = {},
                 .body = wv::Body::text("<!doctype html><title>page</title><body>page</body>")});
    });
    return app;
  }();
  return *a;
}

struct Shown {
  std::shared_ptr<wv::Window> window;
  std::shared_ptr<wv::View> view;
};

// Returns once the page has loaded. The address is checked along with the loading flag, since a
// view that hasn't begun to load isn't loading either.
Shown open_window(const std::string& label, bool visible = true) {
  auto w = *app().create_window({.label = label, .width = 400, .height = 300, .title = label, .icon = std::nullopt, .visible = visible});
  wv::ViewOptions o;
  o.label = label;
  o.url = "page://localhost/";
  auto v = *w->add_view(std::move(o));
  pump_until([&] { return wv::testing::describe(*v).at("loading") == json::value(false) && v->uri() == "page://localhost/"; });
  return {w, v};
}

// Runs the loop until the window is really gone; a menu left behind would be counted by
// shown_menus() in a later test.
void destroy(const std::shared_ptr<wv::Window>& w) {
  w->destroy();
  pump_until([&] { return !w->alive(); });
}

// The popup windows GTK shows menus in, on screen now.
std::vector<GtkWidget*> shown_menus() {
  // Looks through the toplevels of the whole process, not of one window, so a stray menu anywhere
  // shows up.
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* t = GTK_WIDGET(l->data);
    GtkWidget* child = GTK_IS_BIN(t) ? gtk_bin_get_child(GTK_BIN(t)) : nullptr;
    if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(t)) out.push_back(t);
  }
  // Frees the list only; the widgets still belong to GTK.
  g_list_free(all);
  return out;
}

// GTK's warnings while a test runs: a popup shown from a page's call once warned of its
// missing trigger event each time.
int g_gtk_warnings = 0;
// Exists for its initialiser, which installs the log writer before main() and so before GTK logs
// anything. GLib allows the writer to be set only once per process, so it can't be done per test.
const bool g_counting = [] {
  g_log_set_writer_func(
      [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
        // A negative length marks a null-terminated string, the only kind of field value that may
        // be read as text without a length.
        if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL))
          for (gsize i = 0; i < n; ++i)
            if (std::string_view(fields[i].key) == "GLIB_DOMAIN" && fields[i].length < 0 &&
                std::string_view(static_cast<const char*>(fields[i].value)) == "Gtk")
              ++g_gtk_warnings;
        // Counted messages still go to the usual output, where a failing test's reader finds them.
        return g_log_writer_default(level, fields, n, nullptr);
      },
      nullptr, nullptr);
  return true;
}();

// Resets the count before each test and fails any test during which GTK warned, whatever else it
// checked.
class PopupMenu : public ::testing::Test {
 protected:
  void SetUp() override { g_gtk_warnings = 0; }
  void TearDown() override { EXPECT_EQ(g_gtk_warnings, 0) << "GTK warned (the output shows what)"; }
};

// One item of each kind: the check item is described with "checked", the plain one without.
wv::Menu two_items() {
  return {{wv::MenuItem::check("a", "Always", false), wv::MenuItem::item("b", "Both")}};
}

TEST_F(PopupMenu, ShownAtAPointItsPickGoesToItsOwnHandler) {
  auto [w, v] = open_window("popup-point");
  std::vector<std::string> global, own;
  // Set only to prove that it stays silent while a popup has a handler of its own.
  wv::set_menu_handler([&](const std::string& id) { global.push_back(id); });
  ASSERT_TRUE(wv::popup_menu(*v, two_items(), [&](const std::string& id) { own.push_back(id); },
                             wv::PopupPoint{.x = 30, .y = 40}));
  // The popup is up only after the loop has run; "null" is the description of a window without
  // one.
  pump_until([&] { return wv::describe_popup_menu(*w) != "null"; });
  EXPECT_EQ(json::parse(wv::describe_popup_menu(*w)),
            json::parse(R"([{"label":"Always","id":"a","checked":false},{"label":"Both","id":"b"}])"));
  // its top-left corner at the point of the view
  auto menus = shown_menus();
  ASSERT_EQ(menus.size(), 1u);
  int mx = 0, my = 0, vx = 0, vy = 0;
  gdk_window_get_origin(gtk_widget_get_window(menus[0]), &mx, &my);
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(v->impl().view)), &vx, &vy);
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(v->impl().view), &a);
  // A widget without a window of its own reports its parent's, so its offset there is added. With
  // that window at (100, 50) and the view at (0, 20) inside it, the view starts at (100, 70) and
  // the menu belongs at (130, 110).
  if (!gtk_widget_get_has_window(GTK_WIDGET(v->impl().view))) vx += a.x, vy += a.y;
  EXPECT_EQ(std::make_pair(mx, my), std::make_pair(vx + 30, vy + 40));

  ASSERT_TRUE(wv::activate_popup_item(*w, "a"));
  // No pumping in between: the handler has run and the popup is gone by the time the activation
  // returns.
  EXPECT_EQ(own, std::vector<std::string>{"a"});
  EXPECT_TRUE(global.empty());
  EXPECT_EQ(wv::describe_popup_menu(*w), "null");
  EXPECT_TRUE(shown_menus().empty());
  EXPECT_EQ(wv::activate_popup_item(*w, "a").error().to_string(), "window popup-point shows no popup menu");
  // The handler refers to this test's local vectors and must not outlive them.
  wv::set_menu_handler({});
  destroy(w);
}

TEST_F(PopupMenu, ANewPopupReplacesTheOldOneAndItsHandler) {
  auto [w, v] = open_window("popup-replace");
  std::vector<std::string> first, second;
  ASSERT_TRUE(wv::popup_menu(*v, two_items(), [&](const std::string& id) { first.push_back(id); }, wv::PopupPoint{}));
  pump_until([&] { return wv::describe_popup_menu(*w) != "null"; });
  // Uses the id "a" again on purpose: a pick that still reached the old handler would land in
  // first.
  wv::Menu other{{wv::MenuItem::check("a", "Ask", true)}};
  ASSERT_TRUE(wv::popup_menu(*v, other, [&](const std::string& id) { second.push_back(id); }, wv::PopupPoint{}));
  pump_until([&] { return wv::describe_popup_menu(*w) != "null"; });
  EXPECT_EQ(json::parse(wv::describe_popup_menu(*w)), json::parse(R"([{"label":"Ask","id":"a","checked":true}])"));
  EXPECT_EQ(shown_menus().size(), 1u);
  EXPECT_FALSE(wv::activate_popup_item(*w, "b"));  // the old menu's item is gone
  ASSERT_TRUE(wv::activate_popup_item(*w, "a"));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(second, std::vector<std::string>{"a"});
  destroy(w);
}

TEST_F(PopupMenu, TheWindowsEndTakesItsPopupAlong) {
  auto [w, v] = open_window("popup-end");
  bool picked = false;
  // No point is given here; the popup is shown without one.
  ASSERT_TRUE(wv::popup_menu(*v, two_items(), [&](const std::string&) { picked = true; }));
  pump_until([&] { return wv::describe_popup_menu(*w) != "null"; });
  destroy(w);
  EXPECT_TRUE(shown_menus().empty());
  // Being closed with its window doesn't count as a pick.
  EXPECT_FALSE(picked);
}

TEST_F(PopupMenu, Refusals) {
  auto [w, v] = open_window("popup-hidden", false);
  auto hidden = wv::popup_menu(*v, two_items(), [](const std::string&) {});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().to_string(), "the view popup-hidden is not on screen");
  avelin::Result<void> elsewhere;
  // join() comes before elsewhere is read, so the two threads never touch it at once. The view is
  // still hidden, so the answer also shows that the thread is checked before the visibility.
  std::thread([&] { elsewhere = wv::popup_menu(*v, two_items(), [](const std::string&) {}); }).join();
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().to_string(), "popup menus are shown on the GTK thread");
  destroy(w);
}

}  // namespace
