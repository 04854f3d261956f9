/*
 * Checks the JSON form of sync items, the queue that collects them and the execution of received
 * ones, against exact texts, table rows and log lines. The JSON tests work on strings alone. The
 * others use Account, whose queued() reads the queue table and whose run() parses a body and
 * executes it with a given reference time. Several of them end with an empty queue, because
 * applying a received change must not send it on. log_lines and take_events empty the same event
 * stream, so a test drains it before the step whose lines it wants to see.
 */
#include "sync/sync.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "chat/chat_sync.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "scheduler/scheduler.hpp"
#include "sync/save_message.hpp"
#include "test_support/test_context.hpp"
#include "token/token.hpp"

namespace avelin {
namespace {

using sync_data::AddQrToken;
using sync_data::AlterChat;
using sync_data::DeleteMessages;
using sync_data::DeleteQrToken;
using sync_data::SaveMessage;
using sync_data::Transports;
using A = SyncAction;

// The Info and Warning lines since the last call, without their source locations.
std::vector<std::string> log_lines(testing::TestContext& t) {
  // Reading takes the events out of the stream, including those of other kinds, which are dropped.
  // A call whose result is ignored therefore serves to clear what the setup logged.
  std::vector<std::string> out;
  while (auto e = t.emitter->try_recv()) {
    // The text up to the first space is cut off. Without a space find() gives npos, and npos + 1
    // is 0, so the message is kept whole.
    if (auto* i = std::get_if<event::Info>(&e->typ))
      out.push_back("I: " + i->msg.substr(i->msg.find(' ') + 1));
    else if (auto* w = std::get_if<event::Warning>(&e->typ))
      out.push_back("W: " + w->msg.substr(w->msg.find(' ') + 1));
  }
  return out;
}

// The timestamp is always 7, so an expected text can be written out in full. An error becomes a
// text as well, which lets the same comparison check failures.
std::string written(const SyncData& d) {
  auto text = sync_item_to_json(SyncItem{7, d});
  return text ? *text : "error: " + text.error().to_string();
}

MuteDuration until(int64_t secs, int64_t nanos) {
  using namespace std::chrono;
  // The sum is cut to the tick of the system clock, so the 5 nanoseconds used below need a clock
  // that counts single nanoseconds.
  return MuteDuration::until_time(system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos))));
}

// Every variant, written as the other devices (of any version) read it, and read back.
TEST(SyncItemJson, GoldenTextsBothWays) {
  // The chat id shared by the group cases, spliced into their expected texts.
  const std::string g = R"({"Grpid":"abc"})";
  const struct {
    SyncData data;
    std::string json;  // the "data" member
  } cases[] = {
      {AddQrToken{{"inv", "auth", "grp"}},
       R"({"AddQrToken":{"invitenumber":"inv","auth":"auth","grpid":"grp"}})"},
      {AddQrToken{{"inv", "auth", std::nullopt}},
       R"({"AddQrToken":{"invitenumber":"inv","auth":"auth","grpid":null}})"},
      {DeleteQrToken{{"i", "a", std::nullopt}},
       R"({"DeleteQrToken":{"invitenumber":"i","auth":"a","grpid":null}})"},
      {sync_data::Config{Config::MdnsEnabled, "0"}, R"({"Config":{"key":"MdnsEnabled","val":"0"}})"},
      {sync_data::Config{Config::Displayname, "Ann \"A\""},
       R"({"Config":{"key":"Displayname","val":"Ann \"A\""}})"},
      {sync_data::Config{Config::Selfstatus, "a\\b\tü\x01/"},
       R"({"Config":{"key":"Selfstatus","val":"a\\b\tü\u0001/"}})"},
      {SaveMessage{"src@x", "dest@x"}, R"({"SaveMessage":{"src":"src@x","dest":"dest@x"}})"},
      {DeleteMessages{{"m1@x", "m2@x"}}, R"({"DeleteMessages":{"msgs":["m1@x","m2@x"]}})"},
      {DeleteMessages{{}}, R"({"DeleteMessages":{"msgs":[]}})"},
      {DeleteMessages{{"a\"b\\c@x", "é\n\x01@x"}},
       R"({"DeleteMessages":{"msgs":["a\"b\\c@x","é\n\u0001@x"]}})"},
      {Transports{boost::json::array{boost::json::object{{"x", 1}}}, {}},
       R"({"Transports":{"transports":[{"x":1}],"removed_transports":[]}})"},
      // The five chat names.
      {AlterChat{SyncId::contact_addr("bob@x"), A::of(A::Kind::Block)},
       R"({"AlterChat":{"id":{"ContactAddr":"bob@x"},"action":"Block"}})"},
      {AlterChat{SyncId::contact_fingerprint("AB12"), A::of(A::Kind::Unblock)},
       R"({"AlterChat":{"id":{"ContactFingerprint":"AB12"},"action":"Unblock"}})"},
      {AlterChat{SyncId::grpid("abc"), A::set_visibility(ChatVisibility::Archived)},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"SetVisibility":"Archived"}}})"},
      {AlterChat{SyncId::msg_ids({"", "m@x"}), A::of(A::Kind::Accept)},
       R"({"AlterChat":{"id":{"Msgids":["","m@x"]},"action":"Accept"}})"},
      {AlterChat{SyncId::device(), A::of(A::Kind::Delete)},
       R"({"AlterChat":{"id":"Device","action":"Delete"}})"},
      // The other actions.
      {AlterChat{SyncId::grpid("abc"), A::set_visibility(ChatVisibility::Normal)},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"SetVisibility":"Normal"}}})"},
      {AlterChat{SyncId::grpid("abc"), A::set_visibility(ChatVisibility::Pinned)},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"SetVisibility":"Pinned"}}})"},
      {AlterChat{SyncId::grpid("abc"), A::set_muted(MuteDuration::forever())},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"SetMuted":"Forever"}}})"},
      {AlterChat{SyncId::grpid("abc"), A::set_muted(MuteDuration::not_muted())},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"SetMuted":"NotMuted"}}})"},
      {AlterChat{SyncId::grpid("abc"), A::set_muted(until(1800000000, 5))},
       R"({"AlterChat":{"id":)" + g +
           R"(,"action":{"SetMuted":{"Until":{"secs_since_epoch":1800000000,"nanos_since_epoch":5}}}}})"},
      {AlterChat{SyncId::grpid("abc"), A::create_out_broadcast("News", "s3cret")},
       R"({"AlterChat":{"id":)" + g +
           R"(,"action":{"CreateOutBroadcast":{"chat_name":"News","secret":"s3cret"}}}})"},
      {AlterChat{SyncId::grpid("abc"), A::create_group_encrypted("Team")},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"CreateGroupEncrypted":"Team"}}})"},
      {AlterChat{SyncId::grpid("abc"), A::rename("Neu")},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"Rename":"Neu"}}})"},
      {AlterChat{SyncId::grpid("abc"), A::set_contacts({"a@x", "b@x"})},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"SetContacts":["a@x","b@x"]}}})"},
      {AlterChat{SyncId::grpid("abc"), A::set_pgp_contacts({{"F1", "a@x"}, {"F2", ""}})},
       R"({"AlterChat":{"id":)" + g + R"(,"action":{"SetPgpContacts":[["F1","a@x"],["F2",""]]}}})"},
  };
  for (const auto& c : cases) {
    // The table holds only the change; the item around it, with the timestamp that written() uses,
    // is added here, and the same text is then read back.
    const std::string item = R"({"timestamp":7,"data":)" + c.json + "}";
    EXPECT_EQ(written(c.data), item);
    EXPECT_EQ(written(c.data), written(c.data));
    auto read = parse_sync_items(R"({"items":[)" + item + "]}");
    ASSERT_TRUE(read) << c.json << ": " << read.error().to_string();
    ASSERT_EQ(read->items.size(), 1u);
    EXPECT_EQ(read->items[0].timestamp, 7);
    // Wrapping the expected value in SyncDataOrUnknown makes the check cover the kind too: an item
    // that was read as unknown differs even though its JSON is the same.
    EXPECT_EQ(read->items[0].data, SyncDataOrUnknown(c.data)) << c.json;
  }
}

