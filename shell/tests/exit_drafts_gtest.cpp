// Quitting the real program right after typing (closing the window, Ctrl+C, SIGTERM, the
// tray's Quit): the page is asked to store its pending draft (whose own store would wait 15 s
// of quiet) before the exit, so a restart on the same folders shows it; a page that never
// answers holds the exit up by a second at most.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <functional>
#include <set>

#include "support/desktop_peers.hpp"
#include "support/mail_login.hpp"
#include "support/program.hpp"
#include "support/tray_item.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

namespace {

bool drafts_log_has(const Folders& f, const std::string& text) { return read_file(f.log_file()).find(text) != std::string::npos; }

size_t drafts_count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Polls in the page until `cond()` holds; fails after 40 s, within the control socket's minute.
const char* kDraftsUntil = R"js(
  const until = async (cond) => {
    for (let i = 0; i < 2000 && !cond(); i++) await new Promise(r => setTimeout(r, 20));
    if (!cond()) throw new Error('condition not met: ' + cond);
  };
)js";

// What the page shows of the composer when a step fails.
const char* kShown = "const i = document.getElementById('composer-textarea');"
                     "return [document.body.innerText, document.activeElement?.outerHTML.slice(0, 300), i?.disabled, i?.value];";

json::value drafts_step(const Folders& f, const std::string& what, const std::string& body) {
  return page_step(f, what, body, kShown);
}

