// HTML e-mail windows in the running program: a hostile mail (tracking pixel, remote style
// sheet and font, a refresh, scripts) reaches none of the loopback canaries and its view
// stays on the mail; its look-alike links (a host in "xn--" form, a text showing another host)
// are followed only once the user confirmed the warning, by the desktop's handler, and a click
// connects nowhere before that, nor do the mail's preconnect and prefetch links ever; allowing
// remote content asks, swaps the filter and reloads; an account with a proxy can never allow
// it; the header's remote-content menu
// changes both preferences and this window at once; a mail link goes to our own compose;
// pictures of both views and the menu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <fstream>
#include <iostream>

#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

std::string en(const std::string& key) {
  static const json::value texts = [] {
    const char* src = std::getenv("AVELIN_SOURCE_DIR");
    return json::parse(read_file(fs::path(src ? src : ".") / "shell/web/_locales/en.json"));
  }();
  return std::string(texts.at(key).at("message").as_string());
}

// `link_port`: the canary its text-and-target link and its preconnect lead to, which nothing
// may reach, not even with remote content allowed.
std::string hostile_mail(int port, int link_port = 9) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string link = "http://127.0.0.1:" + std::to_string(link_port);
  return R"M(<!doctype html><html><head><meta charset="utf-8">
<link rel="preconnect" href=")M" + link + R"M(/">
<link rel="preconnect" href="http://preconnect.canary.test/">
<link rel="dns-prefetch" href="//prefetch.canary.test">
<meta http-equiv="refresh" content="0;url=)M" + base + R"M(/refresh">
<title>hostile mail</title>
<link rel="stylesheet" href=")M" + base + R"M(/remote.css">
<style>
@font-face { font-family: Remote; src: url()M" + base + R"M(/font.woff2); }
body { font: 16px Remote, sans-serif; margin: 0; background: #fff; color: #222; }
@media (prefers-color-scheme: dark) { body { background: #1d1d1d; color: #eee; } a { color: #9cf; } }
#look { display: block; position: absolute; left: 0; top: 0; width: 100%; height: 160px;
        line-height: 160px; text-align: center; font-size: 22px; }
#bank { display: block; position: absolute; left: 0; top: 170px; width: 100%; height: 50px;
        line-height: 50px; text-align: center; }
main { margin-top: 240px; padding: 0 20px; }
</style></head>
<body onload="fetch(')M" + base + R"M(/onload')">
<a id="look" href="https://xn--80ak6aa92e.com/" target="_blank">Sign in at &#x0430;&#x0440;&#x0440;&#x04CF;&#x0435;.com</a>
<a id="bank" href=")M" + link + R"M(/login">https://www.example-bank.test/login</a>
<main><img src=")M" + base + R"M(/pixel.gif" width="1" height="1" alt="">
<p>This mail tries to tell its sender that it was read.</p>
<script>fetch(')M" + base + R"M(/script'); document.title = 'ran';</script></main>
</body></html>)M";
}