TEST(SyncItemJson, ConfigNamesAndWritingErrors) {
  // The fixed number makes the test fail when a key is added or removed, which is the moment to
  // look at its serialised name.
  EXPECT_EQ(all_config_keys().size(), 92u);
  for (Config key : all_config_keys()) {
    // If two keys shared a name, at least one of them would not come back as itself, so this also
    // shows that the names are distinct.
    auto back = config_key_from_serialized_name(config_key_serialized_name(key));
    EXPECT_EQ(back, key) << config_key_name(key);
  }
  // The round trip above would not notice a renaming, as both directions would change together.
  // These literals pin the spelling that travels between devices.
  const std::pair<Config, std::string_view> names[] = {
      {Config::Displayname, "Displayname"},
      {Config::MdnsEnabled, "MdnsEnabled"},
      {Config::Selfavatar, "Selfavatar"},
      {Config::ShowEmails, "ShowEmails"},
      {Config::ConfiguredImapCertificateChecks, "ConfiguredImapCertificateChecks"},
      {Config::SysMsgsizeMaxRecommended, "SysMsgsizeMaxRecommended"},
  };
  for (auto [key, name] : names) EXPECT_EQ(config_key_serialized_name(key), name);

  EXPECT_EQ(written(AlterChat{SyncId::device(), A::set_muted(until(-5, 0))}),
            "error: SystemTime must be later than UNIX_EPOCH");
  // "A" and "B" are not JSON objects: the body takes the item texts as they are, without parsing
  // them. The head, the separator and the tail are compared with their CR LF.
  EXPECT_EQ(sync_items_body({"A", "B"}), "{\"items\":[\r\nA,\r\nB\r\n]}");
}

