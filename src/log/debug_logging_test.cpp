/*
 * Tests how events are turned into status updates of a logging app, the JSON text used for them,
 * and the connectivity state with its coloured dot. Choosing an app registers it in the context
 * and in the stored configuration; from then on emitted events reach the database through a writer
 * on another thread. The tests therefore poll the update table before they compare. The JSON and
 * connectivity tests need no database and work from tables of values.
 */
#include "log/debug_logging.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "context/context.hpp"
#include "log/log.hpp"
#include "scheduler/connectivity.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using testing::TestContext;

// These ids have to match the rows make_chats inserts.
constexpr ChatId kSelfChat = 10, kGroup = 11;

void make_chats(Context& ctx) {
  // A failed ASSERT returns from this helper only, not from the test that called it, and is
  // allowed here because the function returns void.
  ASSERT_TRUE(
      ctx.sql.execute("INSERT INTO chats (id, type, name, param) VALUES (10, 100, 'me', 'K=1'), "
                      "(11, 120, 'group', '')"));
}

std::vector<std::string> updates(Context& ctx, MsgId app) {
  // Ordering by id gives the updates in the order they were stored.
  return *ctx.sql.query_list(
      "SELECT update_item FROM msgs_status_updates WHERE msg_id=? ORDER BY id", {app},
      [](const Row& r) { return r.get<std::string>(0); });
}

