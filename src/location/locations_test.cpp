/*
 * Runs the location store, the stream document and the streaming loop against a real test database
 * with a clock that moves only when a test sets it. Tests write stream times and points straight
 * into the tables, placed relative to that clock, then call the code and look at the returned
 * values, the rows left behind or the logged events. Because the clock stands still, the expected
 * waits are exact numbers of seconds. The loop test alone starts a runtime and waits for real
 * progress on it.
 */
#include "location/locations.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

constexpr int64_t kLocationsNow = 1'700'000'000;

// Gives each test its own database with Bob as contact 10, his chat 10 and a second chat 11.
// Contact id 1 in the inserted points stands for the user.
struct Locations : ::testing::Test {
  testing::TestContext t;
  // Refers into the context, so `t` has to be declared before it.
  Sql& sql = t->sql;
  test_clock::Scope clock{kLocationsNow};
  Locations() {
    EXPECT_TRUE(sql.execute("INSERT INTO contacts (id, name, addr) VALUES (10, 'Bob', 'bob@x.org')"));
    EXPECT_TRUE(sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 100, 'Bob'), (11, 100, 'Other')"));
    EXPECT_TRUE(sql.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (10, 10)"));
  }
  // The default position is a plausible one, so a point is refused only if a test gives it a bad
  // coordinate.
  static Location at(int64_t ts, double lat = 52.5, double lon = 13.4) {
    Location l;
    l.latitude = lat;
    l.longitude = lon;
    l.timestamp = ts;
    return l;
  }
  // Counts points of all chats and contacts, independent ones included.
  size_t points() { return *sql.count("SELECT COUNT(*) FROM locations"); }
};

TEST_F(Locations, SaveSkipsKnownStreamPoints) {
  // Chat id 3 is a special one; the count below shows that the refusal came before anything was
  // stored.
  EXPECT_EQ(save_locations(*t, ChatId{3}, ContactId{10}, {at(5)}, false).error().to_string(),
            "Invalid chat id");
  EXPECT_EQ(points(), 0u);
  EXPECT_FALSE(*save_locations(*t, ChatId{10}, ContactId{10}, {}, false));

  // The points at 100, 200 and 0 are stored. The second one at 200 is skipped although its
  // position differs, because its time was stored earlier in the same call.
  auto first = save_locations(*t, ChatId{10}, ContactId{10},
                              {at(100), at(200, 1, 1), at(200, 2, 2), at(0)}, false);
  ASSERT_TRUE(first) << first.error().to_string();
  // The first of two newest points is reported; the second has a known timestamp.
  auto id200 = sql.query_value<uint32_t>("SELECT id FROM locations WHERE timestamp=200");
  EXPECT_EQ(*first, **id200);
  EXPECT_EQ(points(), 3u);
  EXPECT_FALSE(
      *save_locations(*t, ChatId{10}, ContactId{10}, {at(100), at(200)}, false));  // all known
  EXPECT_FALSE(
      *save_locations(*t, ChatId{10}, ContactId{10}, {at(-5)}, false));  // stored, never newest
  EXPECT_EQ(points(), 4u);
  // A stream point at time 100 is already there, and the same call with `independent` false stored
  // nothing above.
  auto indep =
      save_locations(*t, ChatId{10}, ContactId{10}, {at(100)}, true);  // independent: stored again
  EXPECT_TRUE(indep && *indep);
  EXPECT_EQ(points(), 5u);
  // Points off the globe are never stored.
  EXPECT_FALSE(*save_locations(*t, ChatId{10}, ContactId{10},
                               {at(300, 91, 1), at(301, 1, std::nan(""))}, false));
  EXPECT_EQ(points(), 5u);
}

TEST_F(Locations, GetLocationsFiltersAndMarkers) {
  // Point 4 sits exactly on the limit that a `to` of 0 gives, which belongs to the range. Point 3
  // is independent and lies before the range asked for below.
  ASSERT_TRUE(sql.execute(
      "INSERT INTO locations (id, latitude, longitude, accuracy, timestamp, chat_id, from_id, independent) "
      "VALUES (1, 1, 1, 0, 100, 10, 10, 0), (2, 2, 2, 0, 200, 10, 1, 0), (3, 3, 3, 0, 50, 11, 10, 1), "
      "(4, NULL, NULL, NULL, ?, 10, 10, 0)",
      {kLocationsNow + 10}));
  const char* emoji = "\xF0\x9F\x8F\xA0";  // one scalar value
  // Of these texts only the emoji makes a marker: "ab" has two characters, the space is blank and
  // the last text is empty. Messages 20 and 21 refer to the same point.
  ASSERT_TRUE(sql.execute(
      "INSERT INTO msgs (id, rfc724_mid, chat_id, location_id, txt) VALUES "
      "(20, 'a', 11, 3, ?), (21, 'b', 11, 3, 'ab'), (22, 'c', 10, 2, ' '), (23, 'd', 10, 1, '')",
      {emoji}));
  auto all = get_locations(*t, std::nullopt, std::nullopt, 100, 0);
  ASSERT_TRUE(all) << all.error().to_string();
  // Newest first; the independent point outside the range twice (once per message), larger id first.
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (const auto& l : *all) order.emplace_back(l.location_id, l.msg_id);
  // Times run now + 10, 200, 100, 50. The two rows of point 3 tie on time and point id, so the
  // larger message id comes first. Point 4 has no message and shows 0.
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 0}, {2, 22}, {1, 23}, {3, 21}, {3, 20}}));
  EXPECT_EQ((*all)[0].latitude, 0);  // NULL reads as 0 instead of failing
  EXPECT_EQ((*all)[4].marker, emoji);
  for (size_t i = 0; i < 4; ++i) EXPECT_FALSE((*all)[i].marker) << i;

  // Point 2 is the user's own and point 3 belongs to chat 11, so the two filters remove them even
  // though point 3 ignores the time range.
  auto bob_in_10 = get_locations(*t, ChatId{10}, ContactId{10}, 0, kLocationsNow);
  ASSERT_TRUE(bob_in_10);
  ASSERT_EQ(bob_in_10->size(), 1u);  // point 4 lies after `to`
  EXPECT_EQ((*bob_in_10)[0].location_id, 1u);
}