// Deletions and settings are written straight as text: byte for byte what the tree's
// serialiser writes, for text that needs no escape and for each escape at every place in a
// word of eight bytes.
TEST(SyncItemJson, DirectWritersMatchTheTree) {
  namespace json = boost::json;
  // Besides plain ids these are the empty text, valid UTF-8, a byte that is no valid UTF-8 and a
  // slash, which needs no escape. Those shorter than eight bytes are checked by the byte loop of
  // the writer alone.
  std::vector<std::string> texts = {"", "m@x", "Mr.1000000.aB3dE5gH7jK@example.org",
                                    "caf\xC3\xA9", "\xFF", "a/b"};
  // The special character moves through the eight places of the first word and, at 8, to the start
  // of the second: six characters at nine places, 54 texts. The NUL is appended as a char, so the
  // text does not end there.
  for (char c : {'"', '\\', '\n', '\0', '\x1F', '\x7F'})
    for (size_t at = 0; at < 9; ++at) texts.push_back(std::string(at, 'a') + c + "0123456789");
  for (const auto& t : texts) {
    // The expected bytes come from a Boost.JSON tree built here, not from the module's own tree
    // code. Two equal ids also cover the comma between entries.
    const json::object del{{"DeleteMessages", json::object{{"msgs", json::array{t, t}}}}};
    EXPECT_EQ(written(DeleteMessages{{t, t}}),
              json::serialize(json::object{{"timestamp", 7}, {"data", del}}));
    const json::object cfg{{"Config", json::object{{"key", "Displayname"}, {"val", t}}}};
    EXPECT_EQ(written(sync_data::Config{Config::Displayname, t}),
              json::serialize(json::object{{"timestamp", 7}, {"data", cfg}}));
  }
}

// What the reader makes of bodies that this version did not write: strict where a body
// cannot be trusted, lenient where a newer version may add things.
TEST(SyncItemJson, ReadingStrictAndLenient) {
  // A change that can be read, so that a case fails or passes because of the envelope around it
  // and not because of the change.
  const std::string cfg = R"({"Config":{"key":"Displayname","val":"P"}})";
  const struct {
    std::string body;
    std::string expected;  // "K" a known item, "U" an unknown one; or the error's start
  } cases[] = {
      {R"({"items":[{"timestamp":1,"data":{"Foo":{}}},{"timestamp":2,"data":)" + cfg + "}]}", "UK"},
      {R"({"items":[{"timestamp":1,"data":{"Config":{"key":"NoSuchKey","val":"1"}}}]})", "U"},
      {R"({"items":[{"timestamp":1,"data":{"AlterChat":{"id":"Device"}}}]})", "U"},
      {R"({"items":[{"timestamp":1,"data":{"AlterChat":{"id":"Device","action":"Explode"}}}]})", "U"},
      {R"({"items":[{"timestamp":1,"data":"AddQrToken"}]})", "U"},
      {R"({"items":[{"timestamp":1,"data":{"Config":{"key":"Displayname","val":1}}}]})", "U"},
      {R"({"items":[{"timestamp":1,"data":{"DeleteMessages":{"msgs":["a"]},"Config":{}}}]})", "U"},
      // A member repeated inside the change only makes that item unknown.
      {R"({"items":[{"timestamp":1,"data":{"Config":{"key":"Displayname","key":"Selfstatus","val":"x"}}}]})",
       "U"},
      // Members of other names are skipped, the order does not matter, arrays stand for records.
      {R"({"items":[{"data":)" + cfg + R"(,"extra":[1],"timestamp":1}],"version":2})", "K"},
      {R"({"items":[[1,)" + cfg + "]]}", "K"},
      {R"([[[1,)" + cfg + "]]]", "K"},
      {R"({"items":[{"timestamp":1,"data":{"AddQrToken":["i","a"]}}]})", "K"},
      {R"({"items":[{"timestamp":1,"data":{"AddQrToken":{"invitenumber":"x","auth":"y"}}}]})", "K"},
      {R"({"items":[{"timestamp":-3,"data":{"DeleteMessages":{"msgs":[]}}}]})", "K"},
      {R"({"items":[]})", ""},
      // Refused as a whole.
      {R"({"item":[]})", "missing field `items`"},
      {R"({"items":{}})", "invalid type"},
      {R"({"items":[],"items":[]})", "duplicate field `items`"},
      {R"({"items":[{"timestamp":"1","data":)" + cfg + "}]}", "invalid type: expected i64"},
      {R"({"items":[{"timestamp":1.5,"data":)" + cfg + "}]}", "invalid type: expected i64"},
      {R"({"items":[{"timestamp":9223372036854775808,"data":)" + cfg + "}]}",
       "invalid value: integer out of range"},
      {R"({"items":[{"data":)" + cfg + "}]}", "missing field `timestamp`"},
      {R"({"items":[{"timestamp":1}]})", "missing field `data`"},
      {R"({"items":[{"timestamp":1,"timestamp":2,"data":)" + cfg + "}]}",
       "duplicate field `timestamp`"},
      {R"({"items":[{"timestamp":1,"data":)" + cfg + R"(,"data":)" + cfg + "}]}",
       "duplicate field `data`"},
      {R"({"items":[)", "invalid JSON"},
      {"", "invalid JSON"},
  };
  for (const auto& c : cases) {
    auto read = parse_sync_items(c.body);
    std::string got;
    if (read) {
      // One letter per item in the order of the list: "UK" says that the first was kept as unknown
      // and that the second was read all the same.
      for (const auto& i : read->items) got += std::holds_alternative<SyncData>(i.data) ? "K" : "U";
      EXPECT_EQ(got, c.expected) << c.body;
    } else {
      got = read.error().to_string();
      // Every text starts with the empty one, so without the first condition an error would pass
      // in the case that expects an empty list. The "K" condition likewise keeps an error from
      // counting for a readable item.
      EXPECT_TRUE(!c.expected.empty() && c.expected != "K" && got.starts_with(c.expected))
          << c.body << " -> " << got;
    }
  }
  // The unknown item is kept as received, for the log.
  auto read = parse_sync_items(R"({"items":[{"timestamp":1,"data":{"Foo":{"a":[1,2]}}}]})");
  ASSERT_TRUE(read);
  // The text is rebuilt from the kept value, not cut out of the body; for compact input with the
  // timestamp first the two are equal.
  EXPECT_EQ(received_sync_item_text(read->items[0]), R"({"timestamp":1,"data":{"Foo":{"a":[1,2]}}})");
  auto grp = parse_sync_items(R"({"items":[{"timestamp":1,"data":{"AddQrToken":{"invitenumber":"x","auth":"y"}}}]})");
  ASSERT_TRUE(grp);
  // An absent grpid and a null one both mean no group; the null form is covered by the golden
  // texts. The inner std::get throws if the item had become unknown.
  EXPECT_EQ(std::get<AddQrToken>(std::get<SyncData>(grp->items[0].data)).token.grpid, std::nullopt);
}

