// Test builds only (the window framework's test hook): when AVELIN_SHELL_TEST_CONTROL names
// a socket path, the program answers one JSON line per connection there: evaluate a script
// in a view's page (the main window's by default), take a PNG of it, wait until what it
// shows is on the screen, describe, click or reload it, ask its window to close, list and
// answer the message dialogs on screen, read a window's popup menu and pick from it, and
// hold the accounts lock; and the main page gets the harness's hook before its own scripts
// and tells, for start-up benchmarks, through a descriptor when it first painted a text.
// Release builds link none of this.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <gtk/gtk.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/helpers.hpp"
#include "async/sync.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"
#include "webview/popup_menu.hpp"
#include "webview/menu.hpp"
#include "webview/plugins/clipboard.hpp"
#include "webview/testing.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace json = boost::json;

namespace {

std::string answer(bool ok, json::value v) { return json::serialize(json::object{{ok ? "ok" : "err", std::move(v)}}); }

// The GTK thread's answer to one request. Shared with the posted job, which may still answer
// after the connection gave up on it.
using Reply = std::shared_ptr<std::promise<std::string>>;
Reply make_reply() { return std::make_shared<std::promise<std::string>>(); }

// The answer, or an error once three minutes passed without one (a dropped answer, a stuck
// GTK thread), so that a test fails with a message instead of waiting for ever. A bound for a
// loaded two-core machine, where a script that streams a gigabyte through the view takes
// more than a minute; every answer that comes sooner is taken at once.
std::string await_reply(const Reply& reply, const std::string& op) {
  auto fut = reply->get_future();
  if (fut.wait_for(std::chrono::minutes(3)) != std::future_status::ready)
    return answer(false, json::string("no answer to " + op));
  return fut.get();
}

std::string handle(ShellState& state, const json::object& req) {
  std::string op = req.contains("op") && req.at("op").is_string() ? std::string(req.at("op").get_string()) : "";
  // The accounts lock taken for writing and kept until the process ends: what waits for it
  // (the exit's stop of the accounts' I/O) waits for ever.
  if (op == "hold_accounts") {
    if (!state.avelin || !state.runtime) return answer(false, json::string("no core"));
    auto guard = async::block_on(*state.runtime, state.avelin->api()->accounts_lock().write());
    if (!guard) return answer(false, json::string(guard.error().to_string()));
    new async::WriteGuard(std::move(*guard));
    return answer(true, nullptr);
  }
  // Message dialogs belong to no view.
  if (op == "dialogs" || op == "answer") {
    const bool ok = req.contains("ok") && req.at("ok").is_bool() && req.at("ok").get_bool();
    const size_t index = req.contains("index") && req.at("index").is_int64() ? size_t(req.at("index").get_int64()) : 0;
    auto done = make_reply();
    webview::ui::post([op, ok, index, done] {
      if (op == "dialogs") return done->set_value(answer(true, webview::testing::message_dialogs()));
      auto r = webview::testing::answer_message_dialog(index, ok);
      done->set_value(r ? answer(true, nullptr) : answer(false, json::string(r.error().to_string())));
    });
    return await_reply(done, op);
  }
  // The titles of the windows on screen (the engine's own choosers among them), or one of them
  // closed as its close button would.
  if (op == "windows" || op == "close_window") {
    std::string title = req.contains("title") && req.at("title").is_string() ? std::string(req.at("title").get_string()) : "";
    auto done = make_reply();
    webview::ui::post([op, title, done] {
      json::array titles;
      GtkWindow* found = nullptr;
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        const char* t = gtk_window_get_title(w);
        if (!gtk_widget_get_visible(GTK_WIDGET(w)) || !t) continue;
        titles.push_back(json::string(t));
        if (title == t) found = w;
      }
      g_list_free(all);
      if (op == "windows") return done->set_value(answer(true, std::move(titles)));
      if (!found) return done->set_value(answer(false, json::string("no window " + title)));
      gtk_window_close(found);
      done->set_value(answer(true, nullptr));
    });
    return await_reply(done, op);
  }
  // A window's popup menu: what it shows (null when none is open), or a pick of one item.
  if (op == "popup" || op == "popup_pick") {
    auto window = state.app->window(req.contains("window") && req.at("window").is_string()
                                        ? std::string_view(req.at("window").get_string()) : "main");
    if (!window) return answer(false, json::string("no such window"));
    std::string id = req.contains("id") && req.at("id").is_string() ? std::string(req.at("id").get_string()) : "";
    auto done = make_reply();
    webview::ui::post([window, op, id, done] {
      if (op == "popup") {
        auto shown = json::parse(webview::describe_popup_menu(*window));
        // Drawn is not yet shown: the X server takes it once it has read the requests.
        gdk_display_sync(gdk_display_get_default());
        return done->set_value(answer(true, std::move(shown)));
      }
      auto r = webview::activate_popup_item(*window, id);
      done->set_value(r ? answer(true, nullptr) : answer(false, json::string(r.error().to_string())));
    });
    return await_reply(done, op);
  }
  if (op == "menu_bars") {
    // Every window's menu bar as its labels show now: {window label: bar}.
    auto done = make_reply();
    webview::ui::post([&state, done] {
      json::object bars;
      for (const auto& label : state.app->window_labels())
        if (auto w = state.app->window(label)) bars[label] = json::parse(webview::describe_menu_bar(*w));
      done->set_value(answer(true, std::move(bars)));
    });
    return await_reply(done, op);
  }
  if (op == "menu_activate") {
    // A click on the item of that window's menu bar: {window, id}.
    std::string window = req.contains("window") && req.at("window").is_string() ? std::string(req.at("window").get_string()) : "";
    std::string id = req.contains("id") && req.at("id").is_string() ? std::string(req.at("id").get_string()) : "";
    std::string path = req.contains("path") && req.at("path").is_string() ? std::string(req.at("path").get_string()) : "";
    auto done = make_reply();
    webview::ui::post([&state, window, id, path, done] {
      auto w = state.app->window(window);
      if (!w) return done->set_value(answer(false, json::string("no window " + window)));
      // {window, path: "Edit/Paste"}: the item found by its labels.
      auto r = path.empty() ? webview::activate_menu_item(*w, id) : webview::activate_menu_path(*w, path);
      done->set_value(r ? answer(true, nullptr) : answer(false, json::string(r.error().to_string())));
    });
    return await_reply(done, op);
  }
  if (op == "clipboard_text") {
    // The text on the system's clipboard, null when it holds none.
    auto done = make_reply();
    webview::ui::post([done] {
      webview::SystemClipboard().read_text([done](std::optional<std::string> text) {
        done->set_value(answer(true, text ? json::value(json::string(*text)) : json::value(nullptr)));
      });
    });
    return await_reply(done, op);
  }
  if (op == "window_icons") {
    // Every application window's icon as GTK holds it: [{title, width, height}], no icon 0 x 0.
    auto done = make_reply();
    webview::ui::post([done] {
      json::array icons;
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next) {
        if (!GTK_IS_APPLICATION_WINDOW(l->data)) continue;
        GtkWindow* w = GTK_WINDOW(l->data);
        GdkPixbuf* pb = gtk_window_get_icon(w);
        const char* title = gtk_window_get_title(w);
        icons.push_back(json::object{{"title", title ? title : ""},
                                     {"width", pb ? gdk_pixbuf_get_width(pb) : 0},
                                     {"height", pb ? gdk_pixbuf_get_height(pb) : 0}});
      }
      g_list_free(all);
      done->set_value(answer(true, std::move(icons)));
    });
    return await_reply(done, op);
  }
  // "view" names another view than the main window's (an app or mail window).
  std::string label = req.contains("view") && req.at("view").is_string() ? std::string(req.at("view").get_string()) : "main";
  auto view = state.app->view(label);
  if (!view) return answer(false, json::string("no view " + label));
  auto done = make_reply();
  if (op == "eval") {
    std::string body = req.contains("body") && req.at("body").is_string() ? std::string(req.at("body").get_string()) : "";
    webview::ui::post([view, body, done] {
      webview::testing::eval(*view, body, [done](Result<webview::Json> r) {
        done->set_value(r ? answer(true, *r) : answer(false, json::string(r.error().to_string())));
      });
    });
  } else if (op == "snapshot") {
    std::string path = req.contains("path") && req.at("path").is_string() ? std::string(req.at("path").get_string()) : "";
    webview::ui::post([view, path, done] {
      webview::testing::snapshot(*view, [done, path](Result<std::vector<uint8_t>> r) {
        if (!r) return done->set_value(answer(false, json::string(r.error().to_string())));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(r->data()), std::streamsize(r->size()));
        done->set_value(answer(true, json::string(path)));
      });
    });
  } else if (op == "painted") {
    webview::ui::post([view, done] {
      webview::testing::painted(*view, [done](Result<void> r) {
        done->set_value(r ? answer(true, nullptr) : answer(false, json::string(r.error().to_string())));
      });
    });
  } else if (op == "describe") {
    webview::ui::post([view, done] { done->set_value(answer(true, webview::testing::describe(*view))); });
  } else if (op == "click") {
    auto num = [&](const char* k) { return req.contains(k) && req.at(k).is_int64() ? int(req.at(k).get_int64()) : 0; };
    webview::ui::post([view, done, x = num("x"), y = num("y")] {
      auto r = webview::testing::click(*view, x, y);
      done->set_value(r ? answer(true, nullptr) : answer(false, json::string(r.error().to_string())));
    });
  } else if (op == "key") {
    // A key press of the view as a person's: {key: GDK key name, control: bool}.
    std::string key = req.contains("key") && req.at("key").is_string() ? std::string(req.at("key").get_string()) : "";
    const bool control = req.contains("control") && req.at("control").is_bool() && req.at("control").get_bool();
    webview::ui::post([view, done, key, control] {
      auto r = webview::testing::press_key(*view, key, control ? GDK_CONTROL_MASK : 0);
      done->set_value(r ? answer(true, nullptr) : answer(false, json::string(r.error().to_string())));
    });
  } else if (op == "reload") {
    view->reload();
    return answer(true, nullptr);
  } else if (op == "prefer_dark") {
    // The desktop's dark preference as GTK holds it; pages follow it in prefers-color-scheme.
    bool dark = req.contains("dark") && req.at("dark").is_bool() && req.at("dark").get_bool();
    webview::ui::post([dark] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", gboolean(dark), nullptr); });
    return answer(true, nullptr);
  } else if (op == "gtk_prefer_dark") {
    // The dark preference GTK draws its own parts with now.
    webview::ui::post([done] {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      done->set_value(answer(true, bool(dark)));
    });
  } else if (op == "close") {
    // As the window manager's close button: the window's close request runs.
    auto window = state.app->window(label);
    if (!window) return answer(false, json::string("no window " + label));
    webview::ui::post([window] { window->close(); });
    return answer(true, nullptr);
  } else {
    return answer(false, "unknown op");
  }
  return await_reply(done, op);
}

