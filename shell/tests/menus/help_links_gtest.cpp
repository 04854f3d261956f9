// The Help menu's links in the real program: a desktop without a browser or file manager
// refuses them, and the link is then offered for copying instead of the click doing nothing;
// a desktop with a browser opens them without a question.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>
#include <optional>

#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

namespace {

constexpr const char* kIssuesUrl = "https://code.avelin.org/avelin/korvel/issues";
constexpr const char* kSiteUrl = "https://avelin.org";

// The id of the main window's menu entry ending in `id_end`, at any depth.
std::optional<std::string> find_id(const json::array& items, const std::string& id_end) {
  for (const auto& e : items) {
    if (const auto* id = e.as_object().if_contains("id"); id && std::string(id->as_string()).ends_with(id_end))
      return std::string(id->as_string());
    if (const auto* kids = e.as_object().if_contains("children"))
      if (auto found = find_id(kids->as_array(), id_end)) return found;
  }
  return std::nullopt;
}

std::string main_menu_id(const Folders& f, const std::string& id_end) {
  auto bars = control(f, json::object{{"op", "menu_bars"}}).at("ok");
  if (auto id = find_id(bars.at("main").as_array(), id_end)) return *id;
  throw std::runtime_error("no menu entry " + id_end);
}

void activate(const Folders& f, const std::string& id_end) {
  auto r = control(f, json::object{{"op", "menu_activate"}, {"window", "main"}, {"id", main_menu_id(f, id_end)}});
  ASSERT_TRUE(r.as_object().contains("ok")) << json::serialize(r);
}

TEST(HelpMenuLinks, ARefusedLinkIsOfferedForCopying) {
  for (std::string variant : {"light", "dark"}) {
    SCOPED_TRACE(variant);
    auto f = Folders::make("help-links-" + variant);
    std::map<std::string, std::string> env;
    if (variant == "dark") env["GTK_THEME"] = "Adwaita:dark";
    Program p(f, {}, env);
    ASSERT_TRUE(frontend_ready(f, p)) << p.err();
    ASSERT_TRUE(welcome_drawn(f));

    activate(f, ":Report");
    ASSERT_TRUE(eventually([&] { return message_dialogs(f).size() == 1; })) << read_file(f.log_file());
    const std::string shown = json::serialize(message_dialogs(f)[0]);
    EXPECT_NE(shown.find(kIssuesUrl), std::string::npos) << shown;
    EXPECT_FALSE(screenshot("help-link-refused-" + variant).empty());
    answer_dialog(f, 0, true);
    EXPECT_TRUE(eventually([&] {
      return control(f, json::object{{"op", "clipboard_text"}}).at("ok") == json::value(kIssuesUrl);
    }));
    const std::string log = read_file(f.log_file());
    EXPECT_NE(log.find(std::string("could not open ") + kIssuesUrl), std::string::npos) << log;

    // The log folder, on a desktop without a file manager: its path is offered instead.
    activate(f, ":LogFolder");
    ASSERT_TRUE(eventually([&] { return message_dialogs(f).size() == 1; })) << read_file(f.log_file());
    const std::string folder = json::serialize(message_dialogs(f)[0]);
    EXPECT_NE(folder.find(f.log_file().parent_path().string()), std::string::npos) << folder;
    answer_dialog(f, 0, false);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
  }
}

TEST(HelpMenuLinks, AnOpenedLinkAsksNothing) {
  auto f = Folders::make("help-links-open");
  const auto links = install_link_recorder(f);
  Program p(f, {});
  ASSERT_TRUE(frontend_ready(f, p)) << p.err();
  activate(f, ":Learn");
  EXPECT_TRUE(eventually([&] { return read_file(links) == std::string(kSiteUrl) + "\n"; })) << read_file(links);
  // The recorder has run, so the desktop's answer came before this: no question follows it.
  EXPECT_TRUE(eventually([&] { return read_file(f.log_file()).find("could not open") == std::string::npos; }));
  EXPECT_TRUE(message_dialogs(f).empty());
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 0) << p.err();
}

}  // namespace