// --- queueing ------------------------------------------------------------------------------

struct Account {
  testing::TestContext t;
  // An address and BccSelf are both needed before anything is queued, so the default account
  // queues, and Account(false) is the same account with a single device.
  Account(bool bcc_self = true) {
    EXPECT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
    EXPECT_TRUE(t->set_config_bool(Config::BccSelf, bcc_self));
  }
  std::vector<std::string> queued() {
    // Ordered by id, which is the order in which the items were queued.
    return *t->sql.query_list("SELECT item FROM multi_device_sync ORDER BY id", {},
                              [](const Row& r) { return r.get<std::string>(0); });
  }
  // The "data" members of the queued items.
  std::vector<std::string> queued_data() {
    // Parsed and written again without the timestamp, which the tests do not choose and therefore
    // cannot expect.
    std::vector<std::string> out;
    for (const auto& q : queued())
      out.push_back(boost::json::serialize(boost::json::parse(q).at("data")));
    return out;
  }
  size_t count(const std::string& sql) { return *t->sql.count(sql); }
  void run(const std::string& body, int64_t reference_time = 1'000) {
    auto items = parse_sync_items(body);
    // This ASSERT leaves run() only; the calling test continues with a batch that was not
    // executed.
    ASSERT_TRUE(items) << items.error().to_string();
    ASSERT_TRUE(testing::run_task(execute_sync_items(*t, *items, reference_time)));
  }
};

TEST(SyncQueue, GateAndProducers) {
  {
    Account off(false);  // the default: a single device
    // A closed gate is no error: the call succeeds and simply queues nothing. The next blocks
    // check the same for a bot and for SyncMsgs switched off.
    ASSERT_TRUE(insert_sync_item(*off.t, DeleteMessages{{"m@x"}}));
    ASSERT_TRUE(off.t->set_config(Config::Displayname, "Me"));
    EXPECT_TRUE(off.queued().empty());
  }
  {
    Account bot;
    ASSERT_TRUE(bot.t->set_config_bool(Config::Bot, true));
    ASSERT_TRUE(insert_sync_item(*bot.t, DeleteMessages{{"m@x"}}));
    EXPECT_TRUE(bot.queued().empty());
  }
  {
    Account sync_off;
    ASSERT_TRUE(sync_off.t->set_config_bool(Config::SyncMsgs, false));
    ASSERT_TRUE(insert_sync_item(*sync_off.t, DeleteMessages{{"m@x"}}));
    EXPECT_TRUE(sync_off.queued().empty());
  }
  {
    // Not configured: the value is written and announced, nothing is queued.
    testing::TestContext t;
    // BccSelf is on here, so the missing address is the only thing that keeps the queue empty.
    ASSERT_TRUE(t->set_config_bool(Config::BccSelf, true));
    // Drops the events of the setup, so that the loop below sees only those of the Displayname
    // change.
    t.take_events();
    ASSERT_TRUE(t->set_config(Config::Displayname, "Me"));
    EXPECT_EQ(t->get_config(Config::Displayname).value_or(std::nullopt), "Me");
    bool synced = false;
    while (auto e = t.emitter->try_recv())
      if (auto* s = std::get_if<event::ConfigSynced>(&e->typ)) synced = s->key == Config::Displayname;
    EXPECT_TRUE(synced);
    EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM multi_device_sync"), 0u);
  }
  Account a;
  ASSERT_TRUE(a.t->set_config(Config::Displayname, "Me"));
  ASSERT_TRUE(a.t->set_config(Config::Displayname, std::nullopt));  // removal: nothing
  ASSERT_TRUE(a.t->set_config(Config::Selfstatus, "Hi"));
  ASSERT_TRUE(a.t->set_config(Config::Selfavatar, std::nullopt));  // removal travels as ""
  ASSERT_TRUE(a.t->set_config(Config::BccSelf, "1"));               // not one of the six
  ASSERT_TRUE(a.t->set_config(Config::MdnsEnabled, "0"));
  // No token item for a group without an authentication code, one for a complete invitation.
  ASSERT_TRUE(insert_token(*a.t, TokenNamespace::InviteNumber, "grp", "inv1", 5));
  // The call succeeds although the invitation number has no authentication code yet. That nothing
  // was queued shows in the full list at the end.
  ASSERT_TRUE(queue_sync_item(*a.t, "grp"));
  ASSERT_TRUE(insert_token(*a.t, TokenNamespace::Auth, "grp", "auth1", 5));
  ASSERT_TRUE(insert_token(*a.t, TokenNamespace::Auth, "grp", "auth2", 6));
  // The group now has two authentication codes with the times 5 and 6. The item has to carry
  // auth2, the newer one.
  ASSERT_TRUE(queue_sync_item(*a.t, "grp"));
  ASSERT_TRUE(insert_token(*a.t, TokenNamespace::InviteNumber, std::nullopt, "inv0", 5));
  ASSERT_TRUE(insert_token(*a.t, TokenNamespace::Auth, std::nullopt, "auth0", 5));
  ASSERT_TRUE(queue_sync_item(*a.t, std::nullopt));
  ASSERT_TRUE(queue_qr_token_deletion(*a.t, "inv0", "auth0"));
  // A mute end before 1970 cannot be written and is not queued.
  auto bad = insert_sync_item(*a.t, AlterChat{SyncId::device(), A::set_muted(until(-1, 0))});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "SystemTime must be later than UNIX_EPOCH");
  // The whole queue is compared in order, so this one check also covers the steps that must not
  // add anything: the removed name, BccSelf, the incomplete invitation and the mute end before
  // 1970.
  EXPECT_EQ(a.queued_data(),
            (std::vector<std::string>{
                R"({"Config":{"key":"Displayname","val":"Me"}})",
                R"({"Config":{"key":"Selfstatus","val":"Hi"}})",
                R"({"Config":{"key":"Selfavatar","val":""}})",
                R"({"Config":{"key":"MdnsEnabled","val":"0"}})",
                R"({"AddQrToken":{"invitenumber":"inv1","auth":"auth2","grpid":"grp"}})",
                R"({"AddQrToken":{"invitenumber":"inv0","auth":"auth0","grpid":null}})",
                R"({"DeleteQrToken":{"invitenumber":"inv0","auth":"auth0","grpid":null}})",
            }));
}