TEST_F(Locations, StreamDocument) {
  // The address is looked up before the stream, so the error appears even though this chat has no
  // stream.
  EXPECT_EQ(get_kml(*t, ChatId{10}).error().to_string(), "No self addr configured");
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me&co@x.org"));
  EXPECT_FALSE(*get_kml(*t, ChatId{10}));  // no stream
  ASSERT_TRUE(sql.execute("UPDATE chats SET locations_send_begin=?, locations_send_until=?, "
                          "locations_last_sent=? WHERE id=10",
                          {kLocationsNow - 1000, kLocationsNow, kLocationsNow - 100}));
  // until == now: no longer streaming, but a document is still made (here: no own point yet).
  EXPECT_FALSE(*is_sending_locations_to_chat(*t, ChatId{10}));
  EXPECT_FALSE(*get_kml(*t, ChatId{10}));
  // Point 1 is older than the stream and point 2 older than the last send. Points 3 and 4 share
  // one time, and point 5 is Bob's, so a single placemark should remain.
  ASSERT_TRUE(sql.execute(
      "INSERT INTO locations (id, latitude, longitude, accuracy, timestamp, from_id, independent) VALUES "
      "(1, 1, 1, 0, ?, 1, 0), (2, 2, 2, 3, ?, 1, 0), (3, 3, 3, 0, ?, 1, 0), (4, 4, 4, 0, ?, 1, 0), "
      "(5, 5, 5, 0, ?, 10, 0)",
      {kLocationsNow - 2000, kLocationsNow - 500, kLocationsNow - 50, kLocationsNow - 50, kLocationsNow}));
  auto kml = get_kml(*t, ChatId{10});
  ASSERT_TRUE(kml && *kml) << (kml ? "none" : kml.error().to_string());
  // Only points since the last send, one per timestamp; the address escaped.
  EXPECT_NE((*kml)->text.find("<Document addr=\"me&amp;co@x.org\">"), std::string::npos);
  EXPECT_EQ((*kml)->text.find("<coordinates accuracy=\"3\">2,2</coordinates>"), std::string::npos);
  // Both ids are right, because grouping by time may keep either of the two rows.
  EXPECT_TRUE((*kml)->last_added_location_id == 3u || (*kml)->last_added_location_id == 4u);
  auto parsed = Kml::parse({reinterpret_cast<const uint8_t*>((*kml)->text.data()), (*kml)->text.size()});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->locations.size(), 1u);
  EXPECT_EQ(parsed->addr, "me&co@x.org");
  // All sent: the newest point still goes out.
  ASSERT_TRUE(sql.execute("UPDATE chats SET locations_last_sent=? WHERE id=10", {kLocationsNow}));
  // No own point is as late as the last send now, so the document comes from the query's fallback
  // to the newest own time, now - 50.
  kml = get_kml(*t, ChatId{10});
  ASSERT_TRUE(kml && *kml);
  EXPECT_EQ((*kml)->text.find("2,2"), std::string::npos);
}