struct MailRun {
  Folders f;
  fs::path links;
  Program p;
  uint32_t account = 0;
  MailRun(const std::string& name, std::map<std::string, std::string> env)
      : f(Folders::make(name)), links(install_link_recorder(f)), p(f, {}, std::move(env)) {
    if (!eventually([&] { return read_file(f.log_file()).find("ui_frontend_ready took") != std::string::npos || !p.running(); }))
      throw std::runtime_error("the program did not start");
    // Ended at its start: say how, since no destructor runs to print it.
    if (!p.running())
      throw std::runtime_error("the program ended at its start:\n" + p.err() + "\n--- log ---\n" + read_file(f.log_file()));
    account = uint32_t(page_eval(f, std::string(kPageRpc) + "return (await rpc('get_all_account_ids', []))[0];")
                           .to_number<uint64_t>());
  }
  std::string label(uint32_t msg) const { return "html-window:" + std::to_string(account) + "-" + std::to_string(msg); }
  json::value open(uint32_t msg, const std::string& subject, const std::string& content, bool contact_request = false) {
    json::object args{{"accountId", account}, {"messageId", msg},    {"isContactRequest", contact_request},
                      {"subject", subject},   {"sender", "Mallory <mallory@example.org>"},
                      {"receiveTime", "Dec 18, 04:00"}, {"content", content}};
    return page_eval(f, "return await window.__avelin.invoke('open_html_window', " + json::serialize(args) + ");");
  }
  // Both views have what they show: the mail page done, the header filled and themed.
  void wait_loaded(uint32_t msg, const std::string& subject, const std::string& title = "hostile mail") {
    const std::string l = label(msg);
    ASSERT_TRUE(eventually([&] {
      auto d = view_describe(f, l + "-mail");
      return d.is_object() && d.at("uri") == json::value("email://localhost/index.html") &&
             d.at("loading") == json::value(false) && d.at("title") == json::value(title);
    })) << json::serialize(view_describe(f, l + "-mail"));
    ASSERT_TRUE(eventually([&] {
      try {
        return view_eval(f, l + "-header",
                         "return document.getElementById('subject').textContent === " +
                             json::serialize(json::string(subject)) +
                             " && document.getElementById('theme-vars').textContent.length > 0") == json::value(true);
      } catch (const std::exception&) {
        return false;
      }
    }));
  }
  size_t dialogs() { return message_dialogs(f).size(); }
  ~MailRun() {
    if (::testing::Test::HasFailure() || std::uncaught_exceptions()) {
      std::string e = p.err(), l = read_file(f.log_file());
      std::cerr << "--- program stderr ---\n" << tail(e, 6000)
                << "\n--- log ---\n" << tail(l, 6000) << "\n";
    }
  }
};