// AVELIN_SHELL_FIRST_FRAME="FD:TEXT" (start-up benchmarks): once the page first shows TEXT
// and has painted that frame, a byte goes to the descriptor FD. The page tells it itself, two
// animation frames after the text came, as a bare WebKitGTK page tells its program; asking
// from outside would lay the page out again and again while it loads.
struct FirstFrame {
  int fd;
  std::string text;
};
std::optional<FirstFrame> first_frame_request() {
  const char* v = std::getenv("AVELIN_SHELL_FIRST_FRAME");
  const char* colon = v ? std::strchr(v, ':') : nullptr;
  if (!colon || colon == v) return std::nullopt;
  return FirstFrame{std::atoi(v), colon + 1};
}
constexpr const char* kFirstFrameHandler = "avelinFirstFrame";

std::string first_frame_script(const std::string& text) {
  // Looked for in each frame before it is drawn, so the frame that finds the text paints it
  // and the next one begins once it is painted. textContent first: it needs no layout, and
  // innerText confirms the text is shown.
  return "(() => { if (location.protocol !== 'korvel:') return;"
         " const text = " + json::serialize(json::value(text)) + ";"
         " const shown = () => !!document.body && document.body.textContent.includes(text) &&"
         "   document.body.innerText.includes(text);"
         " const look = () => shown() ? requestAnimationFrame(() =>"
         "   window.webkit.messageHandlers." + std::string(kFirstFrameHandler) + ".postMessage(0)) :"
         "   requestAnimationFrame(look);"
         " requestAnimationFrame(look); })()";
}