TEST_F(Locations, StreamPass) {
  // The pass sends real messages: they need a configured address.
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  // No chat has an end time yet, so the pass succeeds and asks for no further one.
  EXPECT_FALSE(*testing::run_task(maybe_send_locations(*t)));
  // Chat 10 runs for 3 more days with a pending point; chat 11 was switched off.
  ASSERT_TRUE(sql.execute("UPDATE chats SET locations_send_begin=?, locations_send_until=?, "
                          "locations_last_sent=? WHERE id=10",
                          {kLocationsNow - 1000, kLocationsNow + 3 * 86400, kLocationsNow - 60}));
  // The end lies in the future but the begin is 0, which must count as switched off and lead to
  // closing the stream.
  ASSERT_TRUE(sql.execute("UPDATE chats SET locations_send_begin=0, locations_send_until=? WHERE id=11",
                          {kLocationsNow + 100}));
  // Only the first point is pending for the user's stream; the second is Bob's and the third is
  // independent.
  ASSERT_TRUE(sql.execute("INSERT INTO locations (timestamp, from_id, independent, latitude, longitude) "
                          "VALUES (?, 1, 0, 1, 1), (?, 10, 0, 1, 1), (?, 1, 1, 1, 1)",
                          {kLocationsNow - 10, kLocationsNow - 5, kLocationsNow - 5}));
  // last sent + 60 == now: not yet, wake in 1 s.
  EXPECT_EQ(*testing::run_task(maybe_send_locations(*t)), 1u);
  EXPECT_EQ(*sql.count("SELECT COUNT(*) FROM chats WHERE id=11 AND locations_send_until=0"), 1u);
  auto info = sql.query_value<std::string>("SELECT txt FROM msgs WHERE chat_id=11");
  EXPECT_EQ(**info, "Location streaming disabled.");

  // One second later the last send is 61 seconds ago, which is the first moment a new one is
  // allowed.
  test_clock::set(kLocationsNow + 1);
  auto next = testing::run_task(maybe_send_locations(*t));
  ASSERT_TRUE(next) << next.error().to_string();
  // 3 * 86400 - 1 = 259199. Sending doesn't ask for a pass of its own, so the stream's end is the
  // next event.
  EXPECT_EQ(*next, 3u * 86400 - 1);  // the stream's end, not 60 s
  auto sent = sql.query_value<std::string>("SELECT param FROM msgs WHERE chat_id=10 AND hidden=1");
  ASSERT_TRUE(sent && *sent);
  EXPECT_NE((*sent)->find("S=9"), std::string::npos);
}

TEST_F(Locations, LoopWaitsAndStopsOnCancel) {
  async::Runtime rt;
  rt.start();
  async::InterruptChannel ch;
  // The loop gets a copy of `ch`, but copies share one channel: the waiter count and the send
  // below act on the loop's side.
  auto task = async::spawn(rt.executor(), location_loop(*t, ch));
  // Once the loop is waiting on the channel, its first pass is over and the log line about the
  // wait has been written.
  async::testing::eventually([&] { return ch.receive_waiters() == 1; });
  auto ev = t.take_events();
  // The fixture has no stream, so the loop falls back to its wait of 86400 seconds.
  EXPECT_TRUE(testing::has_event_ending(ev, "Location loop is waiting for 24h 0m 0s or interrupt"));
  ch.send();
  async::testing::eventually([&] {
    return testing::has_event_ending(t.take_events(), "Location loop received interrupt.");
  });
  task.abort();
  // A cancelled task has no normal result, so waiting for it must come out false.
  EXPECT_FALSE(task.wait());
}

}  // namespace
}  // namespace avelin