TEST(HtmlEmailWindowDesktop, HostileMailReachesNothingAndItsLinkAsksFirst) {
  Canary canary, link_canary;
  MailRun run("html-mail", {});
  ASSERT_TRUE(run.p.running()) << run.p.err();
  const std::string subject = "Offer <img src=x onerror=\"document.title='pwned'\">";
  EXPECT_TRUE(run.open(1, subject, hostile_mail(canary.port(), link_canary.port())).is_null());
  run.wait_loaded(1, subject);
  const std::string header = run.label(1) + "-header", mail = run.label(1) + "-mail";

  // the mail view: no script, no commands, nothing kept, the blocking filter
  auto d = view_describe(run.f, mail);
  EXPECT_EQ(d.at("javascript"), json::value(false));
  EXPECT_EQ(d.at("javascript_markup"), json::value(false));
  EXPECT_EQ(d.at("ephemeral"), json::value(true));
  EXPECT_EQ(d.at("commands"), json::value(false));
  EXPECT_EQ(d.at("allowed_schemes"), json::parse(R"(["email","data"])"));
  EXPECT_EQ(view_describe(run.f, header).at("uri"),
            json::value("korvel://localhost/korvel_html_email_view/html_email_view.html"));

  // the sender's markup in the header is text
  EXPECT_EQ(view_eval(run.f, header, "return [document.querySelectorAll('img').length, document.title]"),
            json::parse(R"([0, ""])"));
  // the scheme is the mail view's alone: neither the header nor the main page reach it
  const char* reach = "try { await fetch('email://localhost/index.html'); return 'served'; } catch (e) { return 'refused'; }";
  EXPECT_EQ(view_eval(run.f, header, reach), json::value("refused"));
  EXPECT_EQ(page_eval(run.f, reach), json::value("refused"));
  // the header fills its view: the line under it is where the mail begins
  EXPECT_EQ(view_eval(run.f, header,
                      "return Math.round(document.querySelector('header').getBoundingClientRect().bottom)"
                      " === innerHeight"),
            json::value(true));
  snapshot_view(run.f, header, "html-email-header-light");
  snapshot_view(run.f, mail, "html-email-mail-light");

  // the look-alike link: a warning first; cancelled, nothing; confirmed, the desktop's handler
  for (bool confirm : {false, true}) {
    view_click(run.f, mail, 300, 80);
    ASSERT_TRUE(eventually([&] { return run.dialogs() == 1; }));
    auto dialog = message_dialogs(run.f)[0].as_object();
    EXPECT_EQ(dialog.at("text"), json::value(en("puny_code_warning_header")));
    const std::string text(dialog.at("secondary").as_string());
    EXPECT_NE(text.find("xn--80ak6aa92e.com"), std::string::npos) << text;
    EXPECT_NE(text.find("\u0430\u0440\u0440\u04CF\u0435.com"), std::string::npos) << text;
    answer_dialog(run.f, 0, confirm);
    ASSERT_TRUE(eventually([&] { return run.dialogs() == 0; }));
  }
  // a link whose text shows another host than it leads to asks too, and the click has reached
  // nothing while the question is open, nor once it was declined
  view_click(run.f, mail, 300, 195);
  ASSERT_TRUE(eventually([&] { return run.dialogs() == 1; }));
  const std::string bank(message_dialogs(run.f)[0].at("secondary").as_string());
  EXPECT_NE(bank.find("www.example-bank.test but leads to 127.0.0.1"), std::string::npos) << bank;
  EXPECT_EQ(link_canary.hits(), 0);
  answer_dialog(run.f, 0, false);
  ASSERT_TRUE(eventually([&] { return run.dialogs() == 0; }));
  ASSERT_TRUE(eventually([&] { return fs::exists(run.links) && !read_file(run.links).empty(); }));
  EXPECT_EQ(read_file(run.links), "https://xn--80ak6aa92e.com/\n");
  // the refresh, the scripts and every remote part went nowhere
  EXPECT_EQ(view_describe(run.f, mail).at("uri"), json::value("email://localhost/index.html"));
  EXPECT_EQ(view_describe(run.f, mail).at("title"), json::value("hostile mail"));
  EXPECT_EQ(canary.hits(), 0);

  // allowing remote content asks, then the mail reloads under the other filter and reaches out
  view_eval(run.f, header, "document.getElementById('toggle_network').click(); return null;");
  ASSERT_TRUE(eventually([&] { return run.dialogs() == 1; }));
  EXPECT_EQ(message_dialogs(run.f)[0].at("secondary"), json::value(en("load_remote_content_ask")));
  EXPECT_EQ(message_dialogs(run.f)[0].at("title"), json::value("Avelin"));
  answer_dialog(run.f, 0, true);
  ASSERT_TRUE(eventually([&] { return canary.hits() > 0; }));
  EXPECT_EQ(view_describe(run.f, mail).at("allowed_schemes"), json::parse(R"(["email","data","blob","http","https"])"));
  // pictures came, and neither the declined click nor the mail's preconnect ever reached out
  EXPECT_EQ(link_canary.hits(), 0);
  EXPECT_TRUE(eventually([&] {
    return view_eval(run.f, header, "return document.getElementById('toggle_network').checked") == json::value(true);
  }));
  // blocking never asks
  view_eval(run.f, header, "document.getElementById('toggle_network').click(); return null;");
  EXPECT_TRUE(eventually([&] { return view_describe(run.f, mail).at("allowed_schemes").as_array().size() == 2; }));
  EXPECT_EQ(run.dialogs(), 0u);

  // an account with a proxy: remote content can never be allowed in windows opened now
  page_eval(run.f, std::string(kPageRpc) + "await rpc('set_config', [" + std::to_string(run.account) +
                       ", 'proxy_enabled', '1']); return null;");
  EXPECT_TRUE(run.open(2, "Proxied", hostile_mail(canary.port())).is_null());
  run.wait_loaded(2, "Proxied");
  const std::string proxied = run.label(2) + "-header";
  EXPECT_EQ(view_eval(run.f, proxied,
                      "const $ = (id) => document.getElementById(id); return [$('toggle_network').disabled, "
                      "$('toggle_network_more_button').disabled, $('toggle_network_label').textContent]"),
            json::value(json::array({true, true, json::string(en("load_remote_content_blocked_by_proxy"))})));
  EXPECT_EQ(view_eval(run.f, proxied,
                      "try { await window.__avelin.invoke('html_email_set_load_remote_content', "
                      "{ loadRemoteContent: false }); return 'allowed'; } catch (e) { return String(e.message ?? e); }"),
            json::value("you can not load remote content when you have proxy enabled"));
  snapshot_view(run.f, proxied, "html-email-header-proxy-light");

  // a second open of the same mail only brings its window up
  EXPECT_TRUE(run.open(1, "Other", "<p>other</p>").is_null());
  EXPECT_EQ(view_describe(run.f, mail).at("title"), json::value("hostile mail"));
  run.p.signal(SIGTERM);
  run.p.wait();
}

