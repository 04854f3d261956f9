// The bridge's pure parts: which forwarded messages earn a core-event line, the JSON form of
// the shell events, and the send-to-chat options a webxdc app sends.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "state/avelin.hpp"
#include "state/main_window_channels.hpp"
#include "util/file_names.hpp"

using namespace avelin::shell;
namespace json = boost::json;

namespace {

// A line comes only from a reply whose result holds an event with a kind and a string msg, and not
// for the kinds Info, Warning and Error. Each row pairs a forwarded message with the expected
// text, or nullopt where nothing is to be logged.
TEST(CoreEventLog, Table) {
  struct Row {
    std::string message;
    std::optional<std::string> line;
  };
  // Puts the event into the envelope of a JSON-RPC result; the two closing braces end the result
  // and the envelope, so a row has to supply a complete event object.
  auto ev = [](std::string event) {
    return R"({"jsonrpc":"2.0","id":3,"result":{"contextId":1,"event":)" + event + "}}";
  };
  // The last three rows all contain the word "event" in quotes, yet give no line: once as an
  // error's text, once under params instead of result, once in text that does not parse. Finding
  // the word is therefore not enough to earn a line.
  const Row rows[] = {
      {ev(R"({"kind":"ImapConnected","msg":"IMAP connected"})"), "ImapConnected: IMAP connected"},
      {ev(R"({"kind":"SmtpMessageSent","msg":"sent"})"), "SmtpMessageSent: sent"},
      {ev(R"({"kind":"Info","msg":"x"})"), std::nullopt},
      {ev(R"({"kind":"Warning","msg":"x"})"), std::nullopt},
      {ev(R"({"kind":"Error","msg":"x"})"), std::nullopt},
      {ev(R"({"kind":"MsgsChanged","chatId":1,"msgId":2})"), std::nullopt},
      {ev(R"({"kind":"ImapConnected","msg":5})"), std::nullopt},
      {R"({"jsonrpc":"2.0","id":3,"error":{"code":-1,"message":"event"}})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"x","params":{"event":{"kind":"A","msg":"b"}}})", std::nullopt},
      {"not json \"event\"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(core_event_log_text(r.message), r.line) << r.message;
}

// The comparisons are on exact text, so key order and the absence of spaces count as well as the
// values. An event without a payload has no data key at all.
TEST(ShellEvents, JsonForms) {
  EXPECT_EQ(MainWindowEvents::show_about_dialog().to_json_text(), R"({"event":"showAboutDialog"})");
  EXPECT_EQ(MainWindowEvents::deep_link_opened("mailto:a@b").to_json_text(),
            R"({"event":"deepLinkOpened","data":"mailto:a@b"})");
  EXPECT_EQ(MainWindowEvents::notification_click(1, 2, 3).to_json_text(),
            R"({"event":"notificationClick","data":{"accountId":1,"chatId":2,"msgId":3}})");
  // A missing locale is still a payload: data is written as null, unlike the about dialog's event
  // above.
  EXPECT_EQ(MainWindowEvents::locale_reloaded(std::nullopt).to_json_text(), R"({"event":"localeReloaded","data":null})");
  // Absent options and an absent account are written as null, not left out, so the receiver finds
  // the same keys in both send-to-chat forms.
  SendToChatOptions o{SendToChatFile{"x.xdc", "AAA="}, std::nullopt};
  EXPECT_EQ(MainWindowEvents::send_to_chat(o, std::nullopt).to_json_text(),
            R"({"event":"sendToChat","data":{"options":{"file":{"fileName":"x.xdc","fileContent":"AAA="},"text":null},"account":null}})");
  SendToChatOptions t{std::nullopt, "hi"};
  EXPECT_EQ(MainWindowEvents::send_to_chat(t, 7).to_json_text(),
            R"({"event":"sendToChat","data":{"options":{"file":null,"text":"hi"},"account":7}})");
}

// A file may come as an object or as a pair of name and content; an unknown key such as x is
// ignored.
TEST(ShellEvents, SendToChatOptionsFromJson) {
  auto ok1 = send_to_chat_options_from_json(json::parse(R"({"file":{"fileName":"a","fileContent":"b","x":1},"text":null})"));
  ASSERT_TRUE(ok1);
  EXPECT_EQ(ok1->file->file_name, "a");
  auto ok2 = send_to_chat_options_from_json(json::parse(R"({"file":["a","b"],"text":"t"})"));
  ASSERT_TRUE(ok2);
  EXPECT_EQ(ok2->file->file_content, "b");
  EXPECT_EQ(ok2->text, "t");
  // A file without its content fails the whole conversion instead of giving a half-filled file.
  EXPECT_FALSE(send_to_chat_options_from_json(json::parse(R"({"file":{"fileName":"a"},"text":null})")));
  // The bridge leaves out the key the app did not give: a file alone, a text alone, nothing.
  auto file_only = send_to_chat_options_from_json(json::parse(R"({"file":{"fileName":"a","fileContent":"b"}})"));
  ASSERT_TRUE(file_only) << file_only.error().to_string();
  EXPECT_EQ(file_only->file->file_name, "a");
  EXPECT_FALSE(file_only->text);
  auto text_only = send_to_chat_options_from_json(json::parse(R"({"text":"t"})"));
  ASSERT_TRUE(text_only) << text_only.error().to_string();
  EXPECT_FALSE(text_only->file);
  EXPECT_EQ(text_only->text, "t");
  // An empty object is a success with neither file nor text, so a caller can't take success to
  // mean that there is something to send.
  auto empty = send_to_chat_options_from_json(json::parse("{}"));
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_FALSE(empty->file || empty->text);
  EXPECT_FALSE(send_to_chat_options_from_json(json::parse(R"({"text":1})")));
  // The array form needs both elements; a name alone is refused, as it is in the object form.
  EXPECT_FALSE(send_to_chat_options_from_json(json::parse(R"({"file":["a"],"text":null})")));
}

TEST(ShellEvents, QuotedDebugForm) {
  // With the C++ escapes undone, C:\Users\a becomes "C:\\Users\\a": quotes around it and each
  // backslash doubled.
  EXPECT_EQ(quoted_path("C:\\Users\\a"), "\"C:\\\\Users\\\\a\"");
  EXPECT_EQ(quoted_path("/x/\"y\""), "\"/x/\\\"y\\\"\"");
}

}  // namespace

namespace {

// Two dots are refused only as a whole path component, with either slash as separator: "a..b" and
// "..x.xdc" pass, while "a\..\x.xdc" fails.
TEST(ShellEvents, SendToChatFileNames) {
  for (auto ok : {"x.xdc", "sub/x.xdc", "..x.xdc", "a..b"}) EXPECT_TRUE(check_send_to_chat_file_name(ok)) << ok;
  for (auto bad : {"../x.xdc", "sub/../x.xdc", "..", "a\\..\\x.xdc"}) {
    auto r = check_send_to_chat_file_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), std::string("invalid file_name '") + bad + "'");
  }
}

// No channels are set here, so a plain emit has to fail, while the deferring call reports success
// and keeps the event.
TEST(ShellEvents, EmitBeforeChannelsFailsAndOnlyDeferredEventsWait) {
  avelin::async::Runtime rt({.worker_threads = 1});
  rt.start();
  MainWindowChannels ch;
  auto sent = avelin::async::block_on(rt, ch.emit_event(MainWindowEvents::resume_from_sleep()));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().to_string().starts_with("main window channel not initialized yet, should not happen, contact "));
  auto deferred = avelin::async::block_on(rt, ch.emit_event_or_defer(MainWindowEvents::notification_click(1, 2, 3)));
  ASSERT_TRUE(deferred);
  // A count of one also shows that the resume event, which failed above, was not queued.
  EXPECT_EQ(ch.deferred_count(), 1u);
  auto rpc = avelin::async::block_on(rt, ch.send_jsonrpc_response("{}"));
  ASSERT_FALSE(rpc);
  EXPECT_EQ(rpc.error().to_string(), "main window channel not initialized yet, should not normally happen, contact devs");
  rt.stop();
}

}  // namespace