// Waits until the writer has stored `n` updates for the app (it runs on its own thread).
bool wait_for_updates(Context& ctx, MsgId app, size_t n) {
  // Gives up after 500 rounds of 10 ms, about five seconds. It accepts more than `n` updates,
  // since storing one can itself cause further events.
  for (int i = 0; i < 500; ++i) {
    if (updates(ctx, app).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(DebugLogging, OnlyDebugAppsInTheChatWithOneselfQualify) {
  TestContext t;
  make_chats(*t);
  // Each of the first five rows breaks one condition: the chat, the case of the name, its ending,
  // the view type, or having a name at all. The last row shows that extra text between the prefix
  // and the ending is allowed. It must stay last, because a registered app would still be there
  // for the rows after it.
  struct Case {
    uint32_t viewtype;
    ChatId chat;
    std::optional<std::string_view> name;
    bool registered;
  } cases[] = {
      {80, kGroup, "debug_logging.xdc", false},    {80, kSelfChat, "Debug_Logging.xdc", false},
      {80, kSelfChat, "debug_logging.zip", false}, {60, kSelfChat, "debug_logging.xdc", false},
      {80, kSelfChat, std::nullopt, false},        {80, kSelfChat, "debug_logging-2.xdc", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(maybe_set_logging_xdc(*t, c.viewtype, c.chat, c.name, 42));
    EXPECT_EQ(t->debug_logging().has_value(), c.registered) << c.name.value_or("<none>");
  }
  // The registration is also kept in the configuration, with the message id as text.
  EXPECT_EQ(*t->sql.get_raw_config("debug_logging"), "42");
}

TEST(DebugLogging, EveryEventBecomesAStatusUpdateUntilCleared) {
  TestContext t;
  make_chats(*t);
  ASSERT_TRUE(
      t->sql.execute("INSERT INTO msgs (id, chat_id, type) VALUES (100, 10, 80), (200, 10, 80)"));
  ASSERT_TRUE(set_debug_logging_xdc(*t, 100));
  ASSERT_TRUE(wait_for_updates(*t, 100, 1));  // the "replacing logging webxdc" line
  // Taken after the first update has arrived, so the two awaited below come on top of it.
  size_t before = updates(*t, 100).size();
  t->emit_event(event::MsgsChanged{12, 345});
  // The event and the WebxdcStatusUpdate that announced it.
  ASSERT_TRUE(wait_for_updates(*t, 100, before + 2));
  auto all = updates(*t, 100);
  bool found = false;
  // Compares only the start of each update, because the time that follows changes from run to run.
  for (const auto& u : all)
    found |=
        u.find(R"({"payload":{"event":{"MsgsChanged":{"chat_id":12,"msg_id":345}},"time":)") == 0;
  EXPECT_TRUE(found);

  // Switching apps keeps one writer and sends new entries to the second app.
  ASSERT_TRUE(set_debug_logging_xdc(*t, 200));
  t->emit_event(event::ChatlistChanged{});
  // Waiting on app 200 shows that entries go to the new app after the switch.
  ASSERT_TRUE(wait_for_updates(*t, 200, 2));

  // Passing none has to clear both places, the stored setting and the one held in the context.
  ASSERT_TRUE(set_debug_logging_xdc(*t, std::nullopt));
  EXPECT_EQ(*t->sql.get_raw_config("debug_logging"), std::nullopt);
  EXPECT_EQ(t->debug_logging(), std::nullopt);
  size_t after = updates(*t, 200).size();
  t->emit_event(event::ChatlistChanged{});
  // The absence of an update can't be polled for, so this pause gives a writer that is still
  // active time to store one and fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(updates(*t, 200).size(), after);
}

TEST(DebugLogging, JsonFormOfEvents) {
  // An event without fields is a bare string, and one with a single unnamed field holds its value
  // directly. Named fields form an object with sorted keys, so SecurejoinInviterProgress starts
  // with chat_id 2 although the contact, 1, comes first in the struct. Absent optional ids are
  // written as null, and binary data as a list of numbers.
  struct Case {
    EventType ev;
    std::string_view json;
  } cases[] = {
      {event::ChatlistChanged{}, R"("ChatlistChanged")"},
      {event::Info{"hi"}, R"({"Info":"hi"})"},
      {event::ContactsChanged{}, R"({"ContactsChanged":null})"},
      {event::MsgsNoticed{5}, R"({"MsgsNoticed":5})"},
      {event::ChatlistItemChanged{}, R"({"ChatlistItemChanged":{"chat_id":null}})"},
      {event::ChatEphemeralTimerModified{3, EphemeralTimer{60u}},
       R"({"ChatEphemeralTimerModified":{"chat_id":3,"timer":{"Enabled":{"duration":60}}}})"},
      {event::SecurejoinInviterProgress{1, 2, Chattype::OutBroadcast, 1000},
       R"({"SecurejoinInviterProgress":{"chat_id":2,"chat_type":"OutBroadcast","contact_id":1,"progress":1000}})"},
      {event::ConfigSynced{Config::SysVersion}, R"({"ConfigSynced":{"key":"SysVersion"}})"},
      {event::WebxdcRealtimeData{9, {0, 255}},
       R"({"WebxdcRealtimeData":{"data":[0,255],"msg_id":9}})"},
      {event::IncomingReaction{1, 2, 3, Reaction{"+1"}},
       R"({"IncomingReaction":{"chat_id":1,"contact_id":2,"msg_id":3,"reaction":{"reaction":"+1"}}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(debug_event_json(c.ev), c.json);
}

TEST(Connectivity, DotsAndCopies) {
  using K = DetailedConnectivity::Kind;
  // Red covers errors and states before any connection attempt, yellow is connecting, and green
  // covers everything from login on, idle included.
  struct Case {
    DetailedConnectivity state;
    std::string_view dot;
  } cases[] = {{DetailedConnectivity::make_error(""), "<span class=\"red dot\"></span>"},
               {{K::Uninitialized, ""}, "<span class=\"red dot\"></span>"},
               {{K::NotConfigured, ""}, "<span class=\"red dot\"></span>"},
               {{K::Connecting, ""}, "<span class=\"yellow dot\"></span>"},
               {{K::LoggedIn, ""}, "<span class=\"green dot\"></span>"},
               {{K::Working, ""}, "<span class=\"green dot\"></span>"},
               {{K::InterruptingIdle, ""}, "<span class=\"green dot\"></span>"},
               {{K::Idle, ""}, "<span class=\"green dot\"></span>"}};
  for (const auto& c : cases)
    EXPECT_EQ(connectivity_dot_html(c.state), c.dot);

  ConnectivityStore store;
  store.set(DetailedConnectivity::make_error("login failed"));
  // The value must be independent of the store: the later change to idle may not alter the error
  // text already handed out.
  auto copy = store.get();
  store.set({K::Idle, ""});
  EXPECT_EQ(copy.error, "login failed");
  EXPECT_EQ(store.get(), store.get());
}

}  // namespace
}  // namespace avelin
