// The chat background's custom colour in the running program: the first click on it in a run
// opens the engine's colour chooser. The page's colour input sits in a hidden wrapper until
// then, and the engine opens no chooser for an input it has not laid out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json.hpp>

#include "mailserver/mailserver.hpp"
#include "support/mail_login.hpp"
#include "support/program.hpp"
#include "support/windows.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;

namespace {

constexpr const char* kChooser = "Select Color";

bool shown(const Folders& f, const std::string& title) {
  const auto r = control(f, json::object{{"op", "windows"}});
  const auto* titles = r.as_object().if_contains("ok");
  if (!titles || !titles->is_array()) return false;
  for (const auto& t : titles->as_array())
    if (t.is_string() && t.get_string() == title) return true;
  return false;
}

// The centre of the element with the test id, once it is painted.
const std::string kCentre = std::string(kPageUntil) + R"js(
  const shownText = () => document.body.innerText.slice(0, 300);
  const centreOf = async id => {
    const el = () => document.querySelector('[data-testid="' + id + '"]');
    await until(() => el(), shownText);
    await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
    return centre(el());
  };
)js";

void click_test_id(const Folders& f, const std::string& id, const std::string& before = "") {
  json::value at =
      page_eval(f, kCentre + before + "return await centreOf('" + id + "');");
  view_click(f, "main", int(at.at(0).to_number<int64_t>()), int(at.at(1).to_number<int64_t>()));
}

class BackgroundColourDesktop : public avelin::mailserver::MailServerTest {};

TEST_F(BackgroundColourDesktop, TheFirstClickOpensTheChooser) {
  auto& s = server();
  for (std::string variant : {"light", "dark"}) {
    SCOPED_TRACE(variant);
    auto user = s.add_user("colour-" + variant + std::to_string(::getpid()));
    ASSERT_TRUE(user);
    auto f = Folders::make("background-colour-" + variant);
    std::map<std::string, std::string> env{{"SSL_CERT_FILE", s.ca_file.string()}};
    if (variant == "dark") env["GTK_THEME"] = "Adwaita:dark";
    Program p(f, {}, env);
    ASSERT_NO_FATAL_FAILURE(set_up_mail_account(f, p, s, *user));

    click_test_id(f, "open-appearance", "await openSettings();\n");
    click_test_id(f, "background-custom-color");
    EXPECT_TRUE(eventually([&] { return shown(f, kChooser); }))
        << json::serialize(control(f, json::object{{"op", "windows"}}));
    if (shown(f, kChooser)) {
      EXPECT_FALSE(screenshot("background-colour-chooser-" + variant).empty());
      ASSERT_TRUE(control(f, json::object{{"op", "close_window"}, {"title", kChooser}})
                      .as_object()
                      .contains("ok"));
      EXPECT_TRUE(eventually([&] { return !shown(f, kChooser); }));
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
  }
}

}  // namespace
