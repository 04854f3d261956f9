// Notification activation URLs, the in-memory manager, the payload form, the selection of a
// chat's notifications, the reactions to responses and the notification commands.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "commands/registry.hpp"
#include "state/main_window_channels.hpp"
#include "state/notification.hpp"
#include "state/shell_state.hpp"
#include "user-notify/activation_url.hpp"
#include "user-notify/mock.hpp"

using namespace avelin;
using namespace avelin::shell;
using namespace avelin::user_notify;
namespace json = boost::json;

namespace {

// Starts one two-worker runtime on the first call and hands the same one to every caller. The test
// bodies stay on gtest's thread: run(), outcome() and call() start a coroutine here and block
// until it ends. The static bool exists only for its initializer, whose comma expression calls
// start() exactly once, however many tests ask for the runtime.
async::Runtime& rt() {
  static async::Runtime r({.worker_threads = 2});
  static bool started = (r.start(), true);
  (void)started;
  return r;
}
// The manager's value (both the task and the manager must succeed).
template <class T>
T run(async::Awaitable<user_notify::Expected<T>> a) {
  // The result is wrapped twice: the outer layer says whether the task ended normally, the inner
  // one whether the manager succeeded. A failure of either throws, which gtest reports as a failed
  // test, so callers can use the value directly.
  auto r = async::block_on(rt(), std::move(a));
  if (!r || !*r) throw std::runtime_error("the manager's call failed");
  return std::move(**r);
}

using A = NotificationResponseAction;

// Whatever the builder writes, the parser must read back unchanged. The last row has dots, hyphens
// and an underscore in the action, and a space, a quote, an ampersand and a non-ASCII letter in a
// value, which would break a query that was not encoded.
TEST(NotifyUrl, RoundTrip) {
  const NotificationResponse rows[] = {
      {"0a1b2c3d-4e5f-4a", {A::Default, {}}, std::nullopt, {{"NotificationPayload", "{\"OpenAccount\":{\"account_id\":1}}"}}, {}},
      {"0a1b2c3d-4e5f-4a", {A::Dismiss, {}}, std::nullopt, {}, {}},
      {"abc", {A::Other, "org.avelin.reply-1_x"}, std::nullopt, {{"a", "b"}, {"c", "ü \" &"}}, {}},
  };
  for (const auto& r : rows) {
    auto url = build_activation_url("avnotification", r);
    auto back = parse_notification_deeplink(url);
    ASSERT_TRUE(back) << url << " " << back.error().debug();
    EXPECT_EQ(back->notification_id, r.notification_id);
    EXPECT_EQ(back->action, r.action);
    EXPECT_EQ(back->user_info, r.user_info);
    EXPECT_FALSE(back->user_text);
  }
  // An empty map is still written out, as the base64 of "{}". A bare "?" would not do, because the
  // parser refuses an empty query, as a row of the next test shows.
  EXPECT_EQ(build_activation_url("avnotification", {"id", {A::Default, {}}, std::nullopt, {}, {}}),
            "avnotification://id/__default__?" + base64::encode("{}"));
}

TEST(NotifyUrl, Reading) {
  // The JSON is 10 bytes long: three groups of three and one byte over, hence two padding
  // characters. The row that cuts the text at the first "=" relies on this to show that missing
  // padding is refused.
  const std::string info = base64::encode("{\"k\":\"vw\"}");  // ends in "=="
  // A row with an error is checked for its kind alone, and its remaining columns are unused. The
  // good rows fix the finer rules: action names match exactly, so a trailing slash or capitals
  // give Other with the text as written, a missing path gives Other with an empty name, and an
  // IPv6 host keeps its brackets in the id.
  struct Row {
    std::string url;
    std::optional<ErrorKind> error;
    std::string id;
    A action;
    // Size of the parsed map, not the number of pairs in the text: the row that has "k" twice
    // expects 1.
    size_t entries;
  } rows[] = {
      {"avnotification://x/__default__", std::nullopt, "x", {A::Default, {}}, 0},  // no query: empty map
      {"avnotification://x/__default__?", ErrorKind::FailedToParseUserInfo, "", {}, 0},
      {"avnotification://x/__default__?" + info.substr(0, info.find('=')), ErrorKind::Base64Decode, "", {}, 0},
      {"avnotification://x/__default__?" + base64::encode("{\"k\":1}"), ErrorKind::FailedToParseUserInfo, "", {}, 0},
      {"avnotification://x/__default__?" + base64::encode("[]"), ErrorKind::FailedToParseUserInfo, "", {}, 0},
      {"avnotification://x/__default__?" + base64::encode(" {\"k\":\"a\",\"k\":\"b\"} "), std::nullopt, "x", {A::Default, {}}, 1},
      {"not a url", ErrorKind::UrlParse, "", {}, 0},
      {"avnotification://x/__default__/?" + info, std::nullopt, "x", {A::Other, "__default__/"}, 1},
      {"avnotification://x/__DEFAULT__?" + info, std::nullopt, "x", {A::Other, "__DEFAULT__"}, 1},
      {"avnotification://x?" + info, std::nullopt, "x", {A::Other, ""}, 1},
      {"avnotification://x/__dismiss__?" + info, std::nullopt, "x", {A::Dismiss, {}}, 1},
      {"avnotification://[::1]/__dismiss__?" + info, std::nullopt, "[::1]", {A::Dismiss, {}}, 1},
  };
  for (const auto& r : rows) {
    auto got = parse_notification_deeplink(r.url);
    if (r.error) {
      ASSERT_FALSE(got) << r.url;
      EXPECT_EQ(got.error().kind, *r.error) << r.url << " " << got.error().debug();
      // A failed result holds no value, so the checks below must not be reached for it.
      continue;
    }
    ASSERT_TRUE(got) << r.url << " " << got.error().debug();
    EXPECT_EQ(got->notification_id, r.id) << r.url;
    EXPECT_EQ(got->action, r.action) << r.url;
    EXPECT_EQ(got->user_info.size(), r.entries) << r.url;
  }
  // Bits after the last full byte must be zero: "e30" is "{}" but "e31" is not canonical.
  EXPECT_EQ(parse_notification_deeplink("avnotification://x/a?e31=").error().kind, ErrorKind::Base64Decode);
  // White space around the JSON object is accepted. The table compares only map sizes, so the
  // value itself is checked here.
  EXPECT_EQ(parse_notification_deeplink("avnotification://x/a?" + base64::encode(" {\"k\":\"b\"} ") ).value().user_info.at("k"), "b");
}

// text() is the readable message and debug() names the kind. For Platform the text is the bare
// detail, while debug() wraps it in the kind's name and quotes; for FailedToParseUserInfo the
// detail follows a fixed prefix.
TEST(NotifyErrors, Texts) {
  EXPECT_EQ((user_notify::Error{ErrorKind::TryLock, {}}).text(), "operation would block");
  EXPECT_EQ((user_notify::Error{ErrorKind::SettingHandler, {}}).text(), "Error Setting Handler Callback");
  EXPECT_EQ((user_notify::Error{ErrorKind::SettingHandler, {}}).debug(), "SettingHandler");
  EXPECT_EQ((user_notify::Error{ErrorKind::Platform, "no server"}).text(), "no server");
  EXPECT_EQ((user_notify::Error{ErrorKind::Platform, "no server"}).debug(), "Platform(\"no server\")");
  EXPECT_EQ((user_notify::Error{ErrorKind::FailedToParseUserInfo, "x"}).text(), "Failed to parse user info x");
}

TEST(NotifyMock, Calls) {
  NotificationManagerMock m;
  EXPECT_TRUE(run(m.first_time_ask_for_notification_permission()));
  EXPECT_TRUE(run(m.get_notification_permission_state()));
  EXPECT_TRUE(m.register_handler([](NotificationResponse) {}, {}));
  EXPECT_TRUE(run(m.get_active_notifications()).empty());
  NotificationBuilder b;
  b.title = "never kept";
  auto h1 = run(m.send_notification(std::move(b)));
  auto h2 = run(m.send_notification(NotificationBuilder{}.set_user_info({{"k", "v"}})));
  EXPECT_EQ(h1->get_id().size(), 36u);
  // The id has the text form of a random UUID, 8-4-4-4-12 digits with four hyphens, 36 characters
  // in all. Index 14 follows 8 + 1 + 4 + 1 characters and is the version digit, 4.
  EXPECT_EQ(h1->get_id()[14], '4');
  EXPECT_NE(h1->get_id(), h2->get_id());
  EXPECT_TRUE(h1->get_user_info().empty());
  EXPECT_TRUE(h1->close());
  auto active = run(m.get_active_notifications());
  ASSERT_EQ(active.size(), 2u);  // close leaves it; oldest first
  EXPECT_EQ(active[0]->get_id(), h1->get_id());
  EXPECT_EQ(active[1]->get_user_info().at("k"), "v");
  // An id that is not in the list is no error and leaves the others in place.
  EXPECT_TRUE(m.remove_delivered_notifications({"not-there"}));
  EXPECT_EQ(run(m.get_active_notifications()).size(), 2u);
  {
    // The removals only try the lock: while anyone holds it they fail at once.
    auto held = m.lock().try_read();
    // Without this guard the refusals below would prove nothing. A read lock is enough to cause
    // them, since a removal needs the list for itself.
    ASSERT_TRUE(held);
    auto r = m.remove_delivered_notifications({h1->get_id()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "operation would block");
    EXPECT_EQ(m.remove_all_delivered_notifications().error().kind, ErrorKind::TryLock);
  }
  // The lock went with the block above, so the same call now succeeds. The refused calls changed
  // nothing: the second handle is still listed afterwards, although removing everything was tried.
  EXPECT_TRUE(m.remove_delivered_notifications({h1->get_id()}));
  active = run(m.get_active_notifications());
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]->get_id(), h2->get_id());
  EXPECT_TRUE(m.remove_all_delivered_notifications());
  EXPECT_TRUE(run(m.get_active_notifications()).empty());
}

