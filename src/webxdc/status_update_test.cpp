// Status-update records and their file as exact texts, and storing them with their uids.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>

#include "chat/test_support/chat_fixture.hpp"
#include "webxdc/status_queue.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"

namespace avelin {
namespace {

// Each text is read, then either written again and compared byte for byte, or refused with an
// error that names the cause. The accepted cases show keys put into field order, null optionals
// and unknown keys dropped, an empty info kept apart from an absent one, and key order inside the
// payload left alone.
TEST(StatusUpdateRecord, ReadAndWrittenAsExactTexts) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused, `err` names why
    std::string err;
  };
  const std::vector<Case> cases = {
      {R"({"payload":null})", R"({"payload":null})", ""},
      {R"({"notify":{"*":"hi","ab":"x"},"uid":"u1","summary":"s","document":"d","href":"#h","info":"i","payload":{"b":1,"a":[2]}})",
       R"({"payload":{"b":1,"a":[2]},"info":"i","href":"#h","document":"d","summary":"s","uid":"u1","notify":{"*":"hi","ab":"x"}})",
       ""},
      {R"({"payload":1,"info":null,"mine":true})", R"({"payload":1})", ""},
      {R"({"payload":1,"info":""})", R"({"payload":1,"info":""})", ""},
      {R"([3,"i",null,null,null,"u",null])", R"({"payload":3,"info":"i","uid":"u"})", ""},
      {R"({"payload":"\u202e\n\"q\""})", "{\"payload\":\"\u202e\\n\\\"q\\\"\"}", ""},
      {R"({"info":"x"})", "", "missing field `payload`"},
      {R"({"payload":1,"payload":2})", "", "duplicate field `payload`"},
      {R"({"payload":1,"info":5})", "", "`info`"},
      {R"({"payload":1,"notify":{"*":5}})", "", "`notify`"},
      {R"({"payload":1,"notify":[]})", "", "`notify`"},
      {R"([1,2])", "", "invalid length"},
      {R"("x")", "", "invalid type"},
      {R"({"payload":)", "", "invalid JSON"},
      {R"({"payload":[1E400]})", "", "a number out of range"},
      {R"({"payload":-6e9999})", "", "a number out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto item = StatusUpdateItem::deserialize(c.in);
    // An empty `out` can mark refusal because a written record has at least its braces and
    // payload.
    if (c.out.empty()) {
      ASSERT_FALSE(item);
      // Only a fragment is looked for, so the error may say more, such as the type it found.
      EXPECT_NE(item.error().to_string().find(c.err), std::string::npos) << item.error().to_string();
    } else {
      ASSERT_TRUE(item) << item.error().to_string();
      EXPECT_EQ(item->serialize(), c.out);
    }
  }
}

// The JSON library's fast number reading can be one unit off in the last place; a stored
// record read and written again must keep its numbers.
TEST(StatusUpdateRecord, NumbersSurviveBeingReadAndWrittenAgain) {
  // The values strain a double in different ways: more digits than it can hold, a fraction with no
  // exact binary form, a very small exponent, a value just below the smallest normal double, and
  // an integer too large for 64 bits, which is therefore read as a double too.
  for (const char* n : {"60000000000000000000000000011618504187834777062.5", "0.1", "1e-300",
                        "2.2250738585072011e-308", "123456789012345678901234567890"}) {
    auto first = StatusUpdateItem::deserialize(std::string("{\"payload\":[") + n + "]}");
    ASSERT_TRUE(first) << n;
    auto again = StatusUpdateItem::deserialize(first->serialize());
    ASSERT_TRUE(again);
    // Equal texts show only that the round trip is stable; a misread number could be stable as
    // well, so the first reading is also held against std::from_chars below.
    EXPECT_EQ(again->serialize(), first->serialize()) << n;
    double want = 0;
    std::from_chars(n, n + std::strlen(n), want);
    EXPECT_EQ(first->payload.as_array()[0].as_double(), want) << n;
  }
}

