/*
 * Tests saving, switching, deleting and synchronising transports against real context databases.
 * The fixture holds one context, t, with syncing switched on; tests that need a second device or a
 * fresh state per case open another context, b. No message travels between them: the text of the
 * item queued in one context is applied directly to the other. Row ids follow the order of the
 * saves, and several tests rely on that, since the first row is both the first primary and the one
 * left out of sync items.
 */
#include "configure/transports.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "context/context.hpp"
#include "net/connect.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

// The smallest login settings the tests need: one IMAP server, no SMTP server, and the same
// password for both. The password is copied for IMAP first and moved for SMTP afterwards; the
// other order would leave the IMAP one empty.
ConfiguredLoginParamJson configured(std::string addr, std::string password = "pw") {
  ConfiguredLoginParamJson p;
  p.addr = std::move(addr);
  p.imap = {{{"imap.x.example", 993, ConnectionSecurity::Tls}, "u"}};
  p.imap_password = password;
  p.smtp_password = std::move(password);
  p.certificate_checks = ConfiguredCertificateChecks::Automatic;
  return p;
}

class Transports : public ::testing::Test {
 protected:
  // Only t gets these settings. The second contexts in the tests below just receive items, so they
  // keep their defaults.
  void SetUp() override { allow_sync(t); }
  // Sync items are stored only while sync messages and copies to self are on.
  static void allow_sync(testing::TestContext& on) {
    ASSERT_TRUE(on->set_config_bool(Config::BccSelf, true));
    ASSERT_TRUE(on->set_config_bool(Config::SyncMsgs, true));
  }
  testing::TestContext t;
  // The empty braces are login settings in which the user entered nothing; `ts` becomes the row's
  // add time.
  void save(const std::string& addr, int64_t ts, testing::TestContext& on) {
    ASSERT_TRUE(save_transport(*on, {}, configured(addr), ts));
  }
  void save(const std::string& addr, int64_t ts) { save(addr, ts, t); }
  std::vector<std::string> rows(testing::TestContext& on) {
    return *on->sql.query_list("SELECT addr || ' ' || add_timestamp FROM transports ORDER BY id",
                               {}, [](const Row& r) { return r.get<std::string>(0); });
  }
  // Empty when no removal of this address is recorded.
  std::optional<int64_t> removed_at(const std::string& addr) {
    return *t->sql.query_value<int64_t>(
        "SELECT remove_timestamp FROM removed_transports WHERE addr=?", {addr});
  }
  // The transports part of the last queued sync item, as text.
  std::optional<std::string> queued_item(testing::TestContext& on) {
    // The highest id is the newest item. If that item is of another kind, the at() calls below
    // throw and the test fails.
    auto item = *on->sql.query_value<std::string>(
        "SELECT item FROM multi_device_sync ORDER BY id DESC LIMIT 1");
    if (!item) return std::nullopt;
    auto v = boost::json::parse(*item);
    return boost::json::serialize(v.at("data").at("Transports"));
  }
};

// The first two saves differ only in case, spaces and "mailto:", so they end in one row, whose add
// time moves from 10 to 20. The third makes a second row and leaves the primary alone.
TEST_F(Transports, SaveNormalisesAndKeepsTheRowAndTheFirstPrimary) {
  EXPECT_FALSE(*is_configured(*t));
  EXPECT_EQ(*load_configured_transport(*t), std::nullopt);
  save("One@X.example", 10);
  save(" mailto:ONE@x.example ", 20);
  save("two@x.example", 30);
  EXPECT_EQ(rows(t), (std::vector<std::string>{"one@x.example 20", "two@x.example 30"}));
  EXPECT_EQ(*t->get_config(Config::ConfiguredAddr), "one@x.example");
  auto primary = load_configured_transport(*t);
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->id, 1u);
  EXPECT_EQ((*primary)->param.imap_password, "pw");
  EXPECT_TRUE(*is_configured(*t));
  // A setting written in another form still names the primary's row.
  ASSERT_TRUE(t->sql.set_raw_config("configured_addr", "ONE@X.example"));
  primary = load_configured_transport(*t);
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->id, 1u);
  // A configured address without a row is an error, unlike the start of the test, where nothing
  // was configured and the result was empty but successful.
  ASSERT_TRUE(t->sql.set_raw_config("configured_addr", "nobody@x.example"));
  auto missing = load_configured_transport(*t);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Self address nobody@x.example doesn't have a corresponding transport");
}