// The form follows from which numbers are zero: a message id gives OpenChatMessage, otherwise a
// chat id gives OpenChat, otherwise it is OpenAccount.
TEST(NotifyPayload, Forms) {
  EXPECT_EQ(NotificationPayload::of(2, 15, 0).to_json(), R"({"OpenChat":{"account_id":2,"chat_id":15}})");
  EXPECT_EQ(NotificationPayload::of(2, 0, 0).to_json(), R"({"OpenAccount":{"account_id":2}})");
  // The message id decides first, so chat 0 with message 9 is still a message payload and chat_id
  // is written as 0.
  EXPECT_EQ(NotificationPayload::of(2, 0, 9).to_json(), R"({"OpenChatMessage":{"account_id":2,"chat_id":0,"message_id":9}})");
  // 4294967295 is the largest 32-bit account id and must survive the trip; the list below refuses
  // 4294967296, one more.
  for (auto p : {NotificationPayload::of(1, 0, 0), NotificationPayload::of(1, 2, 0), NotificationPayload::of(4294967295u, 2, 3)})
    EXPECT_EQ(NotificationPayload::from_json(p.to_json()).value(), p);
  // Each text breaks one rule: no JSON, no form, a missing field, an unknown form, a negative, too
  // large or quoted number, and two forms in one object.
  for (const char* bad : {"", "{}", R"({"OpenChat":{"account_id":2}})", R"({"OpenPage":{"account_id":2}})",
                          R"({"OpenAccount":{"account_id":-1}})", R"({"OpenAccount":{"account_id":4294967296}})",
                          R"({"OpenAccount":{"account_id":"2"}})", R"({"OpenAccount":{"account_id":2},"OpenChat":{}})"})
    EXPECT_FALSE(NotificationPayload::from_json(bad)) << bad;
}

