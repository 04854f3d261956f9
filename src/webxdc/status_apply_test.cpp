// Applying updates: the info message that a next info text replaces or not, the time guards
// of the document name and summary, and who gets notified, as one table.
#include <gtest/gtest.h>

#include "chat/chat_info.hpp"
#include "chat/test_support/chat_fixture.hpp"
#include "tools/time_tools.hpp"
#include "webxdc/status_apply.hpp"
#include "webxdc/status_update.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin {
namespace {

// One update to apply, or with 'm' a row that only takes the place of the newest visible message.
// ts is an offset from the case's base time.
struct Step {
  char who;  // 's' self, 'a' alice, 'b' bob, 'm' an ordinary text message from alice between
  std::string json;
  int64_t ts = 100;
  bool can_info = true;
};
// What is read back after the last step: document and summary from the app's parameters, the info
// fields from the rows replying to the app.
struct Want {
  size_t info_msgs;
  std::string last_info;  // text of the newest info message
  std::string document;   // parameter 'R'
  std::string summary;    // parameter 'N'
  std::vector<std::string> notified;  // texts of IncomingWebxdcNotify, in order
  bool last_has_href = false;
};
struct Case {
  std::string what;
  std::vector<Step> steps;
  Want want;
};

class Apply : public testing::AppChats {
 protected:
  ContactId who(char c) {
    return c == 'a' ? f.alice : c == 'b' ? f.bob : kSelfContactId;
  }
  // Each case adds its own app to the shared chat, applies the steps in order, then compares
  // events, info rows and parameters. Infos are found by the app's message id, so those of earlier
  // cases do not count.
  void run_case(const Case& c) {
    SCOPED_TRACE(c.what);
    Message app = testing::add_app_message(f.ctx(), f.promoted, archive);
    auto self_addr = testing::run_task(get_webxdc_self_addr(f.ctx(), app));
    ASSERT_TRUE(self_addr);
    // Drops the events of adding the app, so that only those of the steps are examined.
    f.t.take_events();
    std::vector<std::string> notified;
    int n = 0;
    // After the chat's own messages, which carry the fixture's time, and after the cases
    // before, which share the chat.
    static int64_t cases_before = 0;
    // Offsets stay between 100 and 200, so the 1000 between cases keeps them apart: the first case
    // writes from now + 1100, the second from now + 2100. Replacement looks at the chat's newest
    // message, so an overlap would let one case disturb another.
    const int64_t base = unix_time_now() + 1000 * ++cases_before;
    for (const auto& s : c.steps) {
      if (s.who == 'm') {
        ASSERT_TRUE(f.ctx().sql.execute(
            "INSERT INTO msgs (chat_id, from_id, to_id, timestamp, type, state, txt, rfc724_mid) "
            "VALUES (?, ?, 0, ?, 10, 10, 'between', ?)",
            {f.promoted, f.alice, base + s.ts, "between" + std::to_string(++n) + "@x"}));
        continue;
      }
      std::string json = s.json;
      // Puts in the account's address for this app, known only at run time. The search restarts at
      // the front, so it ends only if the address does not contain SELF.
      for (size_t at; (at = json.find("SELF")) != std::string::npos;) json.replace(at, 4, *self_addr);
      auto item = StatusUpdateItem::deserialize(json);
      ASSERT_TRUE(item) << item.error().to_string();
      // Reloaded for each step, so that a step starts from the parameters the one before stored.
      auto fresh = Message::load_from_db(f.ctx(), app.id);
      auto r = testing::run_task(apply_status_update(f.ctx(), *fresh, *item, base + s.ts, s.can_info, who(s.who)));
      ASSERT_TRUE(r) << r.error().to_string();
    }
    while (auto ev = f.t.emitter->try_recv())
      if (auto* x = std::get_if<event::IncomingWebxdcNotify>(&ev->typ)) notified.push_back(x->text);
    // Ordered by time, then id, the reverse of the replacement search, so back() is the newest
    // info.
    auto infos = f.ctx().sql.query_list(
        "SELECT txt, param FROM msgs WHERE chat_id=? AND mime_in_reply_to=? ORDER BY timestamp, id",
        {f.promoted, app.rfc724_mid}, [](const Row& r) -> Result<std::pair<std::string, std::string>> {
          AV_TRY(auto t, r.get<std::string>(0));
          AV_TRY(auto p, r.get<std::string>(1));
          return std::pair{t, p};
        });
    ASSERT_TRUE(infos);
    EXPECT_EQ(infos->size(), c.want.info_msgs);
    if (!infos->empty()) {
      EXPECT_EQ(infos->back().first, c.want.last_info);
      EXPECT_EQ(infos->back().second.find("E=") != std::string::npos, c.want.last_has_href);
    }
    auto now = Message::load_from_db(f.ctx(), app.id);
    EXPECT_EQ(now->param.get(Param::WebxdcDocument).value_or(""), c.want.document);
    EXPECT_EQ(now->param.get(Param::WebxdcSummary).value_or(""), c.want.summary);
    EXPECT_EQ(notified, c.want.notified);
  }
};

TEST_F(Apply, InfoMessagesTimeGuardsAndNotifications) {
  // The limits show in the cut texts: the info becomes ab plus 998 letters, 1000 characters, and
  // the document xy plus 198, 200 characters, the control being removed before counting. In the
  // time guard case the second step is one second older and changes nothing, while the third has
  // the first one's time, so s2 replaces s1 and d1 stays.
  const std::vector<Case> cases = {
      {"two own infos in a row: one message, the second text",
       {{'s', R"({"payload":1,"info":"one"})", 100}, {'s', R"({"payload":2,"info":"two"})", 101}},
       {1, "two", "", "", {}}},
      {"another message between: a new info message",
       {{'s', R"({"payload":1,"info":"one"})", 100}, {'m', "", 101}, {'s', R"({"payload":2,"info":"two"})", 102}},
       {2, "two", "", "", {}}},
      {"a peer's info does not replace the user's",
       {{'s', R"({"payload":1,"info":"one"})", 100}, {'a', R"({"payload":2,"info":"two"})", 101}},
       {2, "two", "", "", {}}},
      {"href always adds, a later plain info replaces and keeps the href",
       {{'a', R"({"payload":1,"info":"one"})", 100},
        {'a', R"({"payload":2,"info":"two","href":"#x"})", 101},
        {'a', R"({"payload":3,"info":"three"})", 102}},
       {2, "three", "", "", {}, true}},
      {"without can_info_msg no info, but document and summary",
       {{'a', R"({"payload":1,"info":"one","document":"doc","summary":"sum"})", 100, false}},
       {0, "", "doc", "sum", {}}},
      {"older document and summary times change nothing, equal times overwrite",
       {{'a', R"({"payload":1,"document":"d1","summary":"s1"})", 200},
        {'a', R"({"payload":2,"document":"d0","summary":"s0"})", 199},
        {'a', R"({"payload":3,"summary":"s2"})", 200}},
       {0, "", "d1", "s2", {}}},
      {"peer texts are shown without bidi controls and cut; the summary cleaned",
       {{'a', "{\"payload\":1,\"info\":\"a\u202eb" + std::string(1200, 'i') +
                  "\",\"document\":\"x\u202ey" + std::string(300, 'd') + "\",\"summary\":\"s\u202et\"}",
         100}},
       {1, "ab" + std::string(998, 'i'), "xy" + std::string(198, 'd'), "st", {}}},
      {"notify: own address before *, others not, own updates never",
       {{'a', R"({"payload":1,"notify":{"*":"all","SELF":"you"}})", 100},
        {'a', R"({"payload":2,"notify":{"0123":"other"}})", 101},
        {'b', R"({"payload":3,"notify":{"*":"all"}})", 102},
        {'s', R"({"payload":4,"notify":{"*":"all","SELF":"you"}})", 103}},
       {0, "", "", "", {"you", "all"}}},
  };
  for (const auto& c : cases) run_case(c);
}

TEST_F(Apply, ARepeatedUidChangesNothing) {
  Message app = testing::add_app_message(f.ctx(), f.promoted, archive);
  auto item = StatusUpdateItem::deserialize(R"({"payload":1,"info":"hi","uid":"u"})");
  auto first = testing::run_task(apply_status_update(f.ctx(), app, *item, 100, true, f.alice));
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(testing::take_status_update_events(f.t), 1u);
  // Same item and time as before; the uid alone makes it a repeat.
  auto again = testing::run_task(apply_status_update(f.ctx(), app, *item, 100, true, f.alice));
  ASSERT_TRUE(again);
  // The call succeeds but gives no serial; no event follows and the info text is not added twice.
  EXPECT_FALSE(*again);
  EXPECT_EQ(testing::take_status_update_events(f.t), 0u);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE mime_in_reply_to!='' AND txt='hi'"), 1);
}

}  // namespace
}  // namespace avelin