// Stored texts handed out as stored must read exactly as when built anew; texts written
// otherwise than by this program are built anew.
TEST(StatusUpdateRecord, StoredTextsHandedOutAsBuiltAnew) {
  // Pairs a stored text with whether the quick path takes it. False covers both valid records that
  // have to be built anew and texts that are no record, since the quick path answers the same for
  // both.
  struct Case {
    std::string stored;
    bool as_stored;  // written as serialize writes it
  };
  // Only the record's own uid is to go: {"payload":[{"uid":"inner"}],"uid":"outer"} is handed out
  // as {"payload":[{"uid":"inner"}] with the inner uid kept and the closing brace left off. The
  // refused texts include repeated keys at several distances, numbers in other spellings, and
  // broken UTF-8 both in short strings and in the middle of long ones.
  const std::vector<Case> cases = {
      {R"({"payload":null})", true},
      {R"({"payload":{"b":1,"a":[2,-3,true,false,null,"x"]},"info":"i","href":"#h","document":"d","summary":"s","uid":"u1","notify":{"*":"hi","ab":"x"}})", true},
      {R"({"payload":1,"uid":"only"})", true},
      {R"({"payload":[{"uid":"inner"}],"uid":"outer"})", true},
      {"{\"payload\":\"\u202e\\n\\\"q\\\"\\\\ \xc3\xa9/\x7f\",\"uid\":\"\\t\"}", true},
      {R"({"payload":[0,-1,123456789012345678,-12345678901234567]})", true},
      {"{\"payload\":\"\xf0\x9f\x98\x80\xe2\x82\xac\xed\x9f\xbf\xf4\x8f\xbf\xbf\"}", true},
      {R"({"payload":{"k":{"k":{"k":1}}},"summary":"","uid":"","notify":{}})", true},
      {R"({"payload":{"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k0":0}})", true},
      // Long texts, walked eight bytes a step: what ends a plain run at each place of a step.
      {"{\"payload\":\"abcdefghijklmnopq\\nrstuvwxyz0123456789\\\"ABCDEFGHIJ\\\\\",\"uid\":\"0123456789abcdef\"}", true},
      {"{\"payload\":\"abcdefghij\xc3\xa9klmnopqrstuvwxyz\xe2\x82\xac" "0123456789abcdef\"}", true},
      // Built anew: written otherwise, or as serialize writes it but beyond what is taken as
      // stored (doubles, long integers, \u00XX escapes, deep nesting).
      {R"({"payload":[1E-1,1.5E0,-2.5E-300,-0E0]})", false},
      {R"({"payload":[1234567890123456789,-9223372036854775808]})", false},
      {std::string(R"({"payload":)") + std::string(31, '[') + std::string(31, ']') + "}", false},
      {R"({ "payload":1})", false},
      {R"({"payload":1,"uid":"u" })", false},
      {R"({"uid":"u","payload":1})", false},
      {R"({"payload":1,"info":null})", false},
      {R"({"payload":1,"mine":2,"uid":"u"})", false},
      {R"({"payload":"a\/b"})", false},
      {R"({"payload":"\u00e9"})", false},
      {R"({"payload":"\u001F"})", false},
      {R"({"payload":"\u001f"})", false},
      {R"({"payload":{"a":1,"a":2}})", false},
      {R"({"payload":{"a":1,"b":2,"c":3,"a":4}})", false},
      {R"({"payload":{"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k3":0}})", false},
      {R"({"payload":1,"notify":{"x":"1","x":"2"}})", false},
      {R"({"payload":[1.0,1e2,-0,0.10]})", false},
      {R"({"payload":123456789012345678901234567890})", false},
      {R"([3,"i",null,null,null,"u",null])", false},
      // Not records at all: nothing handed out.
      {R"({"payload":1,"payload":2})", false},
      {R"({"info":"x"})", false},
      {R"({"payload":1,"info":5})", false},
      {R"({"payload":1,"notify":{"*":5}})", false},
      {R"({"payload":1,"notify":[]})", false},
      {R"({"payload":[1E400]})", false},
      {R"({"payload":)", false},
      {R"({"payload":1}x)", false},
      {"{\"payload\":\"\xff\"}", false},
      {"{\"payload\":\"\xc0\xaf\"}", false},
      {"{\"payload\":\"\xed\xa0\x80\"}", false},
      {"{\"payload\":\"\xf4\x90\x80\x80\"}", false},
      {"{\"payload\":\"\xe2\x82\"}", false},
      {"{\"payload\":\"\x01\"}", false},
      {"{\"payload\":\"abcdefghijklm\x01nopqrstuvwxyz\"}", false},
      {"{\"payload\":\"abcdefghij\xc3\xa9klmnopqrs\xc3tuvwxyz0123456789\"}", false},
      {"{\"payload\":\"abcdefghijklmnopqrstuvwxyz\\/0123456789\"}", false},
      {"{\"payload\":\"abcdefghijklmnopqrstuvwxyz0123456789", false},
      {R"({"payload":01})", false},
      {R"({"payload":tru})", false},
      {R"({"payload":"x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // The leading "<" stands for output already written: it must survive when a record is
    // appended, and must be all that is left when one is refused.
    std::string fast = "<";
    const bool taken = append_stored_open_without_uid(fast, c.stored);
    EXPECT_EQ(taken, c.as_stored);
    // Parsed for refused texts too, but the result is looked at only when the text was taken.
    auto item = StatusUpdateItem::deserialize(c.stored);
    if (taken) {
      ASSERT_TRUE(item) << item.error().to_string();
      // Clearing the uid and writing the item open gives the slow path's answer, which the quick
      // path must match byte for byte. For {"payload":1,"uid":"only"} both give <{"payload":1
      // without a brace.
      item->uid.reset();
      std::string anew = "<";
      item->serialize_open(anew);
      EXPECT_EQ(fast, anew);
    } else {
      EXPECT_EQ(fast, "<");
    }
  }
}

// A good file yields its records in order and ignores unknown keys beside "updates".
TEST(StatusUpdateRecord, TheFileNeedsUpdatesAndEveryRecordGood) {
  auto ok = parse_status_updates(R"({"updates":[{"payload":1},{"payload":2,"uid":"a"}],"x":1})");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].uid, "a");
  // In turn: "updates" missing, "updates" null, a good record followed by one without payload,
  // "updates" given twice, and a uid given twice within a record.
  for (const char* bad : {R"({"x":[]})", R"({"updates":null})",
                          R"({"updates":[{"payload":1},{"info":"no payload"}]})",
                          R"({"updates":[],"updates":[]})",
                          R"({"updates":[{"payload":1,"uid":"a","uid":"b"}]})"})
    EXPECT_FALSE(parse_status_updates(bad)) << bad;
  // A repeated key inside a payload is the app's business.
  EXPECT_TRUE(parse_status_updates(R"({"updates":[{"payload":{"a":1,"a":2}}]})"));
}