// The queue becomes one hidden message whose body holds the items as they were stored; its
// rows go together with the upload job.
TEST(SyncQueue, FlushPacksTheQueueIntoOneMessage) {
  Account a;
  // With an empty queue the flush succeeds without a message; nullopt is the normal answer and not
  // an error.
  EXPECT_EQ(testing::run_task(flush_sync_items(*a.t)).value(), std::nullopt);
  for (const char* mid : {"a@x", "b@x", "c@x"})
    ASSERT_TRUE(insert_sync_item(*a.t, DeleteMessages{{mid}}));
  auto flushed = testing::run_task(flush_sync_items(*a.t));
  ASSERT_TRUE(flushed && *flushed) << (flushed ? "none" : flushed.error().to_string());
  auto msg = Message::load_from_db(*a.t, **flushed).value();
  EXPECT_TRUE(msg.hidden);
  // These are the ids of the queue rows that went into the message, in their order: a new table
  // numbers the three items 1 to 3.
  EXPECT_EQ(msg.param.get(Param::Arg2).value_or(""), "1,2,3");
  // The body went into the upload job; the row keeps no copy of it.
  EXPECT_FALSE(msg.param.exists(Param::Arg));
  // Both counts belong together: the rows have left the queue and exactly one upload job has taken
  // their place. Rows without a job would be lost changes, and a job with its rows still there
  // would send them twice.
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM multi_device_sync"), 0u);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM imap_send"), 1u);
  // A later item goes with the next message.
  ASSERT_TRUE(insert_sync_item(*a.t, DeleteMessages{{"d@x"}}));
  auto next = testing::run_task(flush_sync_items(*a.t));
  ASSERT_TRUE(next && *next);
  // The id is 4 although the table was empty in between, so ids of packed rows are not given out
  // again, and the lists of two messages cannot name the same row.
  EXPECT_EQ(Message::load_from_db(*a.t, **next)->param.get(Param::Arg2).value_or(""), "4");
}

// --- executing -----------------------------------------------------------------------------

TEST(SyncExecute, UnknownItemsAreLoggedAndBccSelfGoesOn) {
  // Starts with BccSelf off, so that the batch switching it on can be seen.
  Account a(false);
  // Clears the lines of the setup, as the checks below count from the first line of the batch.
  log_lines(a.t);
  // The item that works stands last, after an unknown one and one whose group does not exist. Its
  // effect shows that neither of them stops the batch.
  a.run(R"({"items":[{"timestamp":1,"data":{"AddWebxdcLink":{}}},)"
        R"({"timestamp":1,"data":{"AlterChat":{"id":{"Grpid":"nosuchgroup"},"action":"Block"}}},)"
        R"({"timestamp":2,"data":{"Config":{"key":"Displayname","val":"Phone"}}}]})");
  EXPECT_EQ(a.t->get_config(Config::Displayname).value_or(std::nullopt), "Phone");
  EXPECT_EQ(a.t->get_config(Config::BccSelf).value_or(std::nullopt), "1");
  auto lines = log_lines(a.t);
  // ASSERT, because the lines are indexed next.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "I: executing 3 sync item(s)");
  EXPECT_EQ(lines[1],
            R"(W: Ignored unknown sync item: {"timestamp":1,"data":{"AddWebxdcLink":{}}}.)");
  // Only a part of this line is compared, since the text around the error is not what is tested
  // here.
  EXPECT_NE(lines[2].find("No chat for grpid 'nosuchgroup'"), std::string::npos) << lines[2];
  // Nothing travels back.
  EXPECT_TRUE(a.queued().empty());

  // An empty batch leaves bcc_self alone.
  Account b(false);
  log_lines(b.t);
  b.run(R"({"items":[]})");
  EXPECT_EQ(log_lines(b.t), std::vector<std::string>{"I: executing 0 sync item(s)"});
  EXPECT_EQ(b.t->get_config_bool(Config::BccSelf).value(), false);
}