// A mail link in the mail view goes to our own compose, not to the desktop's mail program:
// the main window comes up asking whether to start the chat with the link's address. It is
// clicked three times; each click's task once read the link from a lambda already gone.
TEST(HtmlEmailWindowDesktop, MailLinkOpensOurCompose) {
  Canary canary;
  MailRun run("html-mailto", {});
  ASSERT_TRUE(run.p.running()) << run.p.err();
  // The test took the page's channels to find the account; a reload gives them back.
  ASSERT_TRUE(control(run.f, json::object{{"op", "reload"}}).as_object().contains("ok"));
  ASSERT_TRUE(eventually([&] {
    const std::string log = read_file(run.f.log_file());
    size_t n = 0;
    for (size_t at = log.find("ui_frontend_ready took"); at != std::string::npos; at = log.find("ui_frontend_ready took", at + 1)) ++n;
    return n >= 2 || !run.p.running();
  }));
  ASSERT_TRUE(welcome_drawn(run.f));
  const fs::path handed = run.f.root / "handed-mail-links.txt";
  {
    const fs::path script = run.f.root / "record-mail-link";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << handed.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(run.f.data / "applications" / "avelin-test-mail.desktop")
        << "[Desktop Entry]\nType=Application\nName=Mail\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/mailto;\nNoDisplay=true\n";
    std::ofstream(run.f.config / "mimeapps.list", std::ios::app) << "x-scheme-handler/mailto=avelin-test-mail.desktop\n";
  }
  const std::string address = "bob@example.org";
  EXPECT_TRUE(run.open(1, "Write to Bob",
                       "<!doctype html><html><head><meta charset=\"utf-8\"><title>mail link</title></head><body "
                       "style=\"margin:0\"><a href=\"mailto:" + address + "?subject=Hi\" style=\"display:block;"
                       "height:160px;line-height:160px;text-align:center\">Write to Bob</a></body></html>")
                  .is_null());
  run.wait_loaded(1, "Write to Bob", "mail link");
  const std::string mail = run.label(1) + "-mail";
  const std::string asked = en("ask_start_chat_with");
  const std::string question = asked.substr(0, asked.find('%')) + address;
  auto page_asks = [&] {
    return page_eval(run.f, "return document.body.innerText.includes(" + json::serialize(json::string(question)) + ")") ==
           json::value(true);
  };
  for (int click = 0; click < 3; ++click) {
    view_click(run.f, mail, 300, 80);
    ASSERT_TRUE(eventually([&] { return !run.p.running() || page_asks(); })) << "click " << click;
    ASSERT_TRUE(run.p.running()) << "click " << click;
    page_eval(run.f, "document.querySelector('[data-testid=start-chat-confirm] [data-testid=confirm-cancel]').click();"
                     "return null;");
    ASSERT_TRUE(eventually([&] { return !page_asks(); })) << "click " << click;
  }
  EXPECT_TRUE(run.p.running());
  EXPECT_EQ(view_describe(run.f, mail).at("uri"), json::value("email://localhost/index.html"));
  EXPECT_FALSE(fs::exists(handed)) << read_file(handed);
  EXPECT_FALSE(fs::exists(run.links)) << read_file(run.links);
  EXPECT_EQ(canary.hits(), 0);
  run.p.signal(SIGTERM);
  EXPECT_EQ(run.p.wait(), 0);
}