// Two app messages in one chat made from the same archive, so the tests can tell what is kept per
// app message from what is shared by the account.
struct Records : ::testing::Test {
  testing::ChatFixture f;
  Message app_a, app_b;
  void SetUp() override {
    auto p = f.t.dir.path() / "a.xdc";
    testing::write_zip_python(p, testing::app_entries());
    app_a = testing::add_app_message(f.ctx(), f.promoted, p);
    app_b = testing::add_app_message(f.ctx(), f.promoted, p);
  }
  // Goes from JSON text to stored record. An empty result stands for a repeated uid; a failed
  // insert gives the same value but also marks the test as failed.
  std::optional<StatusUpdateSerial> insert(const Message& m, std::string json, int64_t ts = 100) {
    auto item = StatusUpdateItem::deserialize(json);
    EXPECT_TRUE(item);
    auto r = insert_status_update_record(f.ctx(), m.id, *item, ts);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : std::nullopt;
  }
};

TEST_F(Records, SerialsAndUidsAreAccountWide) {
  // The first three serials run on across both apps: 1 for A, 2 for B, 3 for A.
  EXPECT_EQ(insert(app_a, R"({"payload":1})"), StatusUpdateSerial{1});
  EXPECT_EQ(insert(app_b, R"({"payload":2})"), StatusUpdateSerial{2});
  EXPECT_EQ(insert(app_a, R"({"payload":3,"uid":"same"})"), StatusUpdateSerial{3});
  // Empties the event queue, so the check below sees only what the next insert emits.
  f.t.take_events();
  // The uid of app A blocks it for app B too; the time of the attempt is still written.
  EXPECT_EQ(insert(app_b, R"({"payload":4,"uid":"same"})", 777), std::nullopt);
  EXPECT_TRUE(testing::has_event_ending(f.t.take_events(),
                                        "Ignoring duplicate status update with uid=same"));
  // 777 differs from the helper's default of 100, so it can only come from the refused insert.
  EXPECT_EQ(*f.ctx().sql.query_value<int64_t>("SELECT timestamp_rcvd FROM msgs WHERE id=?", {app_b.id}), 777);
  // No uid never collides; serials only grow.
  auto four = insert(app_b, R"({"payload":1})");
  auto five = insert(app_b, R"({"payload":1})");
  ASSERT_TRUE(four && five);
  // Compared by order, not by exact value, which leaves open whether the refused insert used up a
  // number.
  EXPECT_GT(*four, StatusUpdateSerial{3});
  EXPECT_GT(*five, *four);
  // Three records, then these two; the refused one left no row.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs_status_updates"), 5);
}

TEST_F(Records, RangesAreFramedWithLineFeedSeparators) {
  // The inserts take serials 1 to 4: app A holds 1, 3 and 4, app B holds 2.
  insert(app_a, R"({"payload":1,"uid":"x"})");
  insert(app_b, R"({"payload":"other"})");
  insert(app_a, R"({"payload":{"k":"v"},"info":"i"})");
  insert(app_a, R"({"payload":3})");
  // The widest range must still leave out app B's record at serial 2. Records are joined by a
  // comma and a line feed, and the uid of the first is kept in the text.
  auto all = render_status_update_range(f.ctx(), app_a.id, 1, kMaxStatusUpdateSerial, std::nullopt);
  ASSERT_TRUE(all && *all);
  EXPECT_EQ((*all)->json,
            "{\"updates\":[{\"payload\":1,\"uid\":\"x\"},\n{\"payload\":{\"k\":\"v\"},\"info\":\"i\"},\n"
            "{\"payload\":3}]}");
  // Follows from the end of the requested range, not from the last record found, which is 4 here.
  // The largest serial is 4294967294, so one more still fits 32 bits.
  EXPECT_EQ((*all)->next_serial, kMaxStatusUpdateSerial + 1);
  // Both ends count: serial 2 belongs to app B and is passed over, serial 3 is app A's second
  // record, and next_serial is 3 + 1 = 4.
  auto part = render_status_update_range(f.ctx(), app_a.id, 2, 3, std::nullopt);
  ASSERT_TRUE(part && *part);
  EXPECT_EQ((*part)->json, "{\"updates\":[{\"payload\":{\"k\":\"v\"},\"info\":\"i\"}]}");
  EXPECT_EQ((*part)->next_serial, 4u);
  // App A has nothing from 5 to 9: the call succeeds with an empty optional, not with an empty
  // list of updates.
  auto none = render_status_update_range(f.ctx(), app_a.id, 5, 9, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace avelin