// The ids in the cases are the order of insertion: 1 has entered values, 2 has none, 3 has text
// that can't be parsed. Neither a broken row nor a missing one is an error; both read as
// Automatic.
TEST_F(Transports, EnteredSecurityIsReadPerTransportAndAutomaticWhenUnknown) {
  EnteredLoginParam entered;
  entered.imap.security = Socket::Plain;
  entered.smtp.security = Socket::Starttls;
  ASSERT_TRUE(save_transport(*t, entered, configured("one@x.example"), 1));
  save("two@x.example", 2);  // entered nothing
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO transports (addr, entered_param, configured_param) VALUES ('b', 'x', '{}')"));
  struct Case {
    uint32_t id;
    Socket imap, smtp;
  };
  for (const Case& c : {Case{1, Socket::Plain, Socket::Starttls},
                        Case{2, Socket::Automatic, Socket::Automatic},
                        Case{3, Socket::Automatic, Socket::Automatic},  // unreadable
                        Case{9, Socket::Automatic, Socket::Automatic}}) {  // no such row
    SCOPED_TRACE(c.id);
    EXPECT_EQ(*entered_imap_security(*t, c.id), c.imap);
    EXPECT_EQ(*entered_smtp_security(*t, c.id), c.smtp);
  }
}

TEST_F(Transports, PrimarySwitchIsSeenThroughTheConfigurationCache) {
  save("one@x.example", 1);
  save("two@x.example", 2);
  // This read is needed: with an empty cache the check after the switch would pass even if
  // set_primary_transport did not drop the cached value.
  ASSERT_EQ(*t->get_configured_addr(), "one@x.example");  // now cached
  ASSERT_TRUE(set_primary_transport(*t, "two@x.example"));
  EXPECT_EQ(*t->get_configured_addr(), "two@x.example");
  // The former primary keeps its transport row and so remains one of the user's own addresses.
  EXPECT_TRUE(*t->is_own_address("one@x.example"));
  // A refused switch leaves the cached address as it was.
  EXPECT_FALSE(set_primary_transport(*t, "nobody@x.example"));
  EXPECT_EQ(*t->get_configured_addr(), "two@x.example");
}

// The good first row does not come back as a shorter list; the caller gets an error instead.
TEST_F(Transports, OneUndecodableRowFailsTheWholeList) {
  save("one@x.example", 1);
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO transports (addr, entered_param, configured_param) VALUES ('b', '{}', '{}')"));
  EXPECT_FALSE(load_all_transports(*t));
}

TEST_F(Transports, DeleteRecordsTheRemovalAndKeepsThePrimary) {
  test_clock::Scope clock(1'000'000);
  save("one@x.example", 1);
  save("two@x.example", 1'001'000);
  save("three@x.example", 1);
  ASSERT_TRUE(t->sql.execute(
      "INSERT INTO imap (transport_id, rfc724_mid, folder, target, uid, uidvalidity) "
      "VALUES (3, 'm', 'INBOX', 'INBOX', 1, 1), (1, 'm', 'INBOX', 'INBOX', 1, 1)"));
  auto primary = delete_transport(*t, "one@x.example");
  ASSERT_FALSE(primary);
  EXPECT_EQ(primary.error().to_string(), "Cannot delete primary transport");
  EXPECT_FALSE(delete_transport(*t, "nobody@x.example"));
  // Addresses are taken as given.
  EXPECT_FALSE(delete_transport(*t, "THREE@x.example"));

  ASSERT_TRUE(delete_transport(*t, "two@x.example"));
  EXPECT_EQ(removed_at("two@x.example"), 1'001'000);  // the later add time, not now
  ASSERT_TRUE(delete_transport(*t, "three@x.example"));
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM imap"), 1u);
  test_clock::set(1'000'500);
  // A recorded removal does not keep the user from adding the address again, even with an add time
  // of 1.
  save("three@x.example", 1);
  ASSERT_TRUE(delete_transport(*t, "three@x.example"));
  EXPECT_EQ(removed_at("three@x.example"), 1'000'500);  // the earlier removal overwritten
  EXPECT_EQ(rows(t), (std::vector<std::string>{"one@x.example 1"}));
}

// A lone transport still gives an item, with both lists empty. Once copies to self are off the
// call succeeds as before, but the number of stored items must not grow.
TEST_F(Transports, SyncItemCarriesAllButTheFirstAndStaysWithinTheSendGate) {
  save("one@x.example", 1);
  ASSERT_TRUE(send_transports_sync(*t));
  EXPECT_EQ(queued_item(t), R"({"transports":[],"removed_transports":[]})");
  save("two@x.example", 5);
  ASSERT_TRUE(t->set_config_bool(Config::BccSelf, false));
  const size_t before = *t->sql.count("SELECT COUNT(*) FROM multi_device_sync");
  ASSERT_TRUE(send_transports_sync(*t));
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM multi_device_sync"), before);
}

