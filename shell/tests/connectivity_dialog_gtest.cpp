// The connectivity dialog in the running program, on an account of the loopback mail servers:
// opened from its entry in the settings, it shows the core's report with the report's own
// sheet and inline styles applied, under the main window's policy without a violation, and
// nothing the report carries runs. The report is made hostile through the interface's own
// translation of its "incoming messages" heading, which the core puts into the page as it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>

#include "mailserver/mailserver.hpp"
#include "support/mail_login.hpp"
#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Three ways of running script and an inline style, inside the heading's translation.
const char* kHostileHeading =
    "Incoming messages<script>parent.__canary = 'script'</script>"
    "<svg onload=\"parent.__canary = 'handler'\" width=\"4\" height=\"4\"></svg>"
    "<details open ontoggle=\"parent.__canary = 'toggle'\"><summary>more</summary></details>"
    "<a id=\"canary-link\" href=\"javascript:parent.__canary = 'link'\">link</a>"
    " <span id=\"canary-style\" style=\"text-decoration: underline; font-weight: 700\">styled</span>";

// English as shipped, with the heading above.
fs::path hostile_locales(const Folders& f) {
  // Without the variable, the shipped locales are looked for below the current directory.
  const char* src = std::getenv("AVELIN_SOURCE_DIR");
  const fs::path shipped = fs::path(src ? src : ".") / "shell/web/_locales", dir = f.root / "locales";
  fs::create_directories(dir);
  // The language list and the untranslated strings are copied unchanged; only en.json is
  // rewritten, and in the test's own folder, so the source tree stays as it is.
  for (const char* name : {"_languages.json", "_untranslated_en.json"}) fs::copy_file(shipped / name, dir / name);
  json::value en = json::parse(read_file(shipped / "en.json"));
  // Replaces the whole entry, so the message is the only key it has left.
  en.as_object()["incoming_messages"] = json::object{{"message", kHostileHeading}};
  std::ofstream(dir / "en.json") << json::serialize(en);
  return dir;
}

// The report is undefined or null until the frame exists, so callers wait or use optional access.
// Waiting for two animation frames lets the page go through a rendering of the changes made
// before, so that styles and positions are read afterwards.
const std::string kUntil = std::string(kPageUntil) + R"js(
  const frame = () => document.querySelector('[data-testid="connectivity-frame"]');
  const report = () => frame()?.contentDocument;
  const painted = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
)js";

// The frame's html background against the theme's --bgPrimary, resolved the same way.
const char* kBackgrounds = R"js(
  const probe = document.createElement('div');
  probe.style.background = 'var(--bgPrimary)';
  document.body.append(probe);
  const theme = getComputedStyle(probe).backgroundColor;
  probe.remove();
  const shown = () => getComputedStyle(report().documentElement).backgroundColor;
)js";

// Gives the test its own suite name; the loopback mail server comes from the base class.
class ConnectivityDialogDesktop : public avelin::mailserver::MailServerTest {};