TEST(SyncExecute, Tokens) {
  Account a;
  // One text per row: namespace, foreign key, token, time. A token without a group has an empty
  // foreign key, which shows as two spaces, as in "100  i0 500".
  auto tokens = [&] {
    return *a.t->sql.query_list(
        "SELECT namespc, foreign_key, token, timestamp FROM tokens ORDER BY id", {},
        [](const Row& r) -> Result<std::string> {
          AV_TRY(int64_t ns, r.get<int64_t>(0));
          AV_TRY(std::string fk, r.get<std::string>(1));
          AV_TRY(std::string token, r.get<std::string>(2));
          AV_TRY(int64_t ts, r.get<int64_t>(3));
          return std::to_string(ns) + " " + fk + " " + token + " " + std::to_string(ts);
        });
  };
  using V = std::vector<std::string>;
  // The earlier of the item's and the message's time.
  a.run(R"({"items":[{"timestamp":2000,"data":{"AddQrToken":{"invitenumber":"i1","auth":"a1","grpid":"g1"}}},)"
        R"({"timestamp":500,"data":{"AddQrToken":{"invitenumber":"i0","auth":"a0","grpid":null}}}]})",
        1000);
  // The first item says 2000 but its message is from 1000, so 1000 is stored; the second says 500
  // and keeps it. A sending device whose clock is ahead thus cannot make a token newer than the
  // message that brought it.
  EXPECT_EQ(tokens(), (V{"100 g1 i1 1000", "110 g1 a1 1000", "100  i0 500", "110  a0 500"}));
  // A second code for the same group, newer than the withdrawals below, which are from 900.
  ASSERT_TRUE(insert_token(*a.t, TokenNamespace::Auth, "g1", "a2", 5000));

  // By the authentication code only when it is not newer than the withdrawal.
  a.run(R"({"items":[{"timestamp":900,"data":{"DeleteQrToken":{"invitenumber":"x","auth":"a1","grpid":null}}}]})",
        1000);
  // Nothing was removed: a1 has the time 1000, which is later than 900, and the number "x" matches
  // no token. The five rows are the four from above and a2.
  EXPECT_EQ(tokens().size(), 5u);
  // By the invitation number every token of its invitation, however new.
  a.run(R"({"items":[{"timestamp":900,"data":{"DeleteQrToken":{"invitenumber":"i1","auth":"","grpid":null}}}]})",
        1000);
  // The number i1 leads to the group g1, and its three tokens go together, a2 with its time of
  // 5000 included. The other invitation is untouched.
  EXPECT_EQ(tokens(), (V{"100  i0 500", "110  a0 500"}));
  a.run(R"({"items":[{"timestamp":900,"data":{"DeleteQrToken":{"invitenumber":"x","auth":"a0","grpid":null}}}]})",
        1000);
  // a0 is from 500 and thus older than the withdrawal. The invitation number i0 goes with it,
  // although the item did not name it.
  EXPECT_EQ(tokens(), V{});
  EXPECT_TRUE(a.queued().empty());
}

TEST(SyncExecute, Config) {
  Account a;
  // Written as a raw value, past the settings code, so that it adds no item of its own to the
  // queue, which has to be empty at the end.
  ASSERT_TRUE(a.t->sql.set_raw_config("selfavatar", "$BLOBDIR/kept.png"));
  // Read through get_config, so that the later comparison uses the same form of the path, whatever
  // is done with the $BLOBDIR part.
  const auto kept = a.t->get_config(Config::Selfavatar).value_or(std::nullopt);
  ASSERT_TRUE(kept);
  log_lines(a.t);
  // An avatar that does not decode fails its item and keeps the avatar; the next item runs.
  a.run(R"({"items":[{"timestamp":1,"data":{"Config":{"key":"Selfavatar","val":"%%%not base64"}}},)"
        R"({"timestamp":1,"data":{"Config":{"key":"BccSelf","val":"0"}}},)"
        R"({"timestamp":1,"data":{"Config":{"key":"Selfstatus","val":"Away"}}}]})");
  // The failed decode returns before set_config_internal is reached, so the old value was never
  // touched.
  EXPECT_EQ(a.t->get_config(Config::Selfavatar).value_or(std::nullopt), kept);
  EXPECT_EQ(a.t->get_config(Config::BccSelf).value_or(std::nullopt), "1");  // not synchronised
  EXPECT_EQ(a.t->get_config(Config::Selfstatus).value_or(std::nullopt), "Away");
  auto lines = log_lines(a.t);
  // The message is looked for among all lines, as its position in the log is not part of the
  // check.
  EXPECT_TRUE(std::ranges::any_of(
      lines, [](const auto& l) { return l.find("not valid base64") != std::string::npos; }));
  // An empty value removes it.
  a.run(R"({"items":[{"timestamp":1,"data":{"Config":{"key":"Selfavatar","val":""}}}]})");
  // The empty value skips the decoding, leaves the setting as nullopt and so clears it. This is
  // what tells a removal from a damaged image.
  EXPECT_EQ(a.t->get_config(Config::Selfavatar).value_or(std::nullopt), std::nullopt);
  EXPECT_TRUE(a.queued().empty());
}

