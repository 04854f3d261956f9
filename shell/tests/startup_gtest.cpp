// The real program under tests/desktop-env.sh, on empty folders: what it creates and logs,
// the window it shows (PNG, light and dark), the command line's exits, the second launch,
// and the orderly exit on SIGINT and SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <regex>

#include "painting.hpp"
#include "support/desktop_peers.hpp"
#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace fs = std::filesystem;

namespace {

bool log_has(const Folders& f, const std::string& text) { return read_file(f.log_file()).find(text) != std::string::npos; }

// Started and its page reported that its start-up finished.
void wait_ready(const Folders& f, Program& p) {
  ASSERT_TRUE(eventually([&] { return log_has(f, "ui_frontend_ready took") || !p.running(); }))
      << read_file(f.log_file()) << p.err();
  ASSERT_TRUE(p.running()) << "exited: " << p.err() << read_file(f.log_file());
}

uint64_t took(const std::string& log, const std::string& label) {
  std::smatch m;
  std::regex re("\\[INFO\\]\\[avelin_korvel_lib::state::app\\] " + label + " took (\\d+)μs");
  if (!std::regex_search(log, m, re)) return 0;
  return std::stoull(m[1]);
}

TEST(ShellStart, EmptyFoldersLightAndDark) {
  for (std::string variant : {"light", "dark"}) {
    SCOPED_TRACE(variant);
    auto f = Folders::make("start-" + variant);
    // On a desktop with a notification server, where a start logs no error at all (without
    // one, the fallback to the in-memory manager is logged as one).
    auto notifications = start_notification_daemon(f.root / "notifications.log", "body actions");
    ASSERT_TRUE(notifications) << "the mock notification server did not start";
    std::map<std::string, std::string> env;
    if (variant == "dark") env["GTK_THEME"] = "Adwaita:dark";
    Program p(f, {}, env);
    wait_ready(f, p);
    std::string log = read_file(f.log_file());
    auto base = took(log, "base setup done"), setup = took(log, "setup done");
    EXPECT_GT(base, 0u) << log;
    EXPECT_GE(setup, base);
    EXPECT_LT(log.find("base setup done took"), log.find("] setup done took"));
    EXPECT_NE(log.find("account manager created"), std::string::npos);
    EXPECT_NE(log.find("Data directory is \"" + f.app_data().string() + "\""), std::string::npos);
    EXPECT_TRUE(fs::exists(f.app_data() / "accounts"));
    EXPECT_TRUE(fs::is_directory(f.app_config()));
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find("watch_translations"), std::string::npos) << "watched without --watch-translations";
    EXPECT_TRUE(welcome_drawn(f));
    // the test program's hook has the page's registry, through which the benchmarks read it
    EXPECT_EQ(page_eval(f, "return window.avelinHarness?.services?.screen ?? null"), boost::json::value("welcome"));
    // without a GPU the page is painted without the engine's GL compositor
    EXPECT_EQ(view_describe(f, "main").at("gl_compositing"), boost::json::value(avelin::shell::has_gpu_device()));
    auto shot = screenshot("main-window-" + variant);
    EXPECT_FALSE(shot.empty());
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    log = read_file(f.log_file());
    EXPECT_NE(log.find("Exiting: starting cleanup..."), std::string::npos);
    EXPECT_NE(log.find("core IO stopped"), std::string::npos);
    EXPECT_NE(log.find("Cleanup done. Quitting now. Bye."), std::string::npos);
  }
}

TEST(ShellStart, VersionWritesNoFile) {
  auto f = Folders::make("version");
  Program p(f, {"--minimized", "--version"});
  EXPECT_EQ(p.wait(), 0);
  std::string out = p.out();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4) << out;
  EXPECT_TRUE(out.starts_with("Orvane Korvel 2.35.0 (git: refs/tags/v2.35.0, built on ")) << out;
  for (const auto& dir : {f.data, f.config, f.state, f.runtime}) EXPECT_TRUE(fs::is_empty(dir)) << dir;
}

TEST(ShellStart, BadArgumentsExitTwo) {
  auto f = Folders::make("badargs");
  Program p(f, {"a.xdc", "b.xdc"});
  EXPECT_EQ(p.wait(), 2);
  EXPECT_TRUE(p.err().starts_with("error: unexpected argument 'b.xdc' found")) << p.err();
  EXPECT_TRUE(fs::is_empty(f.state));
}