// Builds a list of handles without a manager, so that a test can give them user info no command
// would write, such as a broken payload.
Handles handles(std::vector<std::pair<std::string, UserInfo>> rows) {
  Handles out;
  for (auto& [id, info] : rows) out.push_back(std::make_unique<NotificationHandle>("NotificationHandleMock", id, info));
  return out;
}
// User info holding the payload as JSON text under the key that the selection and the response
// code read.
UserInfo payload(uint32_t a, uint32_t c, uint32_t m) {
  return {{kPayloadKey, NotificationPayload::of(a, c, m).to_json()}};
}

// One list holds near misses for every rule: the same chat number under another account, another
// chat of the same account, a payload that does not parse and one that is absent. The last two are
// passed over without failing the selection.
TEST(NotifyClear, SelectsTheChatAndTheAccountsOwn) {
  auto list = handles({{"chat", payload(1, 10, 0)},
                       {"msg", payload(1, 10, 99)},
                       {"other-chat", payload(1, 11, 0)},
                       {"account", payload(1, 0, 0)},
                       {"other-account", payload(2, 10, 0)},
                       {"other-account-own", payload(2, 0, 0)},
                       {"broken", {{kPayloadKey, "{"}}},
                       {"none", {}}});
  // The ids come back in list order. The account's own notification goes along with the chat's,
  // and so does the one for message 99 in chat 10.
  EXPECT_EQ(chat_notification_ids(list, 1, 10), (std::vector<std::string>{"chat", "msg", "account"}));
  // Chat 0 means the account level, so chat 10 of account 2 is not selected.
  EXPECT_EQ(chat_notification_ids(list, 2, 0), (std::vector<std::string>{"other-account-own"}));
  EXPECT_TRUE(chat_notification_ids(list, 3, 10).empty());
}