// The real pointer over the header's menu button, then a click there: the page asks for the
// menu, which opens where the pointer is. The view's place on the screen comes from a click's
// screen and page coordinates. The menu's items once it is on screen.
json::value open_remote_menu(MailRun& run, uint32_t msg, std::pair<int, int>* origin = nullptr) {
  const std::string header = run.label(msg) + "-header";
  view_eval(run.f, header,
            "window.__origin = null; addEventListener('click', (e) => { window.__origin = "
            "[e.screenX - e.clientX, e.screenY - e.clientY] }, { once: true, capture: true }); return null;");
  view_click(run.f, header, 2, 2);
  EXPECT_TRUE(eventually([&] { return !view_eval(run.f, header, "return window.__origin").is_null(); }));
  auto o = view_eval(run.f, header, "return window.__origin").as_array();
  auto r = view_eval(run.f, header,
                     "const r = document.getElementById('toggle_network_more_button').getBoundingClientRect();"
                     "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]")
               .as_array();
  const int bx = int(r[0].to_number<int64_t>()), by = int(r[1].to_number<int64_t>());
  const int ox = int(o[0].to_number<int64_t>()), oy = int(o[1].to_number<int64_t>());
  if (origin) *origin = {ox, oy};
  const std::string warp = "/usr/bin/python3 -c \"import gi; gi.require_version('Gdk', '3.0'); from gi.repository "
                           "import Gdk; d = Gdk.Display.get_default(); d.get_default_seat().get_pointer().warp("
                           "d.get_default_screen(), " + std::to_string(ox + bx) + ", " + std::to_string(oy + by) +
                           "); d.sync()\"";
  EXPECT_EQ(std::system(warp.c_str()), 0);
  view_click(run.f, header, bx, by);
  json::value shown;
  EXPECT_TRUE(eventually([&] {
    shown = control(run.f, json::object{{"op", "popup"}, {"window", run.label(msg)}}).at("ok");
    return !shown.is_null();
  }));
  return shown;
}

void pick(MailRun& run, uint32_t msg, const std::string& id) {
  auto r = control(run.f, json::object{{"op", "popup_pick"}, {"window", run.label(msg)}, {"id", id}});
  ASSERT_TRUE(r.as_object().contains("ok")) << json::serialize(r);
}

json::value stored(const MailRun& run, const std::string& key) {
  try {
    auto v = json::parse(read_file(run.f.app_config() / "config.json"));
    if (const auto* x = v.as_object().if_contains(key)) return *x;
  } catch (const std::exception&) {
  }
  return nullptr;
}

json::array menu_items(bool always, bool ask, bool with_always = true) {
  json::array a;
  if (with_always)
    a.push_back(json::object{{"label", en("always_load_remote_images")}, {"id", "always_load_remote_images"}, {"checked", always}});
  a.push_back(json::object{{"label", en("show_warning")}, {"id", "show_warning"}, {"checked", ask}});
  return a;
}