// The steps share state through the page's window: the first installs the listeners and
// window.__seen, the later ones read it, and whatever runs in the report would set __canary there.
// A reload between the steps would lose both.
TEST_F(ConnectivityDialogDesktop, ReportIsStyledUnderThePolicyAndNothingInItRuns) {
  auto& s = server();
  auto user = s.add_user("connectivity" + std::to_string(::getpid()));
  ASSERT_TRUE(user);
  auto f = Folders::make("connectivity-dialog");
  // The locale folder is written while this map is built, so it is complete before the program
  // starts and reads it.
  const std::map<std::string, std::string> env{{"SSL_CERT_FILE", s.ca_file.string()},
                                               {"AVELIN_LOCALE_DIR", hostile_locales(f).string()}};
  Program p(f, {}, env);
  ASSERT_NO_FATAL_FAILURE(set_up_mail_account(f, p, s, *user));

  // Listeners first, also on the frame's document as soon as it loads; then the shortcut.
  json::value entry = page_step(f, "open the settings", std::string(kUntil) + R"js(
    await until(() => document.querySelector('[data-testid="main-screen"]'));
    await painted();
    window.__seen = { violations: [], errors: [] };
    const seen = window.__seen;
    const note = where => e => seen.violations.push(where + ': ' + e.violatedDirective + ' ' + e.blockedURI);
    document.addEventListener('securitypolicyviolation', note('page'));
    // the frame's document is there as soon as the frame is; the report goes into that one
    // (checked below by its mark)
    new MutationObserver(() => {
      const f = frame();
      if (!f || f.contentDocument.__watched) return;
      f.contentDocument.__watched = true;
      f.contentDocument.addEventListener('securitypolicyviolation', note('frame'));
    }).observe(document.body, { childList: true, subtree: true });
    const original = console.error.bind(console);
    console.error = (...args) => { seen.errors.push(args.map(String).join(' ')); original(...args); };
    window.addEventListener('error', e => seen.errors.push('error event: ' + e.message));
    window.addEventListener('unhandledrejection', e => seen.errors.push('rejection: ' + e.reason));
    await openSettings();
    const button = () => document.querySelector('[data-testid="open-connectivity"]');
    await until(() => button());
    await painted();
    const r = button().getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  )js");
  // The step returned the button's centre as rounded x and y, and the click is made on the view at
  // that point instead of by script.
  view_click(f, "main", int(entry.at(0).to_number<int64_t>()), int(entry.at(1).to_number<int64_t>()));

  // The wait covers both the text and the background, since the report may be there before its
  // colours. A hidden frame without the report's sheet supplies the default look of a list;
  // without that baseline, the values read could be the engine's own. If the hostile link is still
  // there it is clicked, to give its address a chance to run.
  json::value look = page_step(f, "read the report", std::string(kUntil) + kBackgrounds + R"js(
    await until(() => report()?.body?.textContent.includes('Outgoing messages') && shown() === theme,
                () => JSON.stringify([!!frame(), report()?.URL, report()?.readyState, report()?.body?.innerHTML.slice(0, 600),
                                      report() && shown(), theme, window.__seen]));
    await painted();
    const doc = report();
    const css = el => getComputedStyle(el);
    // what a document without the report's sheet gives the same element
    const bare = document.createElement('iframe');
    bare.hidden = true;
    document.body.append(bare);
    const bareUl = bare.contentDocument.body.appendChild(bare.contentDocument.createElement('ul'));
    const defaults = { listStyle: css(bareUl).listStyleType, padding: css(bareUl).paddingLeft };
    bare.remove();
    const ul = doc.querySelector('ul'), dot = doc.querySelector('.dot'), span = doc.getElementById('canary-style');
    doc.getElementById('canary-link')?.click();
    await painted();
    return {
      sandbox: frame().getAttribute('sandbox'),
      defaults,
      listStyle: css(ul).listStyleType,
      padding: css(ul).paddingLeft,
      fontSize: css(ul).fontSize,
      dot: dot ? [css(dot).display, css(dot).borderTopLeftRadius] : null,
      bar: [...doc.querySelectorAll('.progress')].map(b => css(b).backgroundColor),
      inline: span ? [css(span).textDecorationLine, css(span).fontWeight] : null,
      background: [shown(), theme],
      left: { scripts: doc.querySelectorAll('script').length, handlers: doc.querySelectorAll('[onload], [ontoggle]').length,
              links: doc.querySelectorAll('[href^="javascript:"]').length },
      heading: doc.querySelector('h3')?.textContent,
      canary: window.__canary ?? null,
      watched: doc.__watched === true,
    };
  )js");
  SCOPED_TRACE(json::serialize(look));
  // The sandbox has no allow-scripts, so the frame's document may not run script, while
  // allow-same-origin is what lets the page reach contentDocument to fill and inspect it.
  EXPECT_EQ(look.at("sandbox"), json::value("allow-same-origin"));
  // Without the mark, an empty list of violations would say nothing about the document that shows
  // the report.
  EXPECT_EQ(look.at("watched"), json::value(true));
  // the report's sheet: "ul { list-style-type: none; padding-left: 1em; }" and its dots
  EXPECT_EQ(look.at("defaults").at("listStyle"), json::value("disc"));
  EXPECT_EQ(look.at("listStyle"), json::value("none"));
  // Differing from the default shows that the padding was set by the sheet; the next check pins
  // its size. An em is the element's own font size, so at 16px both computed values read 16px.
  EXPECT_NE(look.at("padding"), look.at("defaults").at("padding"));
  EXPECT_EQ(look.at("padding"), look.at("fontSize"));
  // Computed values are compared, so these hold only if the sheet was applied, not merely present
  // in the document.
  EXPECT_EQ(look.at("dot"), (json::array{"inline-block", "50%"}));
  // the servers' quota: an empty mailbox has a green bar (".green { background-color: #34c759; }")
  EXPECT_EQ(look.at("bar"), (json::array{"rgb(52, 199, 89)"}));
  // the report's style attribute, through element.style
  EXPECT_EQ(look.at("inline"), (json::array{"underline", "700"}));
  // Both colours went through getComputedStyle, so they have the same notation and can be compared
  // as text.
  EXPECT_EQ(look.at("background").at(0), look.at("background").at(1));
  // The script elements, handler attributes and javascript links must be gone from the document,
  // which is more than being kept from running.
  EXPECT_EQ(look.at("left"), (json::object{{"scripts", 0}, {"handlers", 0}, {"links", 0}}));
  // Only the start is compared, since the other elements of the translation may add their text
  // after it.
  EXPECT_TRUE(look.at("heading").is_string() &&
              std::string(look.at("heading").as_string()).starts_with("Incoming messages"));
  // Covers the script, the handlers and the clicked link up to this point; the last step reads the
  // value again for anything that ran later.
  EXPECT_TRUE(look.at("canary").is_null());
  snapshot_view(f, "main", "connectivity-dialog-light");

  // The theme changes while the dialog is open, so the report has to follow without being opened
  // again.
  ASSERT_TRUE(control(f, json::object{{"op", "prefer_dark"}, {"dark", true}}).as_object().contains("ok"));
  // The first wait has to come before the backgrounds are read: frame and theme already agree in
  // the light theme, so the second wait would pass at once, and the probe resolves the theme's
  // colour a single time.
  json::value dark = page_step(f, "restyle dark", std::string(kUntil) + R"js(
    await until(() => document.getElementById('theme-vars').textContent.includes('--themeDarkOrLight: dark;'));
  )js" + kBackgrounds + R"js(
    await until(() => shown() === theme);
    await painted();
    return { background: [shown(), theme], listStyle: getComputedStyle(report().querySelector('ul')).listStyleType };
  )js");
  EXPECT_EQ(dark.at("background").at(0), dark.at("background").at(1)) << json::serialize(dark);
  // The list style shows that the report's own sheet still applies after the change of theme.
  EXPECT_EQ(dark.at("listStyle"), json::value("none")) << json::serialize(dark);
  snapshot_view(f, "main", "connectivity-dialog-dark");

  // a turn for anything late (the toggle event is queued) before the verdict
  json::value seen = page_step(f, "collect", "await new Promise(r => setTimeout(r, 0));\n"
                                             "return { ...window.__seen, canary: window.__canary ?? null };");
  // Holds the violations of both the page and the frame, each with its directive and the blocked
  // address, so a failure names the cause.
  EXPECT_EQ(seen.at("violations"), json::array()) << json::serialize(seen);
  // Console errors, uncaught errors and unhandled rejections since the first step all end up here,
  // so an unrelated error in the page fails the test too.
  EXPECT_EQ(seen.at("errors"), json::array()) << json::serialize(seen);
  EXPECT_TRUE(seen.at("canary").is_null()) << json::serialize(seen);
  // The program has to handle the signal and exit with 0; being killed by it would not count.
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