// gtest builds a new fixture for each test, so the channels start with no page attached and an
// empty queue. The state only points at them and at the shared runtime.
struct NotifyResponses : ::testing::Test {
  ShellState state;
  MainWindowChannels channels;
  void SetUp() override {
    state.runtime = &rt();
    state.channels = &channels;
  }
  Result<void> outcome(A action, UserInfo info, std::optional<std::string> text = std::nullopt, bool untrusted = false) {
    NotificationResponse r{"id", action, std::move(text), std::move(info), {}};
    // The response is a local, which works because block_on returns only after the coroutine has
    // finished with it.
    return async::block_on(rt(), notification_response_outcome(state, r, untrusted));
  }
};

// Each failing row is sound except for the one thing its message names, so the rows tell the
// checks apart. The second shows that the payload is read even for a dismissal: a broken one fails
// there, though a good one leaves nothing to do.
TEST_F(NotifyResponses, Kinds) {
  const std::string reply = kReplyAction;
  struct Row {
    A action;
    UserInfo info;
    std::optional<std::string> text;
    bool untrusted;
    std::string error;  // empty: success
  } rows[] = {
      {{A::Dismiss, {}}, payload(1, 2, 3), std::nullopt, false, ""},
      {{A::Dismiss, {}}, {{kPayloadKey, "{"}}, std::nullopt, false, "Error reading notification payload / user info: "},
      {{A::Default, {}}, {}, std::nullopt, false, "Error reading notification payload / user info: ValueMissing(\"NotificationPayload\")"},
      {{A::Other, reply}, payload(1, 2, 3), "hi", true,
       "the requested notification action is powerful, but the source of the request is untrusted"},
      {{A::Other, "org.avelin.other"}, payload(1, 2, 3), "hi", false,
       "Action handler for org.avelin.other is not implemented"},
      {{A::Other, reply}, payload(1, 2, 0), "hi", false,
       "Reply Action failed because NotificationPayload was not of type NotificationPayload::OpenChatMessage"},
      {{A::Other, reply}, payload(1, 2, 3), std::nullopt, false, "Reply Action failed because no text was given"},
      // An empty text passes the text check and goes on to the account.
      {{A::Other, reply}, payload(1, 2, 3), "", false, "account not found"},
  };
  for (const auto& r : rows) {
    auto got = outcome(r.action, r.info, r.text, r.untrusted);
    if (r.error.empty()) {
      EXPECT_TRUE(got) << got.error().to_string();
      continue;
    }
    ASSERT_FALSE(got) << r.error;
    // Only a part is compared, because the payload error goes on with the parser's own words after
    // the fixed prefix.
    EXPECT_NE(got.error().to_string().find(r.error), std::string::npos) << got.error().to_string();
  }
}

// No page has registered its channels, yet both clicks succeed: each event waits in the queue
// instead of being lost or reported as an error.
TEST_F(NotifyResponses, ClickBeforeThePageIsReadyIsQueued) {
  ASSERT_TRUE(outcome({A::Default, {}}, payload(3, 0, 0)));
  ASSERT_TRUE(outcome({A::Default, {}}, payload(3, 7, 0)));
  EXPECT_EQ(channels.deferred_count(), 2u);
  // An account-level click still carries all three numbers, with 0 for the chat and the message.
  EXPECT_EQ(MainWindowEvents::notification_click(3, 0, 0).to_json_text(),
            R"({"event":"notificationClick","data":{"accountId":3,"chatId":0,"msgId":0}})");
}