TEST(ShellStart, UnknownThemeExitsTwoAndKeepsTheSettings) {
  auto f = Folders::make("theme");
  fs::create_directories(f.app_config());
  std::ofstream(f.app_config() / "config.json") << R"({"activeTheme":"av:light"})";
  Program p(f, {"--theme", "av:nope"});
  EXPECT_EQ(p.wait(), 2);
  EXPECT_NE(p.err().find("theme with address av:nope was not found or failed to load: "), std::string::npos) << p.err();
  EXPECT_EQ(read_file(f.app_config() / "config.json"), R"({"activeTheme":"av:light"})");
}

TEST(ShellStart, ThemeFromTheCommandLineIsStored) {
  auto f = Folders::make("theme-ok");
  Program p(f, {"--theme", "av:dark"});
  wait_ready(f, p);
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 0);
  EXPECT_NE(read_file(f.app_config() / "config.json").find(R"("activeTheme":"av:dark")"), std::string::npos);
  EXPECT_TRUE(log_has(f, "Received Ctrl+C. Exiting gracefully."));
}

// A language stored by an earlier version or another build that this one does not list:
// the program starts in English and keeps the stored choice.
TEST(ShellStart, AStoredLanguageThatCannotLoadStartsInEnglish) {
  auto f = Folders::make("stored-locale");
  fs::create_directories(f.app_config());
  std::ofstream(f.app_config() / "config.json") << R"({"locale":"de"})";
  Program p(f, {});
  wait_ready(f, p);
  EXPECT_TRUE(welcome_drawn(f));
  EXPECT_EQ(page_eval(f, "return document.documentElement.lang"), boost::json::value("en"));
  EXPECT_TRUE(log_has(f, "the stored locale \"de\" cannot be loaded, using en"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
  EXPECT_NE(read_file(f.app_config() / "config.json").find(R"("locale":"de")"), std::string::npos);
}

// A zoom factor no window can be shown at, as a hand-edited config.json may hold: the page
// is laid out and drawn all the same, and the stored value stays.
TEST(ShellStart, AStoredZoomOfZeroStillShowsThePage) {
  auto f = Folders::make("zero-zoom");
  fs::create_directories(f.app_config());
  std::ofstream(f.app_config() / "config.json") << R"({"zoomFactor":0})";
  Program p(f, {});
  wait_ready(f, p);
  EXPECT_TRUE(welcome_drawn(f));
  EXPECT_GT(page_eval(f, "return window.innerWidth").to_number<double>(), 100);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
  EXPECT_NE(read_file(f.app_config() / "config.json").find(R"("zoomFactor":0)"), std::string::npos);
}

// A setting is saved after a quiet time; an exit that comes first still writes it.
TEST(ShellExit, ASettingChangedJustBeforeTheExitIsKept) {
  auto f = Folders::make("exit-settings");
  Program p(f, {});
  wait_ready(f, p);
  page_eval(f, "await window.__avelin.invoke('plugin:store|set', {path: 'config.json', key: 'zoomFactor', value: 1.2});"
               " return null;");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
  EXPECT_NE(read_file(f.app_config() / "config.json").find(R"("zoomFactor":1.2)"), std::string::npos)
      << read_file(f.app_config() / "config.json");
}

// Saves killed half way leave their temporary files beside the file; the next start removes
// those of its own settings files and nothing else.
TEST(ShellStart, LeftoversOfKilledSavesAreRemovedAtStart) {
  auto f = Folders::make("leftovers");
  fs::create_directories(f.app_config());
  std::ofstream(f.app_config() / "config.json") << R"({"zoomFactor":1.1})";
  const std::pair<const char*, bool> files[] = {
      {".config.json.Ab12Cd", true},  {"..window-state.json.x9Y8z7", true}, {".window-state.json.x9Y8z7", false}, {".config.json.Ab12C", false},
      {"config.json.Ab12Cd", false},  {".notes.json.Ab12Cd", false},
  };
  for (auto [name, _] : files) std::ofstream(f.app_config() / name) << R"({"half)";
  Program p(f, {});
  wait_ready(f, p);
  for (auto [name, removed] : files) EXPECT_EQ(fs::exists(f.app_config() / name), !removed) << name;
  EXPECT_TRUE(log_has(f, "removed 1 leftover temporary files of config.json")) << read_file(f.log_file());
  EXPECT_TRUE(log_has(f, "removed 1 leftover temporary files of .window-state.json"));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
  EXPECT_NE(read_file(f.app_config() / "config.json").find(R"("zoomFactor":1.1)"), std::string::npos);
}

// A config.json that cannot be written (a folder took its place after the start): the page's
// settings calls fail with the save's error, which is logged, and the old value stays; once
// the file can be written again the same call is saved.
TEST(ShellSettings, AChangeTheFileCannotKeepFailsTheCall) {
  auto f = Folders::make("unsaved-setting");
  const auto config = f.app_config() / "config.json";
  fs::create_directories(f.app_config());
  std::ofstream(config) << R"({"notifications":true})";
  Program p(f, {});
  wait_ready(f, p);
  fs::remove(config);
  fs::create_directory(config);
  auto outcome = [&](const std::string& call) {
    return page_eval(f, "return await " + call + ".then(() => 'saved', e => String(e))");
  };
  const std::string set = "window.__avelin.invoke('plugin:store|set', {path: 'config.json', key: 'notifications', value: false})";
  const std::string refused = "cannot save " + config.string() + ": Is a directory";
  EXPECT_EQ(outcome(set), boost::json::value(refused));
  EXPECT_EQ(outcome("window.__avelin.invoke('plugin:store|delete', {path: 'config.json', key: 'notifications'})"),
            boost::json::value(refused));
  // what the page reads back is what the file keeps
  EXPECT_EQ(page_eval(f, "return (await window.__avelin.invoke('plugin:store|entries', {path: 'config.json'}))"
                        ".find(([key]) => key === 'notifications')"),
            boost::json::parse(R"(["notifications",true])"));
  EXPECT_TRUE(log_has(f, "failed to save the setting notifications: " + refused)) << read_file(f.log_file());
  fs::remove(config);
  EXPECT_EQ(outcome(set), boost::json::value("saved"));
  EXPECT_NE(read_file(config).find(R"("notifications":false)"), std::string::npos) << read_file(config);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(ShellStart, LargeLogIsMovedAside) {
  auto f = Folders::make("rotate");
  fs::create_directories(f.log_file().parent_path());
  std::ofstream(f.log_file()) << std::string(5'000'001, 'x');
  Program p(f, {});
  wait_ready(f, p);
  size_t logs = 0;
  for (auto& e : fs::directory_iterator(f.log_file().parent_path()))
    if (e.path().extension() == ".log") ++logs;
  EXPECT_EQ(logs, 2u);
  EXPECT_LT(fs::file_size(f.log_file()), 5'000'000u);
  p.signal(SIGTERM);
  p.wait();
}

// The exit's cleanup waits for the accounts lock; a test holds it, so the cleanup never ends.
void hold_accounts(const Folders& f) {
  auto r = control(f, boost::json::object{{"op", "hold_accounts"}});
  ASSERT_TRUE(r.as_object().contains("ok")) << boost::json::serialize(r);
}

TEST(ShellExit, ACleanupThatNeverEndsIsLeftAfterTenSeconds) {
  auto f = Folders::make("exit-bound");
  Program p(f, {});
  wait_ready(f, p);
  hold_accounts(f);
  const auto asked = std::chrono::steady_clock::now();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  std::string log = read_file(f.log_file());
  EXPECT_NE(log.find("Exiting: starting cleanup..."), std::string::npos) << log;
  EXPECT_NE(log.find("cleanup did not finish within 10 seconds, exiting without it"), std::string::npos) << log;
  EXPECT_EQ(log.find("Cleanup done."), std::string::npos) << log;
}

TEST(ShellExit, ASecondCtrlCEndsAWaitingExitAtOnce) {
  auto f = Folders::make("exit-twice");
  Program p(f, {});
  wait_ready(f, p);
  hold_accounts(f);
  p.signal(SIGINT);
  // Logged once the first one was handled and the second one is listened for.
  ASSERT_TRUE(eventually([&] { return log_has(f, "Exiting: starting cleanup...") || !p.running(); }));
  p.signal(SIGINT);
  EXPECT_EQ(p.wait(), 1) << p.err();
  std::string log = read_file(f.log_file());
  EXPECT_NE(log.find("Received Ctrl+C. Exiting gracefully."), std::string::npos) << log;
  EXPECT_NE(log.find("Received a second Ctrl+C, exiting forcefully"), std::string::npos) << log;
  EXPECT_EQ(log.find("cleanup did not finish"), std::string::npos) << log;
}

TEST(ShellSecondLaunch, ForwardsLinksAndFiles) {
  auto f = Folders::make("second");
  Program first(f, {"--log-debug"});
  wait_ready(f, first);
  auto other = f.root / "other-cwd";
  fs::create_directories(other);
  std::ofstream(other / "app.xdc") << "PK";
  ASSERT_EQ(::mkfifo((other / "pipe.xdc").c_str(), 0600), 0);
  struct Row {
    std::vector<std::string> args;
    std::string logged;
  };
  const Row rows[] = {
      // a FIFO is refused as no file, without waiting for a writer: the links after it are taken
      {{"pipe.xdc"}, "error handling deeplink: path \"pipe.xdc\" does not exist"},
      {{"mailto:bob@example.org"}, "handle_deep_link: mailto:bob@example.org"},
      {{"OPENPGP4FPR:ABC"}, "error handling deeplink: OPENPGP4FPR:ABC does not seem to match any supported deeplink format"},
      {{"app.xdc"}, "open webxdc file"},
      {{"missing.xdc"}, "error handling deeplink: path \"missing.xdc\" does not exist"},
      // a percent-encoded NUL must not cut the name down to a file that exists
      {{"file://" + (other / "app.xdc").string() + "%00.xdc"},
       "error handling deeplink: path \"file://" + (other / "app.xdc").string() + "%00.xdc\" does not exist"},
      {{"--minimized"}, "second instance launched, focusing the original instance instead"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args[0]);
    Program second(f, r.args, {}, other);
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_TRUE(eventually([&] { return log_has(f, r.logged); })) << read_file(f.log_file());
  }
  EXPECT_TRUE(first.running());
  first.signal(SIGINT);
  EXPECT_EQ(first.wait(), 0);
}

// A link clicked while the program still starts: the launch is taken once the set-up is
// done, and the link waits for the page to be ready instead of being dropped.
TEST(ShellSecondLaunch, ALinkDuringTheStartReachesThePage) {
  auto f = Folders::make("second-early");
  Program first(f, {});
  const auto socket = f.runtime / "org.avelin.KorvelDesktop" / "instance.sock";
  ASSERT_TRUE(eventually([&] { return fs::exists(socket) || !first.running(); }));
  Program second(f, {"mailto:bob@example.org"});
  EXPECT_EQ(second.wait(), 0) << second.err();
  wait_ready(f, first);
  EXPECT_TRUE(page_shows(f, "Chat with bob@example.org?")) << read_file(f.log_file());
  EXPECT_FALSE(log_has(f, "error handling deeplink")) << read_file(f.log_file());
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

// Invitations and login codes carry their tokens and passwords: handled at start and from a
// second launch, the log (with --log-debug, which also logs the forwarded arguments) keeps
// neither.
TEST(ShellSecondLaunch, LinkSecretsStayOutOfTheLog) {
  auto f = Folders::make("link-secrets");
  Program first(f, {"--log-debug", "avlogin:bob@example.org?p=Secret1Pw&v=1"});
  wait_ready(f, first);
  ASSERT_TRUE(eventually([&] { return log_has(f, "handle_deep_link: avlogin:bob@example.org?[redacted]"); }))
      << read_file(f.log_file());
  const std::pair<std::string, std::string> rows[] = {
      {"openpgp4fpr:ABCD#a=bob%40example.org&i=Invite2Tok&s=Auth3Tok",
       "handle_deep_link: openpgp4fpr:ABCD#[redacted]"},
      {"OPENPGP4FPR:ABCD#A=BOB%40EXAMPLE.ORG&I=Invite4Tok&S=Auth5Tok",
       "error handling deeplink: OPENPGP4FPR:ABCD#[redacted] does not seem to match"},
  };
  for (const auto& [arg, logged] : rows) {
    SCOPED_TRACE(arg);
    Program second(f, {arg});
    EXPECT_EQ(second.wait(), 0) << second.err();
    EXPECT_TRUE(eventually([&] { return log_has(f, logged); })) << read_file(f.log_file());
  }
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  const std::string log = read_file(f.log_file());
  EXPECT_NE(log.find("korvel_plugin_single_instance"), std::string::npos) << log;
  for (const char* secret : {"Secret1Pw", "Invite2Tok", "Auth3Tok", "Invite4Tok", "Auth5Tok"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " logged:\n" << log;
}

}  // namespace
