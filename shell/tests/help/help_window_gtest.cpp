// The help window in real web views: opening at a section, a second request that only moves
// the open page, the refusals that open nothing and the stored zoom. (Whether it floats on top
// like the main window needs a window manager to report the state, which this desktop has not.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "pages/assets.hpp"
#include "help_window.hpp"
#include "state/shell_state.hpp"
#include "support/test_window.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/testing.hpp"
#include "webview/webview.hpp"
#include "support/temp_dir.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace wv = avelin::webview;

void help_write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string page(const std::string& lang) {
  std::string body = "<!doctype html><html lang=\"" + lang + "\"><head><meta charset=utf-8><title>help</title></head>"
                     "<body style=\"margin:0\"><ul id=top><li><a href=\"#faq\">faq</a></ul>";
  for (const char* id : {"faq", "webxdc", "multiclient"})
    body += std::string("<h2 id=\"") + id + "\">" + id + "</h2><div style=\"height:2000px\"></div>";
  return body + "</body></html>";
}

// The shell's state around one application: help pages of English, German and French in a
// folder the asset table reads, and the korvel scheme serving them.
struct HelpEnv {
  async::Runtime runtime{{.worker_threads = 2}};
  ShellState state;
  fs::path root;
  std::unique_ptr<AssetTable> assets;
  HelpEnv() {
    root = testing::process_temp_dir("help-gtest");
    for (const char* lang : {"en", "de", "fr"}) help_write(root / "web" / "help" / lang / "help.html", page(lang));
    assets = std::make_unique<AssetTable>(std::span<const AssetEntry>{}, std::span<const InlineHash>{},
                                          std::span<const PageHashes>{}, root / "web");
    state.assets = assets.get();
    state.paths.config_dir = root / "config";
    fs::create_directories(state.paths.config_dir);
    auto store = wv::SettingsStore::open(state.paths.config_dir / "config.json");
    if (!store) {
      std::fprintf(stderr, "settings store: %s\n", store.error().to_string().c_str());
      std::abort();
    }
    state.config = *store;
    runtime.start();
    state.runtime = &runtime;
  }
};

HelpEnv& help_env() {
  static HelpEnv* e = new HelpEnv;
  return *e;
}

wv::App& help_app() {
  static wv::App* a = [] {
    wv::App* app = &testing::test_app(
        "org.avelin.ShellHelpTest", {{"korvel", [](wv::SchemeRequest req, wv::Responder r) {
                                        auto bytes = help_env().assets->get(req.path);
                                        if (!bytes) return r.fail("not found");
                                        r.respond({.status = 200, .content_type = "text/html", .headers = {},
                                                   .body = wv::Body::bytes(std::move(*bytes))});
                                      }}});
    help_env().state.app = app;
    return app;
  }();
  return *a;
}

Result<void> show(std::optional<std::string> locale, std::optional<std::string> anchor) {
  auto task = async::spawn(help_env().runtime, show_help_window(help_env().state, std::move(locale), std::move(anchor)));
  wv::testing::pump_until([&] { return task.is_finished(); });
  return task.wait();
}

std::shared_ptr<wv::View> help_view() {
  auto w = help_app().window("help");
  return w && !w->views().empty() ? w->views().front() : nullptr;
}

json::value run(wv::View& v, const std::string& body) { return testing::eval_json(v, body); }

// Waits until the help page shows `suffix` at the end of its address.
void wait_for_address(const std::string& suffix) {
  wv::testing::pump_until([&] {
    auto v = help_view();
    if (!v || !v->uri().ends_with(suffix)) return false;
    // A load of the page that starts meanwhile may drop the answer: then ask again.
    auto r = wv::testing::eval_wait(*v, "return document.readyState === 'complete' && location.href",
                                    std::chrono::seconds(5));
    return r && *r == json::value(v->uri());
  });
}

void close_help() { testing::destroy_and_wait(help_app().window("help")); }

TEST(HelpWindow, OpensAtTheSectionThenOnlyMovesIt) {
  help_app();
  help_env().state.config->set("helpZoomFactor", json::value(1.44));
  ASSERT_TRUE(show("fr", "webxdc"));
  wait_for_address("/help/fr/help.html#webxdc");
  auto v = help_view();
  EXPECT_EQ(run(*v, "return document.documentElement.lang"), json::value("fr"));
  // The stored zoom: the 800 px window is 800 / 1.44 CSS pixels wide.
  EXPECT_EQ(run(*v, "return Math.round(window.innerWidth * 1.44 / 10)"), json::value(80));
  EXPECT_NE(run(*v, "return window.scrollY"), json::value(0));
  ASSERT_EQ(run(*v, "window.__same = true; return true"), json::value(true));
  // Another language and section: the French page stays and moves, it is not loaded again.
  ASSERT_TRUE(show("de", "faq"));
  wait_for_address("/help/fr/help.html#faq");
  EXPECT_EQ(run(*v, "return window.__same === true && document.documentElement.lang"), json::value("fr"));
  EXPECT_EQ(help_app().window_labels().size(), size_t(1) + (help_app().window("main") ? 1 : 0));
  // Without a section the address loses its fragment.
  ASSERT_TRUE(show("de", std::nullopt));
  wait_for_address("/help/fr/help.html");
  close_help();
  help_env().state.config->set("helpZoomFactor", json::value(1.0));
}

TEST(HelpWindow, LanguageFromTheSettingsAndTheEnglishFallback) {
  help_app();
  help_env().state.config->set("locale", json::value("de"));
  ASSERT_TRUE(show(std::nullopt, std::nullopt));
  wait_for_address("/help/de/help.html");
  close_help();
  help_env().state.config->set("locale", json::value(5));
  ASSERT_TRUE(show(std::nullopt, std::string()));
  wait_for_address("/help/en/help.html#");  // an empty section is allowed
  close_help();
  ASSERT_TRUE(show("zh_CN", "multiclient"));  // a safe code without a page of its own
  wait_for_address("/help/en/help.html#multiclient");
  close_help();
}

TEST(HelpWindow, UnsafeTextsOpenNothing) {
  help_app();
  struct Case {
    std::optional<std::string> locale, anchor;
    const char* error;
  };
  const Case cases[] = {
      {"a b", "x", "Sanitization locale uses unsafe characters"},
      {"../en", std::nullopt, "Sanitization locale uses unsafe characters"},
      {"en.x", "a b", "Sanitization locale uses unsafe characters"},
      {"en", "a b", "Sanitization anchor uses unsafe characters"},
      {"en", "x\"y", "Sanitization anchor uses unsafe characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = show(c.locale, c.anchor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_FALSE(help_app().window("help"));
  }
}

}  // namespace
}  // namespace avelin::shell