void report_first_frame(ShellState& state) {
  auto first = first_frame_request();
  if (!first) return;
  auto view = state.app->view("main");
  if (!view) return;
  ::fcntl(first->fd, F_SETFD, FD_CLOEXEC);
  webview::testing::on_page_message(*view, kFirstFrameHandler, [fd = first->fd, sent = false]() mutable {
    if (std::exchange(sent, true)) return;
    (void)!::write(fd, "f", 1);
  });
}

}  // namespace

// The object through which a test reaches the page's registry: the page hands it over as it
// starts, and defines no global of its own for it (shell/web/src/services.ts).
std::vector<std::string> test_page_scripts() {
  const char* path = std::getenv("AVELIN_SHELL_TEST_CONTROL");
  if (!path || !*path) return {};
  std::vector<std::string> scripts = {"window.avelinHarness = {}"};
  if (auto first = first_frame_request()) scripts.push_back(first_frame_script(first->text));
  return scripts;
}

void start_test_control(ShellState& state) {
  const char* path = std::getenv("AVELIN_SHELL_TEST_CONTROL");
  if (!path || !*path) return;
  report_first_frame(state);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  ::unlink(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    plog::write(plog::Level::Error, "avelin_korvel_lib::test_control", "cannot listen on the test control socket");
    return;
  }
  std::thread([fd, &state] {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([c, &state] {
        std::string line;
        char buf[4096];
        ssize_t n;
        while (line.find('\n') == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0) line.append(buf, size_t(n));
        boost::system::error_code ec;
        auto v = json::parse(line.substr(0, line.find('\n')), ec);
        std::string out = (!ec && v.is_object()) ? handle(state, v.get_object()) : R"({"err":"bad request"})";
        out += "\n";
        (void)!::write(c, out.data(), out.size());
        ::close(c);
      }).detach();
    }
  }).detach();
}

}  // namespace avelin::shell