// The commands find their manager through a global setting rather than the state, so the fixture
// puts its mock there and keeps a pointer to it to look at what was shown.
struct NotifyCommands : ::testing::Test {
  ShellState state;
  std::shared_ptr<NotificationManagerMock> mock = std::make_shared<NotificationManagerMock>();
  void SetUp() override {
    state.runtime = &rt();
    set_notification_manager(mock);
  }
  // The setting outlives the fixture; without this reset a later test would find this test's mock
  // and its entries.
  void TearDown() override { set_notification_manager(nullptr); }
  CommandResult call(std::string name, json::object args, std::string window = "main") {
    // value() throws when the task itself fails. A command that refuses its arguments or window
    // comes back as an error inside the CommandResult.
    return async::block_on(rt(), run_command(state, std::move(name), std::move(args), std::move(window))).value();
  }
  json::object show(uint32_t account, uint32_t chat, uint32_t msg) {
    return {{"title", "t"}, {"body", "b"}, {"icon", nullptr}, {"iconIsAvatar", false},
            {"accountId", account}, {"messageId", msg}, {"chatId", chat}};
  }
};

TEST_F(NotifyCommands, ShowAndClear) {
  // Both commands are refused for a window other than main. The count of 4 further down confirms
  // that the refused call showed nothing.
  EXPECT_EQ(call("show_notification", show(1, 2, 0), "help").error(), "not called from main window");
  EXPECT_EQ(call("clear_notifications", {{"accountId", 1}, {"chatId", 2}}, "help").error(), "not called from main window");
  ASSERT_TRUE(call("show_notification", show(2, 15, 0)));
  ASSERT_TRUE(call("show_notification", show(2, 0, 0)));
  ASSERT_TRUE(call("show_notification", show(2, 16, 5)));
  ASSERT_TRUE(call("show_notification", show(3, 15, 0)));
  auto active = run(mock->get_active_notifications());
  ASSERT_EQ(active.size(), 4u);
  EXPECT_EQ(active[0]->get_user_info().at(kPayloadKey), R"({"OpenChat":{"account_id":2,"chat_id":15}})");
  // Account 2 had chat 15, its own account-level entry and message 5 of chat 16. The first two go,
  // and the message stays because its chat is another one.
  ASSERT_TRUE(call("clear_notifications", {{"accountId", 2}, {"chatId", 15}}));
  active = run(mock->get_active_notifications());
  ASSERT_EQ(active.size(), 2u);  // the chat's and the account's own went; account 3's chat 15 stays
  EXPECT_EQ(active[0]->get_user_info().at(kPayloadKey), NotificationPayload::of(2, 16, 5).to_json());
  EXPECT_EQ(active[1]->get_user_info().at(kPayloadKey), NotificationPayload::of(3, 15, 0).to_json());
  ASSERT_TRUE(call("clear_all_notifications", {}));
  EXPECT_TRUE(run(mock->get_active_notifications()).empty());
}

// An icon that cannot be used costs only the picture: bad base64, three zero bytes labelled as
// JPEG, a data URL without a comma, and a file path given as an avatar. The command succeeds each
// time.
TEST_F(NotifyCommands, IconsNeverFailTheNotification) {
  auto args = show(1, 2, 3);
  for (const char* icon : {"data:image/png;base64,!!!", "data:image/jpeg;base64,AAAA", "data:x", "/tmp/avatar.png"}) {
    args["icon"] = icon;
    args["iconIsAvatar"] = std::string(icon).starts_with("/");
    // The arguments are passed as a copy, so the next round can change the two icon fields and
    // reuse the rest.
    EXPECT_TRUE(call("show_notification", args)) << icon;
  }
  // Success alone could hide a dropped notification; four entries show that every round reached
  // the manager.
  EXPECT_EQ(run(mock->get_active_notifications()).size(), 4u);
}

}  // namespace