TEST(HtmlEmailWindowDesktop, RemoteContentMenu) {
  Canary canary;
  MailRun run("html-mail-menu", {});
  ASSERT_TRUE(run.p.running()) << run.p.err();
  EXPECT_TRUE(run.open(1, "Menu", hostile_mail(canary.port())).is_null());
  run.wait_loaded(1, "Menu");
  const std::string header = run.label(1) + "-header", mail = run.label(1) + "-mail";
  auto schemes = [&] { return view_describe(run.f, mail).at("allowed_schemes").as_array().size(); };
  auto header_checked = [&] {
    try {
      return view_eval(run.f, header, "return document.getElementById('toggle_network').checked") == json::value(true);
    } catch (const std::exception&) {
      return false;  // reloading
    }
  };

  std::pair<int, int> origin;
  EXPECT_EQ(open_remote_menu(run, 1, &origin), json::value(menu_items(false, true)));
  EXPECT_FALSE(screenshot("html-email-remote-menu-light", origin.first + 1100, origin.second + 600).empty());

  // always load: stored, this window allowed at once without a question, its header reloaded
  pick(run, 1, "always_load_remote_images");
  ASSERT_TRUE(eventually([&] { return canary.hits() > 0; }));
  EXPECT_EQ(schemes(), 5u);
  EXPECT_TRUE(eventually([&] { return header_checked(); }));
  EXPECT_TRUE(eventually([&] { return stored(run, "HTMLEmailAlwaysLoadRemoteContent") == json::value(true); }));
  EXPECT_EQ(run.dialogs(), 0u);
  EXPECT_TRUE(control(run.f, json::object{{"op", "popup"}, {"window", run.label(1)}}).at("ok").is_null());
  // and a mail opened now starts with it allowed
  EXPECT_TRUE(run.open(3, "Later", hostile_mail(canary.port())).is_null());
  run.wait_loaded(3, "Later");
  EXPECT_EQ(view_describe(run.f, run.label(3) + "-mail").at("allowed_schemes").as_array().size(), 5u);

  // ask first: the menu shows what is stored; off, allowing after a block asks nothing
  EXPECT_EQ(open_remote_menu(run, 1), json::value(menu_items(true, true)));
  pick(run, 1, "show_warning");
  EXPECT_TRUE(eventually([&] { return stored(run, "HTMLEmailAskForRemoteLoadingConfirmation") == json::value(false); }));
  EXPECT_EQ(schemes(), 5u);
  view_eval(run.f, header, "document.getElementById('toggle_network').click(); return null;");
  EXPECT_TRUE(eventually([&] { return schemes() == 2u; }));
  view_eval(run.f, header, "document.getElementById('toggle_network').click(); return null;");
  EXPECT_TRUE(eventually([&] { return schemes() == 5u; }));
  EXPECT_EQ(run.dialogs(), 0u);

  // always load again: both off
  EXPECT_EQ(open_remote_menu(run, 1), json::value(menu_items(true, false)));
  pick(run, 1, "always_load_remote_images");
  EXPECT_TRUE(eventually([&] { return schemes() == 2u; }));
  EXPECT_TRUE(eventually([&] { return stored(run, "HTMLEmailAlwaysLoadRemoteContent") == json::value(false); }));
  EXPECT_TRUE(eventually([&] { return !header_checked(); }));

  // a contact request's window offers only the question
  EXPECT_TRUE(run.open(2, "Request", hostile_mail(canary.port()), true).is_null());
  run.wait_loaded(2, "Request");
  EXPECT_EQ(open_remote_menu(run, 2), json::value(menu_items(false, false, false)));
  pick(run, 2, "show_warning");
  EXPECT_TRUE(eventually([&] { return stored(run, "HTMLEmailAskForRemoteLoadingConfirmation") == json::value(true); }));
  EXPECT_EQ(stored(run, "HTMLEmailAlwaysLoadRemoteContent"), json::value(false));
  run.p.signal(SIGTERM);
  run.p.wait();
}

TEST(HtmlEmailWindowDesktop, DarkPictures) {
  Canary canary;
  MailRun run("html-mail-dark", {{"GTK_THEME", "Adwaita:dark"}});
  ASSERT_TRUE(run.p.running()) << run.p.err();
  EXPECT_TRUE(run.open(1, "A mail in the dark", hostile_mail(canary.port())).is_null());
  run.wait_loaded(1, "A mail in the dark");
  snapshot_view(run.f, run.label(1) + "-header", "html-email-header-dark");
  snapshot_view(run.f, run.label(1) + "-mail", "html-email-mail-dark");
  std::pair<int, int> origin;
  EXPECT_EQ(open_remote_menu(run, 1, &origin), json::value(menu_items(false, true)));
  EXPECT_FALSE(screenshot("html-email-remote-menu-dark", origin.first + 1100, origin.second + 600).empty());
  EXPECT_EQ(canary.hits(), 0);
  run.p.signal(SIGTERM);
  run.p.wait();
}

}  // namespace