TEST_F(Transports, ReceivedRemovalsRespectTimes) {
  // The row stays only if local_add is later than the removal. stored_removal is the later of
  // local_removed and the received time.
  struct Case {
    int64_t local_add;
    std::optional<int64_t> local_removed;
    int64_t removal;
    bool row_stays;
    int64_t stored_removal;
  };
  // In order: equal times (100 and 100) remove the row; an add one second later (101) keeps it,
  // yet the removal is still recorded; an older removal (50) does not lower the stored 80; a newer
  // one raises 20 to 100.
  const std::vector<Case> cases = {
      {100, std::nullopt, 100, false, 100},
      {101, std::nullopt, 100, true, 100},
      {50, 80, 50, false, 80},
      {101, 20, 100, true, 100},
  };
  for (const auto& c : cases) {
    testing::TestContext b;
    save("one@x.example", 1, b);
    save("two@x.example", c.local_add, b);
    if (c.local_removed) {
      ASSERT_TRUE(b->sql.execute("INSERT INTO removed_transports VALUES ('two@x.example', ?)",
                                 {*c.local_removed}));
    }
    ASSERT_TRUE(apply_transports_sync(*b, {}, {{"two@x.example", c.removal}}));
    EXPECT_EQ(rows(b).size(), c.row_stays ? 2u : 1u) << c.local_add << " " << c.removal;
    EXPECT_EQ(*b->sql.query_value<int64_t>("SELECT remove_timestamp FROM removed_transports"),
              c.stored_removal);
  }
  // Listed as a transport and as removed: the removal decides by time.
  for (auto [added, removed, stays] : {std::tuple{10, 20, false}, std::tuple{30, 20, true}}) {
    // A fresh context per case, so that no row or removal from the case before takes part in the
    // decision.
    testing::TestContext b;
    save("one@x.example", 1, b);
    // Added at 10 and removed at 20 leaves only the first transport; added at 30 and removed at 20
    // leaves both.
    TransportData d{configured("two@x.example"), {}, added};
    ASSERT_TRUE(apply_transports_sync(*b, {d}, {{"two@x.example", removed}}));
    EXPECT_EQ(rows(b).size(), stays ? 2u : 1u);
  }
}

TEST_F(Transports, TwoDevicesOfOneAccountStayInStep) {
  testing::TestContext b;
  save("one@x.example", 1);
  save("one@x.example", 1, b);

  save("two@x.example", 7);
  ASSERT_TRUE(send_transports_sync(*t));
  auto added = queued_item(t);
  ASSERT_TRUE(added);
  ASSERT_TRUE(apply_transports_sync_item(*b, *added));
  EXPECT_EQ(rows(b), (std::vector<std::string>{"one@x.example 1", "two@x.example 7"}));
  // The login data travels with the item, so the second device can use the new transport without
  // asking for the password.
  auto two = *b->sql.query_value<std::string>(
      "SELECT configured_param FROM transports WHERE addr='two@x.example'");
  EXPECT_EQ(parse_configured_login_param(*two)->imap_password, "pw");

  // The removal is stamped with the current time, far later than the add time 7 that both devices
  // hold, so the row goes on the second device too.
  ASSERT_TRUE(delete_transport(*t, "two@x.example"));
  ASSERT_TRUE(apply_transports_sync_item(*b, *queued_item(t)));
  EXPECT_EQ(rows(b), (std::vector<std::string>{"one@x.example 1"}));
}

// The primary follows a sync sender only if both flags are true and the address belongs to a known
// transport. The loop sets one flag at a time to false for a known address; the end of the test
// tries an unknown address with both true, then the accepted case.
TEST_F(Transports, ForgedSyncMessagesChangeNothing) {
  save("one@x.example", 1);
  save("two@x.example", 1);
  TransportData evil{configured("evil@attacker.example", "stolen"), {}, 99};
  const std::string item =
      boost::json::serialize(boost::json::object{{"transports", {transport_data_json(evil)}},
                                                 {"removed_transports", {
                                                     removed_transport_data_json({"two@x.example", 99})}}});
  // Encrypted to us with our address in From, but not signed by one of our keys (the
  // pipeline hands such items to nobody).
  for (SyncOrigin forged : {SyncOrigin{"two@x.example", true, false},
                            SyncOrigin{"two@x.example", false, true}})
    EXPECT_FALSE(*adopt_sync_sender_as_primary(*t, forged));
  EXPECT_EQ(rows(t), (std::vector<std::string>{"one@x.example 1", "two@x.example 1"}));
  EXPECT_EQ(*t->get_config(Config::ConfiguredAddr), "one@x.example");

  // A repeated member refuses the whole item.
  std::string repeated = item;
  // 14 is the length of the text "timestamp":99 with its quotes; the first occurrence is replaced
  // by two members of the same name with different values.
  repeated.replace(repeated.find(R"("timestamp":99)"), 14, R"("timestamp":99,"timestamp":1)");
  EXPECT_FALSE(apply_transports_sync_item(*t, repeated));

  EXPECT_FALSE(*adopt_sync_sender_as_primary(*t, {"unknown@x.example", true, true}));
  EXPECT_TRUE(*adopt_sync_sender_as_primary(*t, {"two@x.example", true, true}));
  EXPECT_EQ(*t->get_config(Config::ConfiguredAddr), "two@x.example");
}

}  // namespace
}  // namespace avelin