// Opens the chat named `name` in the chat list with a real click and waits until its input
// is usable (disabled while the chat's draft is read) and holds `expected`; its text.
std::string open_chat(const Folders& f, const std::string& name, const std::string& expected) {
  const std::string quoted = json::serialize(json::value(name));
  json::value at = drafts_step(f, "find the chat row", std::string(kDraftsUntil) + "const row = () => [...document.querySelectorAll('.chat-list-item')]"
                                   ".find(e => e.innerText.includes(" + quoted + "));\n"
                                   "await until(() => row());\n"
                                   "const r = row().getBoundingClientRect();\n"
                                   "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
  view_click(f, "main", int(at.at(0).to_number<int64_t>()), int(at.at(1).to_number<int64_t>()));
  json::value text = drafts_step(f, "wait for the draft", std::string(kDraftsUntil) + R"js(
    const input = () => document.getElementById('composer-textarea');
    const want = )js" + json::serialize(json::value(expected)) + R"js(;
    try {
      await until(() => input() && !input().disabled && input().value === want);
    } catch {}
    return input() ? input().value : null;
  )js");
  return text.is_string() ? std::string(text.as_string()) : "(no input)";
}

// Types into the composer as a keyboard would (input events the page handles). Until the
// chat's draft has been read the page takes no text, so the typing is repeated until it holds.
void type(const Folders& f, const std::string& text) {
  json::value v = drafts_step(f, "type", std::string(kDraftsUntil) + "const input = document.getElementById('composer-textarea');\n"
                                  "const want = " + json::serialize(json::value(text)) + ";\n"
                                  "await until(() => {\n"
                                  "  if (input.value === want) return true;\n"
                                  "  input.focus(); input.select();\n"
                                  "  document.execCommand('insertText', false, want);\n"
                                  "  return input.value === want;\n"
                                  "});\n"
                                  "return input.value;");
  ASSERT_EQ(v, json::value(text));
}

void wait_main_screen(const Folders& f, Program& p, size_t pages, const std::string& chat) {
  ASSERT_TRUE(eventually([&] { return drafts_count(read_file(f.log_file()), "ui_frontend_ready took") >= pages || !p.running(); }));
  ASSERT_TRUE(p.running()) << p.err() << read_file(f.log_file());
  ASSERT_TRUE(page_shows(f, chat)) << read_file(f.log_file());
}

class ExitDrafts : public avelin::mailserver::MailServerTest {};

TEST_F(ExitDrafts, TypingJustBeforeQuittingIsThereAfterARestart) {
  auto& s = server();
  const std::string run = std::to_string(::getpid());
  auto user = s.add_user("exit-drafts" + run);
  ASSERT_TRUE(user);
  auto f = Folders::make("exit-drafts");
  const std::map<std::string, std::string> env{{"SSL_CERT_FILE", s.ca_file.string()}};
  const std::string chat = "Dora Draft";

  // The welcome screen's account, set up on the loopback servers, with one chat.
  {
    Program p(f, {}, env);
    ASSERT_TRUE(frontend_ready(f, p)) << p.err();
    const std::string login = transport_login(s, *user);
    json::value made = drafts_step(f, "set up the account", std::string(kPageRpc) + "const acc = (await rpc('get_all_account_ids', []))[0];\n"
                                     "await rpc('add_transport', [acc, " + login + "]);\n"
                                     "const contact = await rpc('create_contact', [acc, 'dora@example.org', " +
                                     json::serialize(json::value(chat)) + "]);\n"
                                     "return await rpc('create_chat_by_contact_id', [acc, contact]);");
    ASSERT_TRUE(made.is_number()) << json::serialize(made);
    // The test took the page's channels; a reload gives them back and shows the main screen.
    ASSERT_TRUE(control(f, json::object{{"op", "reload"}}).as_object().contains("ok"));
    wait_main_screen(f, p, 2, chat);
    EXPECT_EQ(open_chat(f, chat, ""), "");
    type(f, "typed just before closing the window");
    // at once: the page's own store would come 15 s later
    ASSERT_TRUE(control(f, json::object{{"op", "close"}, {"view", "main"}}).as_object().contains("ok"));
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_TRUE(drafts_log_has(f, "asking the page to store its drafts before exiting")) << read_file(f.log_file());
    EXPECT_FALSE(drafts_log_has(f, "did not store its drafts")) << read_file(f.log_file());
  }

  // Each orderly way out in turn, on the same folders: the draft typed last is there. The
  // tray's Quit item needs a tray, so that run has a host that shows the icon.
  struct Way {
    std::string name;
    bool tray;
    std::function<void(Program&, const std::filesystem::path& items)> quit;
    std::string typed;
  };
  const Way ways[] = {
      {"SIGINT", false, [](Program& p, const std::filesystem::path&) { p.signal(SIGINT); }, "typed just before Ctrl+C"},
      {"SIGTERM", false, [](Program& p, const std::filesystem::path&) { p.signal(SIGTERM); }, "typed just before SIGTERM"},
      {"tray Quit", true,
       [](Program&, const std::filesystem::path& items) {
         ASSERT_TRUE(eventually([&] { return registered_item(items).has_value(); }));
         const Item it = *registered_item(items);
         const auto menu = menu_layout(it);
         ASSERT_EQ(menu.size(), 3u);
         click(it, menu[2].id);
       },
       "typed just before the tray's Quit"},
  };
  std::string expected = "typed just before closing the window";
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const auto items = f.root / "tray-items.txt";
    decltype(start_tray_watcher(items)) watcher;
    if (way.tray) {
      watcher = start_tray_watcher(items);
      ASSERT_TRUE(watcher) << "the fake tray watcher did not start";
    }
    Program p(f, {}, env);
    wait_main_screen(f, p, 1, chat);
    EXPECT_EQ(open_chat(f, chat, expected), expected);
    if (way.name == "SIGINT") snapshot_view(f, "main", "exit-draft-restored-light");
    type(f, way.typed);
    way.quit(p, items);
    EXPECT_EQ(p.wait(), 0) << p.err();
    expected = way.typed;
  }
  Program p(f, {}, env);
  wait_main_screen(f, p, 1, chat);
  EXPECT_EQ(open_chat(f, chat, expected), expected);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

// The page is never asked (its channels taken away) or hangs (its engine process stopped):
// the exit goes on after a second and ends as usual.
TEST(ExitDraftsNoAnswer, AnExitWithoutThePagesAnswerStillEnds) {
  struct Row {
    std::string name;
    std::function<void(const Folders&, Program&)> silence;
  };
  auto engines = [](Program& p) {
    std::set<int> out;
    for (int pid : descendants(p.pid()))
      if (read_file("/proc/" + std::to_string(pid) + "/comm").starts_with("WebKitWebProces")) out.insert(pid);
    return out;
  };
  const Row rows[] = {
      {"never asked", [](const Folders& f, Program&) {
         EXPECT_TRUE(drafts_step(f, "take the channels", std::string(kPageRpc) + "return null;").is_null());
       }},
      {"page hangs", [&](const Folders&, Program& p) {
         auto pids = engines(p);
         ASSERT_FALSE(pids.empty());
         for (int pid : pids) ::kill(pid, SIGSTOP);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto f = Folders::make("exit-no-answer");
    Program p(f, {});
    ASSERT_TRUE(frontend_ready(f, p)) << p.err();
    const auto stopped = engines(p);
    r.silence(f, p);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    // the engine processes this test stopped go with it
    if (r.name == "page hangs")
      for (int pid : stopped) ::kill(pid, SIGKILL);
    const std::string log = read_file(f.log_file());
    const size_t gave_up = log.find("the page did not store its drafts within 1 second, exiting without them");
    ASSERT_NE(gave_up, std::string::npos) << log;
    EXPECT_LT(gave_up, log.find("Exiting: starting cleanup...")) << log;
    EXPECT_NE(log.find("Cleanup done. Quitting now. Bye."), std::string::npos) << log;
  }
}

}  // namespace
