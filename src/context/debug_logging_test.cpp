/*
 * Tests debug logging from the choice of app to the stored updates, the JSON form of events, and
 * the connectivity dots. The database tests insert their chats and messages with plain SQL into a
 * fresh TestContext. Updates are written by another thread, so the tests poll the table through
 * wait_for_updates before they compare. The JSON and connectivity tests need no account and run
 * through tables of cases.
 */
#include "context/debug_logging.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "context/context.hpp"
#include "log/log.hpp"
#include "net/connectivity.hpp"
#include "test_support/test_context.hpp"
#include "webxdc/maps_register.hpp"

namespace avelin {
namespace {

using testing::TestContext;

constexpr ChatId kSelfChat{10}, kGroup{11};

// A failed ASSERT_TRUE leaves only this helper; the calling test goes on.
void make_chats(Context& ctx) {
  ASSERT_TRUE(
      ctx.sql.execute("INSERT INTO chats (id, type, name, param) VALUES (10, 100, 'me', 'K=1'), "
                      "(11, 120, 'group', '')"));
}

std::vector<std::string> updates(const Context& ctx, MsgId app) {
  return *ctx.sql.query_list(
      "SELECT update_item FROM msgs_status_updates WHERE msg_id=? ORDER BY id", {app},
      [](const Row& r) { return r.get<std::string>(0); });
}

// Waits until the writer has stored `n` updates for the app (it runs on its own thread).
bool wait_for_updates(const Context& ctx, MsgId app, size_t n) {
  // Up to 500 tries with 10 ms between them, so a missing update fails the test after about five
  // seconds.
  for (int i = 0; i < 500; ++i) {
    if (updates(ctx, app).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The rejected cases each break one condition: the chat, the letter case of the name, its
// extension, the view type, or having a name. The accepted one shows that text may stand between
// "debug_logging" and ".xdc".
TEST(DebugLogging, OnlyDebugAppsInTheChatWithOneselfQualify) {
  TestContext t;
  make_chats(*t);
  struct Case {
    uint32_t viewtype;
    ChatId chat;
    std::optional<std::string_view> name;
    bool registered;
  } cases[] = {
      {.viewtype = 80, .chat = kGroup, .name = "debug_logging.xdc", .registered = false},
      {.viewtype = 80, .chat = kSelfChat, .name = "Debug_Logging.xdc", .registered = false},
      {.viewtype = 80, .chat = kSelfChat, .name = "debug_logging.zip", .registered = false},
      {.viewtype = 60, .chat = kSelfChat, .name = "debug_logging.xdc", .registered = false},
      {.viewtype = 80, .chat = kSelfChat, .name = std::nullopt, .registered = false},
      {.viewtype = 80, .chat = kSelfChat, .name = "debug_logging-2.xdc", .registered = true}};
  // The cases share one account and a registration persists, so the accepted case has to stay
  // last; a rejected one after it would still find an app registered.
  for (const auto& c : cases) {
    // Not qualifying counts as success, so the call must succeed for rejected cases too.
    ASSERT_TRUE(maybe_set_logging_xdc(*t, c.viewtype, c.chat, c.name, MsgId{42}));
    EXPECT_EQ(t->debug_logging().has_value(), c.registered) << c.name.value_or("<none>");
  }
  EXPECT_EQ(*t->sql.get_raw_config("debug_logging"), "42");
}

// Follows one registration through its life: set, switched to a second app, then cleared.
TEST(DebugLogging, EveryEventBecomesAStatusUpdateUntilCleared) {
  TestContext t;
  make_chats(*t);
  ASSERT_TRUE(
      t->sql.execute("INSERT INTO msgs (id, chat_id, type) VALUES (100, 10, 80), (200, 10, 80)"));
  ASSERT_TRUE(set_debug_logging_xdc(*t, MsgId{100}));
  ASSERT_TRUE(wait_for_updates(*t, MsgId{100}, 1));  // the "replacing logging webxdc" line
  // Registering logs a line that is stored as an update itself, so the count is taken here and not
  // assumed to be zero.
  size_t before = updates(*t, MsgId{100}).size();
  t->emit_event(event::MsgsChanged{ChatId{12}, MsgId{345}});
  // The event and the WebxdcStatusUpdate that announced it.
  ASSERT_TRUE(wait_for_updates(*t, MsgId{100}, before + 2));
  auto all = updates(*t, MsgId{100});
  bool found = false;
  // Only the start of the text is compared, because the time that follows differs from run to run.
  for (const auto& u : all)
    found |=
        u.find(R"({"payload":{"event":{"MsgsChanged":{"chat_id":12,"msg_id":345}},"time":)") == 0;
  EXPECT_TRUE(found);

  // Switching apps keeps one writer and sends new entries to the second app.
  ASSERT_TRUE(set_debug_logging_xdc(*t, MsgId{200}));
  t->emit_event(event::ChatlistChanged{});
  ASSERT_TRUE(wait_for_updates(*t, MsgId{200}, 2));

  ASSERT_TRUE(set_debug_logging_xdc(*t, std::nullopt));
  EXPECT_EQ(*t->sql.get_raw_config("debug_logging"), std::nullopt);
  EXPECT_EQ(t->debug_logging(), std::nullopt);
  // Clearing has waited for the writer to end, so this count is final.
  size_t after = updates(*t, MsgId{200}).size();
  t->emit_event(event::ChatlistChanged{});
  // Gives a wrongly stored update time to arrive; comparing at once could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(updates(*t, MsgId{200}).size(), after);
}

// Covers the different shapes: bare name, single value, null, nested timer, byte array and named
// fields. SecurejoinInviterProgress is built with the contact first but must print chat_id first,
// which shows the sorting.
TEST(DebugLogging, JsonFormOfEvents) {
  struct Case {
    EventType ev;
    std::string_view json;
  } cases[] = {
      {.ev = event::ChatlistChanged{}, .json = R"("ChatlistChanged")"},
      {.ev = event::Info{"hi"}, .json = R"({"Info":"hi"})"},
      {.ev = event::ContactsChanged{}, .json = R"({"ContactsChanged":null})"},
      {.ev = event::MsgsNoticed{ChatId{5}}, .json = R"({"MsgsNoticed":5})"},
      {.ev = event::ChatlistItemChanged{}, .json = R"({"ChatlistItemChanged":{"chat_id":null}})"},
      {.ev = event::ChatEphemeralTimerModified{ChatId{3}, EphemeralTimer{60u}},
       .json =
           R"({"ChatEphemeralTimerModified":{"chat_id":3,"timer":{"Enabled":{"duration":60}}}})"},
      {.ev =
           event::SecurejoinInviterProgress{ContactId{1}, ChatId{2}, Chattype::OutBroadcast, 1000},
       .json =
           R"({"SecurejoinInviterProgress":{"chat_id":2,"chat_type":"OutBroadcast","contact_id":1,"progress":1000}})"},
      {.ev = event::ConfigSynced{Config::SysVersion},
       .json = R"({"ConfigSynced":{"key":"SysVersion"}})"},
      {.ev = event::WebxdcRealtimeData{MsgId{9}, {0, 255}},
       .json = R"({"WebxdcRealtimeData":{"data":[0,255],"msg_id":9}})"},
      {.ev = event::IncomingReaction{ChatId{1}, ContactId{2}, MsgId{3}, Reaction{"+1"}},
       .json =
           R"({"IncomingReaction":{"chat_id":1,"contact_id":2,"msg_id":3,"reaction":{"reaction":"+1"}}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(debug_event_json(c.ev), c.json);
}

TEST(Connectivity, DotsAndCopies) {
  using K = DetailedConnectivity::Kind;
  // Red stands for an error or a missing setup, yellow for connecting, and green for the states
  // from Preparing to Idle.
  struct Case {
    DetailedConnectivity state;
    std::string_view dot;
  } cases[] = {
      {.state = DetailedConnectivity::make_error(""), .dot = "<span class=\"red dot\"></span>"},
      {.state = {K::Uninitialized, ""}, .dot = "<span class=\"red dot\"></span>"},
      {.state = {K::NotConfigured, ""}, .dot = "<span class=\"red dot\"></span>"},
      {.state = {K::Connecting, ""}, .dot = "<span class=\"yellow dot\"></span>"},
      {.state = {K::Preparing, ""}, .dot = "<span class=\"green dot\"></span>"},
      {.state = {K::Working, ""}, .dot = "<span class=\"green dot\"></span>"},
      {.state = {K::InterruptingIdle, ""}, .dot = "<span class=\"green dot\"></span>"},
      {.state = {K::Idle, ""}, .dot = "<span class=\"green dot\"></span>"}};
  for (const auto& c : cases)
    EXPECT_EQ(connectivity_dot_html(c.state), c.dot);

  // A value read from the store is a copy: the later change to Idle must not alter the error text
  // already read.
  ConnectivityStore store;
  store.set_quietly(DetailedConnectivity::make_error("login failed"));
  auto copy = store.get();
  store.set_quietly({K::Idle, ""});
  EXPECT_EQ(copy.error, "login failed");
  EXPECT_EQ(store.get(), store.get());
}

}  // namespace
}  // namespace avelin
