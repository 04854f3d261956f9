// Windows of the desktop tests that drive the window framework in-process: the process's
// application with the test's schemes, a window with one view that has loaded a page,
// destroyed (and waited for) when dropped, and scripts run in a view with their JSON results.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "webview/testing.hpp"
#include "webview/webview.hpp"

namespace avelin::shell::testing {

// A scheme answering every request with one small HTML page titled `title`: a page of our
// own for the views to load before the test's scripts run.
inline webview::SchemeHandler blank_page(const std::string& title) {
  std::string html = "<!doctype html><title>" + title + "</title><body>" + title + "</body>";
  return [html](webview::SchemeRequest, webview::Responder r) {
    r.respond({.status = 200, .content_type = "text/html", .headers = {}, .body = webview::Body::text(html)});
  };
}

// The process's application, started under `application_id` when there is none yet, with
// `schemes` (name, handler) registered on its main context; a scheme registered before keeps
// its handler. Call it once, before the first view loads.
inline webview::App& test_app(const std::string& application_id,
                              std::vector<std::pair<std::string, webview::SchemeHandler>> schemes) {
  webview::App* app = webview::App::instance();
  if (!app) {
    app = new webview::App({.application_id = application_id, .data_folder = {}});
    if (auto started = app->start(); !started) {
      std::fprintf(stderr, "the application did not start: %s\n", started.error().to_string().c_str());
      std::abort();
    }
  }
  auto ctx = app->main_context();
  for (auto& [name, handler] : schemes)
    if (!ctx->is_own_scheme(name)) ctx->register_scheme(name, std::move(handler));
  return *app;
}

// Destroys the window and iterates the GTK loop until it is gone.
inline void destroy_and_wait(const std::shared_ptr<webview::Window>& window) {
  if (!window) return;
  bool gone = false;
  window->on_event([&](webview::WindowEvent& e) { gone = gone || e.kind == webview::WindowEvent::Destroyed; });
  window->destroy();
  webview::testing::pump_until([&] { return gone; });
}

struct OpenedWindow {
  std::shared_ptr<webview::Window> window;
  std::shared_ptr<webview::View> view;
  ~OpenedWindow() { destroy_and_wait(window); }
};

// A 400 x 300 window labelled `label` whose view has finished loading `url`.
inline std::unique_ptr<OpenedWindow> open_page(webview::App& app, const std::string& label, const std::string& url) {
  auto w = app.create_window({.label = label, .width = 400, .height = 300, .title = label, .icon = {}, .visible = true});
  EXPECT_TRUE(w);
  auto v = (*w)->add_view({});
  EXPECT_TRUE(v);
  auto loaded = std::make_shared<bool>(false);
  (*v)->on_load_finished([loaded](const std::string&, bool) { *loaded = true; });
  (*v)->navigate(url);
  webview::testing::pump_until([&] { return *loaded; });
  auto o = std::make_unique<OpenedWindow>();
  o->window = *w;
  o->view = *v;
  return o;
}

// The script's result (the body of an async function); null after a failure, which fails
// the test.
inline boost::json::value eval_json(webview::View& v, const std::string& body) {
  auto r = webview::testing::eval_wait(v, body);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : boost::json::value();
}

}  // namespace avelin::shell::testing