// An account with one chat and a way to add messages directly to the table, so that the tests
// control the columns that saving and deleting depend on.
struct MessagesFixture : Account {
  ChatId chat{};
  MessagesFixture() {
    chat = ChatId{static_cast<uint32_t>(
        *t->sql.insert("INSERT INTO chats (type, name) VALUES (100, 'Bob')").value())};
  }
  // Only the id, the sender, the sent time and the saved link vary. The row's own timestamp is 100
  // and the received time 90, so the three times can be told apart in a copy. `starred` holds the
  // row id of the original when the message is a saved copy, otherwise 0.
  MsgId add(const std::string& mid, uint32_t from, int64_t sent, int64_t starred = 0) {
    auto id = t->sql.insert(
        "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, "
        "timestamp_rcvd, type, state, txt, param, starred) "
        "VALUES (?, ?, ?, 1, 100, ?, 90, 10, 10, 'hello', 'S=7\nn=5', ?)",
        {mid, chat, from, sent, starred});
    return MsgId{static_cast<uint32_t>(**id)};
  }
};

TEST(SyncExecute, SaveMessage) {
  MessagesFixture f;
  // Contact 10 stands for somebody else and 1 for the user, which is what makes the first message
  // incoming and the second outgoing. The second has no sent time.
  MsgId in = f.add("in@x", 10, 80);
  MsgId out = f.add("out@x", 1, 0);
  f.add("copy@x", 1, 0, id_value(out));  // itself a saved copy
  log_lines(f.t);
  // Four sources: one that does not exist, one that is itself a saved copy, an incoming message
  // and an outgoing one. Only the last two may produce a copy, and the first two must not stop
  // them.
  f.run(R"({"items":[{"timestamp":1,"data":{"SaveMessage":{"src":"nosuch@x","dest":"d0@x"}}},)"
        R"({"timestamp":1,"data":{"SaveMessage":{"src":"copy@x","dest":"d1@x"}}},)"
        R"({"timestamp":1,"data":{"SaveMessage":{"src":"in@x","dest":"d2@x"}}},)"
        R"({"timestamp":1,"data":{"SaveMessage":{"src":"out@x","dest":"d3@x"}}}]})");
  auto lines = log_lines(f.t);
  EXPECT_TRUE(std::ranges::any_of(
      lines, [](const auto& l) { return l.find("message already saved.") != std::string::npos; }));
  // Neither the unknown source nor the copy of a copy may leave a row behind.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid IN ('d0@x','d1@x')"), 0u);
  struct Copy {
    int64_t chat, state, sent, starred;
    std::string param;
  };
  auto copy_of = [&](const char* mid) {
    return *f.t->sql.query_row(
        "SELECT chat_id, state, timestamp_sent, starred, param FROM msgs WHERE rfc724_mid=?", {mid},
        [](const Row& r) -> Result<Copy> {
          Copy c;
          AV_TRY(c.chat, r.get<int64_t>(0));
          AV_TRY(c.state, r.get<int64_t>(1));
          AV_TRY(c.sent, r.get<int64_t>(2));
          AV_TRY(c.starred, r.get<int64_t>(3));
          AV_TRY(c.param, r.get<std::string>(4));
          return c;
        });
  };
  auto self_chat = chat_id_lookup_by_contact(*f.t, kSelfContactId).value();
  // Needed before the optional is dereferenced below. Saved copies lie in the chat with the user's
  // own contact, not in the chat of the original.
  ASSERT_TRUE(self_chat);
  Copy d2 = copy_of("d2@x"), d3 = copy_of("d3@x");
  EXPECT_EQ(d2.chat, id_value(*self_chat));
  EXPECT_EQ(d2.state, 16);  // seen: received
  EXPECT_EQ(d3.state, 26);  // delivered: the user's own
  // The incoming original was added with the sent time 80, which the copy keeps. The outgoing one
  // was added with 0, and the 100 expected for its copy is the timestamp column that add() fills.
  EXPECT_EQ(d2.sent, 80);
  EXPECT_EQ(d3.sent, 100);  // an outgoing message shows its own time
  // The link to the original is a row id of this database, although the item named the source by
  // its Message-ID, as row ids differ between devices.
  EXPECT_EQ(d2.starred, id_value(in));
  EXPECT_EQ(d3.starred, id_value(out));
  EXPECT_EQ(d2.param, "n=5");  // no system-message command on the copy
  auto d2_id = f.t->sql.query_value<int64_t>("SELECT id FROM msgs WHERE rfc724_mid='d2@x'");
  ASSERT_TRUE(d2_id && *d2_id);
  // The same link followed the other way, from the original to its copy.
  EXPECT_EQ(get_saved_msg_id(*f.t, in).value(), MsgId{static_cast<uint32_t>(**d2_id)});
  EXPECT_TRUE(f.queued().empty());

  // Saving here queues the item for the other devices.
  ASSERT_TRUE(save_msgs(*f.t, {in}));
  auto q = f.queued_data();
  ASSERT_EQ(q.size(), 1u);
  // Only the beginning is compared, because the Message-ID of the new copy is made up during the
  // save and is not known here.
  EXPECT_TRUE(q[0].starts_with(R"({"SaveMessage":{"src":"in@x","dest":")")) << q[0];
}

TEST(SyncExecute, DeleteMessages) {
  MessagesFixture f;
  MsgId known = f.add("known@x", 10, 80);
  f.add("other@x", 10, 80);
  // Empties the event stream, so that the warning checked below can only come from this batch.
  f.t.take_events();
  log_lines(f.t);
  // The missing id stands first, so the deletion of known@x also shows that an unknown id is
  // passed over with a warning and does not end the list.
  f.run(R"({"items":[{"timestamp":1,"data":{"DeleteMessages":{"msgs":["missing@x","known@x"]}}}]})");
  auto lines = log_lines(f.t);
  EXPECT_TRUE(std::ranges::find(lines, "W: Sync message delete: missing@x not found.") !=
              lines.end());
  // The row may stay in the table in chat 3, so the check asks only whether it is still in another
  // chat.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE id=" + std::to_string(id_value(known)) +
                    " AND chat_id!=3"),
            0u);
  // The message that was not named has to be in its old chat still, not merely somewhere in the
  // table.
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid='other@x' AND chat_id=" +
                    std::to_string(id_value(f.chat))),
            1u);
  EXPECT_TRUE(f.queued().empty());
}

