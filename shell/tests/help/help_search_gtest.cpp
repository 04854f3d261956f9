// The help pages in the real program: the window opens the German page at its section, the
// start script gives it the German texts, and the search finds sections under the help
// pages' policy, which lets them compile WebAssembly. Kept as PNGs in the light and the dark
// scheme.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>

#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

namespace {

json::value help(const Folders& f, const std::string& body) {
  try {
    return view_eval(f, "help", body);
  } catch (const std::exception& e) {
    return json::value(std::string("failed: ") + e.what());
  }
}

// The search box of the page, given `words`, until it shows the result line `line` and, when
// `found` is set, the sections found (each result fills in after the line); their addresses.
json::value search(const Folders& f, const std::string& words, const std::string& line, bool found = true) {
  const std::string w = json::serialize(json::value(words));
  EXPECT_EQ(help(f, "const input = document.querySelector('#search input');"
                    "input.value = " + w + "; input.dispatchEvent(new Event('input', {bubbles: true})); return true"),
            json::value(true));
  json::value shown;
  EXPECT_TRUE(eventually([&] {
    shown = help(f, "const line = document.querySelector('.pagefind-ui__message');"
                    "if (!line || line.textContent.trim() !== " + json::serialize(json::value(line)) + ") return null;"
                    "return [...document.querySelectorAll('.pagefind-ui__result-nested a')].map(a => new URL(a.href).hash)");
    return shown.is_array() && shown.as_array().empty() != found;
  })) << json::serialize(shown);
  return shown;
}

TEST(HelpSearch, FindsSectionsInTheWindowsLanguageUnderItsPolicy) {
  auto f = Folders::make("help-search");
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  ASSERT_TRUE(page_eval(f, "return await window.__avelin.invoke('open_help_window', {locale: 'de', anchor: 'e2ee'})")
                  .is_null());
  // The page at its section, its start script done: the German title and search box.
  json::value state;
  ASSERT_TRUE(eventually([&] {
    state = help(f, "const input = document.querySelector('#search input');"
                    "return document.readyState === 'complete' && input ? {lang: document.documentElement.lang,"
                    " hash: location.hash, title: document.title, placeholder: input.placeholder,"
                    " width: getComputedStyle(document.body).maxWidth, scrolled: window.scrollY > 0} : null");
    return state.is_object();
  })) << json::serialize(state);
  EXPECT_EQ(state, json::parse(R"({"lang":"de","hash":"#e2ee","title":"Avelin Hilfe","placeholder":"Suchen",)"
                               R"("width":"800px","scrolled":true})"));
  ASSERT_EQ(help(f, "window.__violations = [];"
                    "document.addEventListener('securitypolicyviolation', e => window.__violations.push("
                    "e.violatedDirective + ' ' + e.blockedURI)); window.scrollTo(0, 0); return true"),
            json::value(true));
  snapshot_view(f, "help", "help-de-top-light");

  // One page per language: its sections are the sub-results, in the German result texts.
  auto sections = search(f, "backup", "Ergebnis für \"backup\"");
  EXPECT_NE(std::find(sections.as_array().begin(), sections.as_array().end(), json::value("#backup")),
            sections.as_array().end())
      << json::serialize(sections);
  snapshot_view(f, "help", "help-de-search-light");
  search(f, "qqqzzz", "Keine Ergebnisse für \"qqqzzz\"", false);

  // The search compiled its WebAssembly, which the page's policy allows the help pages only
  // (without it the search never answers), and nothing was refused.
  EXPECT_EQ(help(f, "return window.__violations"), json::array());

  // The dark scheme, as the desktop prefers it.
  search(f, "backup", "Ergebnis für \"backup\"");
  ASSERT_TRUE(control(f, json::object{{"op", "prefer_dark"}, {"dark", true}}).as_object().contains("ok"));
  ASSERT_TRUE(eventually([&] {
    return help(f, "return matchMedia('(prefers-color-scheme: dark)').matches") == json::value(true);
  }));
  ASSERT_EQ(help(f, "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true"),
            json::value(true));
  snapshot_view(f, "help", "help-de-search-dark");
  ASSERT_EQ(help(f, "const input = document.querySelector('#search input'); input.value = '';"
                    "input.dispatchEvent(new Event('input', {bubbles: true}));"
                    "await new Promise(r => setTimeout(r, 0)); window.scrollTo(0, 0);"
                    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                    "return !document.querySelector('.pagefind-ui__result')"),
            json::value(true));
  snapshot_view(f, "help", "help-de-top-dark");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
