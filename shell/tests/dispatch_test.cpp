// The command dispatcher: argument decoding and its three failure texts, the stand-in for
// commands whose module is not built, and the at-once bodies that need no window.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "commands/registry.hpp"
#include "state/shell_state.hpp"
#include "state/app.hpp"
#include "support/commands_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace avelin;
using namespace avelin::shell;
namespace json = boost::json;

namespace {

// An empty fixture of its own, so that these tests are reported under the suite name Dispatch.
struct Dispatch : avelin::shell::testing::CommandsTest {};

TEST_F(Dispatch, DecodingFailureTexts) {
  struct Row {
    std::string command;
    json::value args;
    std::string error;
  };
  // The texts are compared whole, down to the backticks and the order of the listed variants. A
  // missing key has its own wording without the "invalid args" prefix. An object with only jsonrpc
  // and id is refused as a message with the same text as the number 5.
  const Row rows[] = {
      {"get_app_path", json::object{}, "command get_app_path missing required key name"},
      {"get_app_path", json::object{{"name", "Home"}},
       "invalid args `name` for command `get_app_path`: unknown variant `Home`, expected one of `home`, `desktop`, "
       "`documents`, `downloads`, `pictures`"},
      {"get_app_path", json::object{{"name", 3}},
       "invalid args `name` for command `get_app_path`: invalid type: integer `3`, expected a string"},
      {"check_media_permission", json::object{{"permission", "screen"}},
       "invalid args `permission` for command `check_media_permission`: unknown variant `screen`, expected one of "
       "`video`, `audio`"},
      {"greet", json::object{{"name", true}},
       "invalid args `name` for command `greet`: invalid type: boolean `true`, expected a string"},
      {"avelin_jsonrpc_request", json::object{{"message", 5}},
       "invalid args `message` for command `avelin_jsonrpc_request`: data did not match any variant of untagged enum "
       "Message"},
      {"avelin_jsonrpc_request", json::object{{"message", json::object{{"jsonrpc", "2.0"}, {"id", 1}}}},
       "invalid args `message` for command `avelin_jsonrpc_request`: data did not match any variant of untagged enum "
       "Message"},
      {"no_such_command", json::object{}, "Command no_such_command not found"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    auto out = call(r.command, r.args);
    // The error may be read only from a failed result, so a command that succeeds here ends the
    // test before the next line.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), r.error);
  }
}

TEST_F(Dispatch, AtOnceAnswers) {
  EXPECT_EQ(call("check_media_permission", json::object{{"permission", "audio"}}).value(), json::value("granted"));
  auto info = call("get_runtime_info", json::object{}).value().as_object();
  EXPECT_EQ(info.at("isMac"), json::value(false));
  EXPECT_EQ(info.at("target"), json::value("korvel"));
  // GTK cannot keep a window out of screenshots: the interface must not offer it.
  EXPECT_EQ(info.at("isContentProtectionSupported"), json::value(false));
  EXPECT_EQ(info.at("korvelSpecific").at("scheme").at("blobs"), json::value("avblob://localhost/"));
  // A fixed number: a build that reports another timestamp fails here.
  EXPECT_EQ(info.at("buildInfo").at("BUILD_TIMESTAMP"), json::value(1766495526850));
  EXPECT_EQ(info.at("versions").as_array().size(), 2u);
  auto greet = call("greet", json::object{{"name", "Ada"}}).value();
  // Only the name has to appear; the rest of the greeting is free to change.
  EXPECT_NE(std::string(greet.as_string()).find("Ada"), std::string::npos);
  auto home = call("get_app_path", json::object{{"name", "home"}}).value();
  EXPECT_FALSE(std::string(home.as_string()).ends_with("/"));
  // This test opened no HTML mail window, so the lookup answers with an error, not with an empty
  // value.
  EXPECT_EQ(call("get_html_window_info", json::object{}).error(), "window label not found in HtmlEmailInstancesState");
}

TEST_F(Dispatch, EveryCommandRunsOrSaysNotImplemented) {
  // Each command's body runs (or its stand-in answers); none may crash on empty arguments.
  for (const auto& c : command_table()) {
    // These three are left out, so this loop says nothing about them.
    if (c.name == "set_main_window_channels" || c.name == "ui_ready" || c.name == "ui_frontend_ready") continue;
    SCOPED_TRACE(std::string(c.name));
    auto out = call(std::string(c.name), json::object{});
    if (!has_body(c.name)) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), "not implemented yet");
    }
  }
}

TEST_F(Dispatch, OptionalArgumentsMayBeAbsentOrNull) {
  // One key is present, one is JSON null and "anchor" is absent; the last two must both read as no
  // value, not as a decoding error.
  CommandArgs a("open_help_window", json::object{{"locale", "en"}, {"href", nullptr}});
  EXPECT_EQ(a.optional_text("anchor").value(), std::nullopt);
  EXPECT_EQ(a.optional_text("href").value(), std::nullopt);
  EXPECT_EQ(a.text("locale").value(), "en");
  EXPECT_EQ(a.u32("x").error(), "command open_help_window missing required key x");
  // Both numbers lie just outside the u32 range of 0 to 4294967295: one below its start, one above
  // its end. They are integers, so the text says "invalid value" and not "invalid type".
  CommandArgs n("x", json::object{{"id", -1}, {"big", 4294967296}});
  EXPECT_EQ(n.u32("id").error(), "invalid args `id` for command `x`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(n.u32("big").error(), "invalid args `big` for command `x`: invalid value: integer `4294967296`, expected u32");
}

// The log holds what pages and mails hand it: a NUL byte is text like any other, and a line
// that is not UTF-8 fails the read with the reason.
TEST_F(Dispatch, LogFileContentIsItsText) {
  avelin::shell::testing::TempDir dir("log-content");
  AppState app;
  app.current_log_file = (dir.path / "avelin.log").string();
  // The state holds only a pointer to this local, so app has to outlive the calls below.
  state.app_state = &app;
  // The length is given because a string built from the bare literal would end at the NUL, after
  // 28 of its 35 bytes.
  const std::string with_nul("[INFO][webview] a page said \0 here\n", 35);
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // command reads it.
  std::ofstream(app.current_log_file, std::ios::binary) << with_nul;
  auto text = call("get_current_logfile_content", json::object{});
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, json::value(with_nul));
  // Appending keeps the valid first line, which shows that one bad line fails the whole read and
  // no partial text comes back. The byte 0xff occurs nowhere in valid UTF-8.
  std::ofstream(app.current_log_file, std::ios::binary | std::ios::app) << "\xff\n";
  EXPECT_EQ(call("get_current_logfile_content", json::object{}).error(), "stream did not contain valid UTF-8");
}

}  // namespace