TEST(SyncExecute, TransportRemovalOlderThanTheTransportKeepsIt) {
  Account a;
  // Copies the parameters of the transport that the account's address brought with it, under
  // another address and with the add time 150. The two removals below are from 100 and 200, one on
  // either side of it.
  ASSERT_TRUE(a.t->sql.execute(
      "INSERT INTO transports (addr, entered_param, configured_param, add_timestamp) "
      "SELECT 'other@example.org', entered_param, configured_param, 150 FROM transports"));
  a.run(R"({"items":[{"timestamp":1,"data":{"Transports":{"transports":[],)"
        R"("removed_transports":[{"addr":"other@example.org","timestamp":100}]}}}]})");
  // 100 is before 150, so the transport was added after that removal and stays.
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM transports WHERE addr='other@example.org'"), 1u);
  // The older removal is still recorded with its own time, although it removed nothing.
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM removed_transports WHERE addr='other@example.org' "
                    "AND remove_timestamp=100"),
            1u);
  a.run(R"({"items":[{"timestamp":1,"data":{"Transports":{"transports":[],)"
        R"("removed_transports":[{"addr":"other@example.org","timestamp":200}]}}}]})");
  // 200 is after 150, so this time the transport goes.
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM transports WHERE addr='other@example.org'"), 0u);
  EXPECT_TRUE(a.queued().empty());
}

// A setting received from another device while the loops run is applied without pausing
// them: the receiving code runs inside a loop task, which a pause would stop while it held
// the guard, and I/O would never resume. The move-folder setting restarts the loops from a
// task of their own instead.
TEST(SyncExecute, ReceivedSettingIsAppliedWhileIoKeepsRunning) {
  // A runtime of its own with two workers, as the loops have to run in the background while the
  // test thread waits for single tasks.
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  testing::TestContext t;
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  ASSERT_TRUE(async::block_on(rt, t->start_io()));
  // The loops must be running before the items are executed; otherwise there would be nothing that
  // a pause could stop.
  ASSERT_TRUE(t->scheduler().is_started());
  // Taken before the batch, so that a larger value later proves a restart.
  const uint64_t changed_at = t->scheduler().io_changed_at.load();

  // The move-folder setting, which restarts the loops, comes first. The name after it shows that
  // the batch goes on while the restart is under way.
  auto items = parse_sync_items(
      R"({"items":[{"timestamp":1,"data":{"Config":{"key":"MvboxMove","val":"0"}}},)"
      R"({"timestamp":2,"data":{"Config":{"key":"Displayname","val":"Phone name"}}}]})");
  ASSERT_TRUE(items);
  // That this call returns at all is part of the test: if applying a setting waited for the loops
  // to pause, the wait could last forever.
  ASSERT_TRUE(async::block_on(rt, execute_sync_items(*t, *items, 2)));

  // Both values are read before the restart is waited for, as they have to be stored once the
  // batch is done.
  EXPECT_EQ(t->get_config(Config::MvboxMove).value_or(std::nullopt), "0");
  EXPECT_EQ(t->get_config(Config::Displayname).value_or(std::nullopt), "Phone name");
  // Restarted, not paused: the loops run again and no pause is left behind.
  EXPECT_TRUE(async::testing::eventually([&] {
    return t->scheduler().io_changed_at.load() > changed_at &&
           async::block_on(rt, t->scheduler().is_running()).value_or(false);
  }));
  // A pause that was never lifted would leave this above zero.
  EXPECT_EQ(t->scheduler().paused.load(), 0);
  // The loops are stopped while the runtime that carries them is still working; the runtime itself
  // ends last.
  ASSERT_TRUE(async::block_on(rt, t->stop_io()));
  rt.stop();
}

}  // namespace
}  // namespace avelin
