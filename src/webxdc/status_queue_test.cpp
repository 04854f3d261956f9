// The queue of own status updates: chunking, the resend rule, and rows that change while a
// pass sends them. The sending pipeline is replaced by a recorder.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <mutex>

#include "async/task.hpp"
#include "chat/test_support/chat_fixture.hpp"
#include "message/message.hpp"
#include "smtp/smtp.hpp"
#include "sql/pool/connection.hpp"
#include "tools/time_tools.hpp"
#include "webxdc/status_queue.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"

namespace avelin {
namespace {

// One message as the sending step handed it over, copied out because the Message itself belongs to
// the caller.
struct Sent {
  ChatId chat;
  std::string json;
  bool hidden;
  std::optional<std::string> quote_mid;
};
// The recorder's state is global because StatusUpdateSendFn is a plain function pointer, which can
// carry no captures. SetUp resets all three, so that no test sees what another left behind.
std::vector<Sent> g_sent;
std::function<void()> g_during_send;  // runs inside the first send only
bool g_fail = false;

// Fails before it records anything, so a failed message leaves no entry in g_sent. On success no
// message is stored: the id it returns is made up.
async::Task<MsgId> recording_send(Context&, ChatId chat, Message& m) {
  if (g_fail) co_return fail("no network");
  EXPECT_EQ(m.param.get_cmd(), SystemMessage::WebxdcStatusUpdate);
  EXPECT_EQ(m.text, "Webxdc Status Update");
  EXPECT_FALSE(m.param.exists(Param::GuaranteeE2ee));
  g_sent.push_back({chat, m.param.get(Param::Arg).value_or(""), m.hidden, m.in_reply_to});
  // The hook is taken out before it runs, so later messages of the same pass go through
  // undisturbed. It runs after the message is recorded and before the send returns, which is when
  // a row can change under a pass.
  if (auto f = std::exchange(g_during_send, nullptr)) f();
  co_return MsgId{1000};
}

// Each test gets a new fixture, so `recent` starts empty for a test but lasts over all its passes.
struct Queue : ::testing::Test {
  testing::ChatFixture f;
  Message app;
  RecentStatusUpdates recent;
  void SetUp() override {
    g_sent.clear();
    g_during_send = nullptr;
    g_fail = false;
    auto p = f.t.dir.path() / "a.xdc";
    testing::write_zip_python(p, testing::app_entries());
    app = testing::add_app_message(f.ctx(), f.promoted, p);
  }
  // Stores a record whose serialized text is exactly `bytes` long: {"payload":""} takes 14, so 100
  // bytes mean 86 letters. Less than 14 would wrap the unsigned length. The record has no uid, so
  // later messages never repeat it and the sizes expected below stay simple.
  StatusUpdateSerial store(const Message& m, size_t bytes) {
    StatusUpdateItem item;
    item.payload = std::string(bytes - std::string_view(R"({"payload":""})").size(), 'p');
    auto r = insert_status_update_record(f.ctx(), m.id, item, 1);
    EXPECT_TRUE(r && *r);
    return **r;
  }
  void queue(const Message& m, StatusUpdateSerial s) {
    ASSERT_TRUE(queue_own_status_update(f.ctx(), m.id, s));
  }
  void pass() {
    auto r = testing::run_task(send_queued_status_updates(f.ctx(), &recording_send, recent));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // The length of the joined records in each message, without the 14 bytes of the object around
  // them.
  std::vector<size_t> sizes() {
    std::vector<size_t> out;
    for (const auto& s : g_sent) out.push_back(s.json.size() - std::string_view("{\"updates\":[]}").size());
    return out;
  }
  int64_t rows() { return f.count("SELECT COUNT(*) FROM smtp_status_updates"); }
  // The app's queued range, or -1 twice when the query fails, which matches no range expected
  // here.
  std::pair<int64_t, int64_t> row(const Message& m) {
    auto r = f.ctx().sql.query_row("SELECT first_serial, last_serial FROM smtp_status_updates WHERE msg_id=?",
                                   {m.id}, [](const Row& r) -> Result<std::pair<int64_t, int64_t>> {
                                     AV_TRY(int64_t a, r.get<int64_t>(0));
                                     AV_TRY(int64_t b, r.get<int64_t>(1));
                                     return std::pair{a, b};
                                   });
    EXPECT_TRUE(r);
    return r.value_or(std::pair{-1, -1});
  }
};

TEST_F(Queue, ChunksOfAtMostTheChunkSize) {
  // Three records share one row, as each call only extends its end. Two of them and the two-byte
  // separator make 80002 bytes; a third would make 120004, above the chunk size of 102400.
  for (int i = 0; i < 3; ++i) queue(app, store(app, 40000));
  EXPECT_EQ(row(app), (std::pair<int64_t, int64_t>{1, 3}));
  pass();
  EXPECT_EQ(sizes(), (std::vector<size_t>{80002, 40000}));
  EXPECT_EQ(rows(), 0);
  ASSERT_EQ(g_sent.size(), 2u);
  EXPECT_EQ(g_sent[0].chat, f.promoted);
  EXPECT_TRUE(g_sent[0].hidden);
  EXPECT_EQ(g_sent[0].quote_mid, app.rfc724_mid);

  g_sent.clear();
  // Larger than a whole chunk, yet it leaves: the first record of a message goes whatever its
  // size, or the range would never get done.
  queue(app, store(app, 200000));
  pass();
  EXPECT_EQ(sizes(), (std::vector<size_t>{200000}));
}

TEST_F(Queue, ManyFastUpdatesLeaveAsAFewMessages) {
  for (int i = 0; i < 200; ++i) queue(app, store(app, 2000));
  pass();
  // 51 records take 51 * 2000 + 50 * 2 = 102100 bytes and a 52nd would pass 102400, so the
  // messages hold 51, 51, 51 and 47.
  EXPECT_EQ(g_sent.size(), 4u);  // 51 records of 2000 bytes (and separators) per chunk
  size_t records = 0;
  // Records are joined by a comma and a line break, so a message holds one more record than it has
  // breaks.
  for (const auto& s : g_sent) records += std::count(s.json.begin(), s.json.end(), '\n') + 1;
  EXPECT_EQ(records, 200u);
}

// Quick updates leave in several messages, which the server may hand over in another
// order: each repeats the app's records sent within the last minute, so the first to arrive
// carries all before it. Not repeated: records without uid, which receivers cannot tell
// from new ones, records sent longer ago, and what the chunk size leaves no room for.
TEST_F(Queue, AMessageRepeatsTheRecordsSentWithinTheLastMinute) {
  // With the clock held still, the first four passes fall into the same second and the minute
  // cannot run out between them.
  test_clock::Scope clock{1'800'000'000};
  auto own = [&](const std::string& uid, size_t bytes = 0) {
    StatusUpdateItem item;
    item.payload = std::string(bytes, 'p');
    item.uid = uid;
    auto r = insert_status_update_record(f.ctx(), app.id, item, 1);
    ASSERT_TRUE(r && *r);
    queue(app, **r);
  };
  // Reads a message back with the parser receivers use; "-" stands for a record without uid.
  auto uids = [](const Sent& s) {
    std::vector<std::string> out;
    auto items = parse_status_updates(s.json);
    EXPECT_TRUE(items) << s.json;
    if (items)
      for (const auto& i : *items) out.push_back(i.uid.value_or("-"));
    return out;
  };
  using Uids = std::vector<std::string>;
  own("a");
  own("b");
  pass();
  own("c");
  pass();
  queue(app, store(app, 100));
  pass();
  own("d");
  pass();
  ASSERT_EQ(g_sent.size(), 4u);
  EXPECT_EQ(uids(g_sent[0]), (Uids{"a", "b"}));
  EXPECT_EQ(uids(g_sent[1]), (Uids{"a", "b", "c"}));
  // The record without uid goes out here as the message's own. The next message leaves it out,
  // though it was sent within the minute.
  EXPECT_EQ(uids(g_sent[2]), (Uids{"a", "b", "c", "-"}));
  EXPECT_EQ(uids(g_sent[3]), (Uids{"a", "b", "c", "d"}));

  g_sent.clear();
  // One second more than kRepeatSeconds, so "a" to "d" are no longer repeated.
  test_clock::advance(std::chrono::seconds(61));
  own("e", 40000);
  pass();
  own("f", 40000);
  pass();
  own("g", 40000);
  pass();
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(uids(g_sent[0]), (Uids{"e"}));
  EXPECT_EQ(uids(g_sent[1]), (Uids{"e", "f"}));
  // A record here takes about 40024 bytes, so two fit and three do not. Of the two sent before,
  // the newer is repeated and "e" gives way.
  EXPECT_EQ(uids(g_sent[2]), (Uids{"f", "g"}));  // a third would pass the chunk size
}

TEST_F(Queue, ResendQueuesEveryRecordAndLowersAQueuedStart) {
  auto none = f.ctx().sql.call_write([&](Connection& c) { return webxdc_status_updates_send_query(c, app.id); });
  ASSERT_TRUE(none);
  EXPECT_EQ(rows(), 0);  // no records, nothing queued
  auto s1 = store(app, 100);
  store(app, 100);
  auto s3 = store(app, 100);
  auto resend = [&] {
    ASSERT_TRUE(f.ctx().sql.call_write([&](Connection& c) { return webxdc_status_updates_send_query(c, app.id); }));
  };
  resend();
  EXPECT_EQ(row(app), (std::pair<int64_t, int64_t>{id_value(s1), id_value(s3)}));
  resend();  // a row there: its start falls by one at least
  // The first serial is 1, so the start falls to 0. No record has that serial, and the pass below
  // still sends exactly three.
  EXPECT_EQ(row(app), (std::pair<int64_t, int64_t>{0, id_value(s3)}));
  pass();
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(std::count(g_sent[0].json.begin(), g_sent[0].json.end(), '\n'), 2);
  EXPECT_EQ(rows(), 0);
}

TEST_F(Queue, ARowChangedDuringThePassIsNeitherLostNorResentWhole) {
  struct Case {
    std::string what;
    std::function<void(Queue&)> during;
    std::vector<size_t> want;
  };
  // `want` holds the record bytes of each message. An update queued during the send leaves alone
  // in a second message, without the first record again; a resend makes the first record go out
  // twice.
  const std::vector<Case> cases = {
      {"nothing", nullptr, {1000}},
      {"a new own update",
       [](Queue& q) { q.queue(q.app, q.store(q.app, 3000)); }, {1000, 3000}},
      {"a resend",
       [](Queue& q) {
         ASSERT_TRUE(q.f.ctx().sql.call_write(
             [&](Connection& c) { return webxdc_status_updates_send_query(c, q.app.id); }));
       },
       {1000, 1000}},  // read again from the lowered start
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A resend queues every record the app has, so records left from an earlier case would show up
    // in its sizes.
    ASSERT_TRUE(f.ctx().sql.execute("DELETE FROM msgs_status_updates"));
    g_sent.clear();
    queue(app, store(app, 1000));
    if (c.during) g_during_send = [this, &c] { c.during(*this); };
    pass();
    ASSERT_EQ(g_sent.size(), c.want.size());
    EXPECT_EQ(sizes(), c.want);
    EXPECT_EQ(rows(), 0);
  }
}

TEST_F(Queue, AFailingRangeIsSetAsideAndAGoneAppIsDropped) {
  auto p = f.t.dir.path() / "b.xdc";
  testing::write_zip_python(p, testing::app_entries());
  Message gone = testing::add_app_message(f.ctx(), f.promoted, p);
  queue(gone, store(gone, 100));
  // Moves the app message to the trash while its queue row stays, which is the state the pass has
  // to clear up.
  ASSERT_TRUE(f.ctx().sql.execute("UPDATE msgs SET chat_id=3 WHERE id=?", {gone.id}));
  queue(app, store(app, 100));
  g_fail = true;
  pass();  // the failing range does not end the pass, nor loop in it
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(rows(), 1);  // the trashed app's row is gone, the failing one stays
  // The logged warning ends with the error the recorder returned.
  EXPECT_TRUE(testing::has_event_ending(f.t.take_events(), "setting them aside: no network."));
  g_fail = false;
  // Setting aside lasts for one call, so a new pass tries the range again.
  pass();
  EXPECT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(rows(), 0);
}

TEST_F(Queue, TheAppMessageCarriesOneChunkAndQueuesTheRest) {
  for (int i = 0; i < 5; ++i) store(app, 40000);
  auto first = render_app_message_updates(f.ctx(), app.id);
  ASSERT_TRUE(first && *first);
  // Records 1 and 2 with their separator, plus the 14 bytes of the object around them.
  EXPECT_EQ((*first)->size(), 80002u + 14);
  // The queued range starts right after the last record the app message carries, so none is lost
  // or sent twice.
  EXPECT_EQ(row(app), (std::pair<int64_t, int64_t>{3, 5}));
  pass();
  EXPECT_EQ(sizes(), (std::vector<size_t>{80002, 40000}));
  // Few records: all in the app message, nothing queued.
  Message small = testing::add_app_message(f.ctx(), f.promoted, f.t.dir.path() / "a.xdc");
  store(small, 20);
  auto all = render_app_message_updates(f.ctx(), small.id);
  ASSERT_TRUE(all && *all);
  // The pass above emptied the queue, so a row here could only come from the small app.
  EXPECT_EQ(rows(), 0);
  // An app without records gives an empty optional, not an error.
  auto nothing = render_app_message_updates(f.ctx(), MsgId{999});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
}

TEST_F(Queue, ARefusingRateLimiterLeavesTheRows) {
  queue(app, store(app, 100));
  {
    // The lock is held only while the limiter is used up; the block ends before the SMTP loop
    // runs.
    std::unique_lock lock(f.ctx().rate_limiter_lock());
    while (f.ctx().rate_limiter().is_send_allowed()) f.ctx().rate_limiter().note_sent();
  }
  Smtp smtp;
  auto r = testing::run_task(send_smtp_messages(f.ctx(), smtp));
  // Being refused by the limiter is no error: the loop returns normally and the ranges wait for a
  // later run.
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(rows(), 1);
  // The recorder is not handed in here, so the database is searched for the message instead of
  // g_sent.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE txt='Webxdc Status Update'"), 0);
}

}  // namespace
}  // namespace avelin
