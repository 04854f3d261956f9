// The main window's drag-out and media commands: what they refuse before anything happens,
// their answers, and which engine permission requests the main view grants.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "media_permissions/media_permissions.hpp"
#include "support/commands_fixture.hpp"

using namespace avelin;
using namespace avelin::shell;
namespace json = boost::json;

namespace {

struct WindowCommands : avelin::shell::testing::CommandsTest {};

TEST_F(WindowCommands, DragFileOutRefusals) {
  const std::pair<json::value, std::string> rows[] = {
      {json::object{}, "command drag_file_out missing required key fileName"},
      {json::object{{"fileName", 5}},
       "invalid args `fileName` for command `drag_file_out`: invalid type: integer `5`, expected a string"},
      // Even when the file it names exists.
      {json::object{{"fileName", "/tmp/../etc/hostname"}},
       "invalid args `fileName` for command `drag_file_out`: a path with \"..\" is not allowed"},
      {json::object{{"fileName", "a/.."}},
       "invalid args `fileName` for command `drag_file_out`: a path with \"..\" is not allowed"},
      // No window event loop to hand the drag to.
      {json::object{{"fileName", "/tmp/a..b.txt"}}, "drag failed: failed to run on main thread: no window event loop"},
  };
  for (const auto& [args, error] : rows) {
    auto r = call("drag_file_out", args);
    ASSERT_FALSE(r) << json::serialize(args);
    EXPECT_EQ(r.error(), error);
  }
}

TEST_F(WindowCommands, MediaPermissions) {
  for (const char* kind : {"video", "audio"}) {
    EXPECT_EQ(call("check_media_permission", json::object{{"permission", kind}}).value(), json::value("granted"));
    for (int twice = 0; twice < 2; ++twice) {
      auto r = call("request_media_permission", json::object{{"permission", kind}});
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "UnsupportedPlatform");
    }
  }
  for (const char* name : {"check_media_permission", "request_media_permission"}) {
    auto r = call(name, json::object{{"permission", "screen"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("invalid args `permission` for command `") + name +
                             "`: unknown variant `screen`, expected one of `video`, `audio`");
    EXPECT_EQ(call(name, json::object{}).error(), std::string("command ") + name + " missing required key permission");
  }
  // The engine's requests in the main view: microphone and camera only.
  const std::pair<std::string, bool> kinds[] = {
      {"media:audio", true},   {"media:video", true},   {"media:audio+video", true}, {"media:display", false},
      {"media", false},        {"geolocation", false},  {"notification", false},     {"clipboard", false},
      {"device-info", false},  {"pointer-lock", false}, {"other", false},
  };
  for (const auto& [kind, allowed] : kinds) EXPECT_EQ(main_view_permission(kind), allowed) << kind;
}

}  // namespace
