// The inbox loop's server steps against the loopback Dovecot (quota warnings under a real
// quota, server metadata, the push token as a private annotation) and the background fetch
// of an account whose I/O is stopped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "calls/ice/ice_servers.hpp"
#include "configure/transports.hpp"
#include "context/context.hpp"
#include "imap/receive_interim.hpp"
#include "mailserver/mailserver.hpp"
#include "pgp/key.hpp"
#include "pgp/message.hpp"
#include "scheduler/scheduler.hpp"
#include "scheduler/server_state.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using mailserver::User;

class ServerStateTest : public mailserver::MailServerTest {
 protected:
  void SetUp() override {
    MailServerTest::SetUp();
    if (IsSkipped()) return;
    testing::trust_ca_file(server().ca_file);
    static int n = 0;
    auto u = server().add_user("srv" + std::to_string(::getpid()) + "x" + std::to_string(++n));
    ASSERT_TRUE(u) << u.error().to_string();
    user = *u;
    ConfiguredLoginParamJson p;
    p.addr = user.address;
    p.imap.push_back({{server().host, server().ports.imap, ConnectionSecurity::Plain}, user.login});
    p.imap_password = user.password;
    p.smtp.push_back(
        {{server().host, server().ports.smtp_plain, ConnectionSecurity::Plain}, user.login});
    p.smtp_password = user.password;
    p.certificate_checks = ConfiguredCertificateChecks::Strict;
    param = p;
    EnteredLoginParam entered;  // the user chose the plain ports
    entered.addr = p.addr;
    entered.imap.security = Socket::Plain;
    entered.smtp.security = Socket::Plain;
    ASSERT_TRUE(save_transport(*t, entered, p, 1));
    ASSERT_TRUE(t->set_config(Config::MvboxMove, "0"));
    rt.start();
    IceFallbackSettings ice;
    ice.stun_host = "127.0.0.1";
    ice.turn_host = "127.0.0.1";
    ice.turn_credential = "fallback-secret";
    set_ice_fallback_settings(ice);
  }
  void TearDown() override {
    interim::set_receive_imf_for_tests(nullptr);
    rt.stop();
  }

  template <class T>
  auto run(boost::asio::awaitable<T> a) {
    return async::block_on(rt, std::move(a));
  }
  Session login() {
    auto imap = Imap::new_from_configured(*t, transport_id(), param, async::InterruptChannel());
    EXPECT_TRUE(imap);
    imaps.push_back(std::move(*imap));
    imaps.back()->interrupt_receiver.send();  // no pacing between the tests' logins
    auto s = run(imaps.back()->prepare_folders(*t));
    EXPECT_TRUE(s) << s.error().to_string();
    return std::move(*s);
  }
  uint32_t transport_id() {
    auto tr = load_configured_transport(*t);
    return tr && *tr ? (*tr)->id : 0;
  }
  void append(Session& s, size_t body_bytes, std::string id) {
    std::string msg = "From: <bob@example.test>\r\nTo: <" + user.address + ">\r\nMessage-ID: <" +
                      id + ">\r\nSubject: " + id + "\r\n\r\n" + std::string(body_bytes, 'q') + "\r\n";
    auto r = run(s.inner().append(
        "INBOX", {}, std::nullopt,
        std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size())));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // Deletes the messages whose subject is `id` from the inbox.
  void remove(Session& s, const std::string& id) {
    ASSERT_TRUE(run(s.inner().select("INBOX")));
    s.selected_folder.reset();
    auto uids = run(s.inner().uid_search(imap_proto::SearchKey::with_value("SUBJECT", id)));
    ASSERT_TRUE(uids && !uids->empty());
    std::string set;
    for (auto u : *uids) set += (set.empty() ? "" : ",") + std::to_string(u);
    ASSERT_TRUE(run(s.inner().uid_store(set, "+FLAGS (\\Deleted)")));
    ASSERT_TRUE(run(s.inner().run("EXPUNGE")));
    ASSERT_TRUE(run(s.inner().close()));
  }
  uint64_t usage_percent() {
    auto q = t->server_records().quota(transport_id());
    if (!q || !q->recent) return 0;
    auto h = get_highest_usage(*q->recent);
    return h ? h->percent : 0;
  }
  int64_t warnings() {
    return static_cast<int64_t>(
        t->sql.count("SELECT COUNT(*) FROM msgs WHERE txt LIKE '%storage is about to exceed%'")
            .value_or(-1));
  }
  std::optional<std::string> exceeding() {
    return t->get_config(Config::QuotaExceeding).value_or(std::nullopt);
  }

  async::Runtime rt{{.worker_threads = 1}};
  testing::TestContext t;
  User user;
  ConfiguredLoginParamJson param;
  std::vector<std::unique_ptr<Imap>> imaps;
};

constexpr size_t kMiB = 1024 * 1024;

TEST_F(ServerStateTest, QuotaWarnsAtEightyAndNinetyFiveAndRearmsAfterADrop) {
  Session s = login();
  auto update = [&] {
    auto r = run(update_recent_quota(*t, s));
    ASSERT_TRUE(r) << r.error().to_string();
  };
  // The instance gives every user 10 MiB.
  append(s, 7 * kMiB, "base");
  update();
  EXPECT_EQ(usage_percent(), 70u);
  EXPECT_EQ(warnings(), 0);

  append(s, 16 * kMiB / 10, "more");
  update();
  EXPECT_EQ(usage_percent(), 86u);
  EXPECT_EQ(warnings(), 1);
  EXPECT_EQ(exceeding(), "86");
  auto text = t->sql.query_value<std::string>(
      "SELECT txt FROM msgs WHERE txt LIKE '%storage is about to exceed%'");
  ASSERT_TRUE(text && *text);
  EXPECT_NE((*text)->find("already 86% are used"), std::string::npos) << **text;
  update();  // still 86 %: no second warning
  EXPECT_EQ(warnings(), 1);

  append(s, kMiB, "most");
  update();
  EXPECT_EQ(usage_percent(), 96u);
  EXPECT_EQ(warnings(), 2);
  EXPECT_EQ(exceeding(), "96");

  remove(s, "more");
  remove(s, "most");
  update();
  EXPECT_EQ(usage_percent(), 70u);
  EXPECT_EQ(exceeding(), std::nullopt);
  EXPECT_EQ(warnings(), 2);

  append(s, 16 * kMiB / 10, "again");
  update();
  EXPECT_EQ(warnings(), 3);  // re-armed

  // Another transport's server at 90 %: this one's drop to 70 % neither re-arms nor warns.
  t->server_records().set_quota(
      transport_id() + 1,
      QuotaInfo{QuotaRoots{{"other", {{"STORAGE", 90, 100}}}}, system_time_now()});
  remove(s, "again");
  update();
  EXPECT_EQ(usage_percent(), 70u);
  EXPECT_EQ(exceeding(), "86");
  EXPECT_EQ(warnings(), 3);

  // A server without the extension: the record holds why, and nothing warns.
  s.capabilities_for_tests().can_check_quota = false;
  update();
  auto q = t->server_records().quota(transport_id());
  ASSERT_TRUE(q && !q->recent);
  EXPECT_EQ(q->recent.error().to_string(), "Not supported by your provider.");
}

TEST_F(ServerStateTest, MetadataIsReadOnceThenOnlyTheIceServersAreRefreshed) {
  Session setup = login();
  // Users may not write the server's shared annotations; the test writes them into the
  // instance's attribute file, keyed by the inbox's GUID, which a private one shows. A
  // session reads the file once, so each change is seen by the next session.
  const std::string server_itself;
  const std::vector<imap_proto::MetadataEntry> own{{"/private/comment", "mine"}};
  ASSERT_TRUE(run(setup.inner().set_metadata(server_itself, own)));
  const auto file = server().dir / "mail" / user.address / "dovecot-attributes";
  std::string first;  // priv/<guid>/vendor/vendor.dovecot/pvt/server/comment
  {
    std::ifstream in(file);
    std::getline(in, first);
  }
  ASSERT_TRUE(first.starts_with("priv/")) << first;
  const std::string guid = first.substr(5, first.find('/', 5) - 5);
  auto shared = [&](std::string relay, std::string turn) {
    std::ofstream out(file, std::ios::trunc);
    const std::string key = "shared/" + guid + "/vendor/vendor.dovecot/pvt/server/vendor/avelin/";
    out << first << "\nmine\n"
        << key << "irohrelay\n" << relay << "\n" << key << "turn\n" << turn << "\n";
  };
  shared("not a url", "127.0.0.1:3478:1900000000:pass:word");
  Session s = login();

  test_clock::Scope clock(1'800'000'000);
  ASSERT_TRUE(run(update_metadata(*t, s)));
  auto md = t->server_records().metadata(transport_id());
  ASSERT_TRUE(md);
  EXPECT_EQ(md->comment, std::nullopt);  // Dovecot's own setting, unset here
  EXPECT_EQ(md->relay_url, std::nullopt);
  bool relay_warned = false;
  for (const auto& e : t.take_events())
    relay_warned |= e.starts_with("W: ") && e.find("invalid relay URL") != std::string::npos;
  EXPECT_TRUE(relay_warned);
  EXPECT_EQ(md->ice_servers_expiration_timestamp, 1900000000);
  EXPECT_EQ(md->ice_servers,
            "[{\"urls\":[\"turn:127.0.0.1:3478\"],\"username\":\"1900000000\",\"credential\":"
            "\"pass:word\"}]");

  // Far from expiry: nothing asked. Within 12 hours of it: the TURN entry alone, which now
  // does not parse, so the fallback servers take over for 7 days.
  ASSERT_TRUE(run(update_metadata(*t, s)));
  EXPECT_FALSE(testing::has_event_ending(t.take_events(), "ICE servers expired, requesting new credentials."));
  shared("https://relay.example.test/", "nohost");
  Session s2 = login();
  test_clock::set(1900000000 - 43200 + 1);
  ASSERT_TRUE(run(update_metadata(*t, s2)));
  auto evs = t.take_events();
  EXPECT_TRUE(testing::has_event_ending(evs, "ICE servers expired, requesting new credentials."));
  EXPECT_TRUE(testing::has_event_ending(
      evs, "Failed to parse TURN server metadata: Missing hostname."));
  EXPECT_TRUE(testing::has_event_ending(evs, "Will use fallback ICE servers."));
  md = t->server_records().metadata(transport_id());
  ASSERT_TRUE(md);
  EXPECT_EQ(md->relay_url, std::nullopt);  // read once: the new relay is not asked for
  EXPECT_EQ(md->ice_servers_expiration_timestamp, 1900000000 - 43200 + 1 + 604800);
  EXPECT_EQ(md->ice_servers,
            "[{\"urls\":[\"stun:127.0.0.1:3478\"],\"username\":null,\"credential\":null},"
            "{\"urls\":[\"turn:127.0.0.1:3478\"],\"username\":\"public\",\"credential\":"
            "\"fallback-secret\"}]");

  // A fallback that cannot be built (its host does not resolve) keeps the expired list's
  // expiry, so the next refresh asks again instead of a week later.
  test_clock::set(1900000000 - 43200 + 1 + 604800 - 43200 + 1);
  IceFallbackSettings unresolvable;
  unresolvable.stun_host = "nohost.invalid";
  unresolvable.turn_host = "nohost.invalid";
  unresolvable.turn_credential = "fallback-secret";
  set_ice_fallback_settings(unresolvable);
  Session s3 = login();
  EXPECT_FALSE(run(update_metadata(*t, s3)));
  md = t->server_records().metadata(transport_id());
  ASSERT_TRUE(md);
  EXPECT_EQ(md->ice_servers_expiration_timestamp, 1900000000 - 43200 + 1 + 604800);
  IceFallbackSettings ice;
  ice.stun_host = "127.0.0.1";
  ice.turn_host = "127.0.0.1";
  ice.turn_credential = "fallback-secret";
  set_ice_fallback_settings(ice);
  (void)t.take_events();

  // A server without the extension: the default record with the fallback servers.
  s2.capabilities_for_tests().can_metadata = false;
  ASSERT_TRUE(run(update_metadata(*t, s2)));
  md = t->server_records().metadata(transport_id());
  ASSERT_TRUE(md);
  EXPECT_EQ(md->comment, std::nullopt);
  EXPECT_TRUE(testing::has_event_ending(t.take_events(), "Will use fallback ICE servers."));
  // Another transport has no record of its own yet.
  EXPECT_FALSE(t->server_records().metadata(transport_id() + 1));
}

TEST_F(ServerStateTest, PushTokenIsEncryptedOnceAndStoredAsAPrivateAnnotation) {
  auto key = pgp::generate_key("push@example.test", unix_time_now());
  ASSERT_TRUE(key);
  set_push_service_key(pgp::armor(pgp::ArmorKind::PublicKey, key->public_key().to_bytes()));
  Session s = login();

  // No token: nothing at all.
  ASSERT_TRUE(run(register_token(*t, s)));
  EXPECT_EQ(push_state_name(get_push_state(*t)), "NotConnected");

  t->push_subscriber().set_device_token("device-token-1");
  // The server lacks the push extension: heartbeat, no annotation.
  ASSERT_TRUE(run(register_token(*t, s)));
  EXPECT_EQ(push_state_name(get_push_state(*t)), "Heartbeat");
  EXPECT_EQ(t->get_config(Config::EncryptedDeviceToken).value_or("x"), std::nullopt);

  s.capabilities_for_tests().can_push = true;
  ASSERT_TRUE(run(register_token(*t, s)));
  EXPECT_EQ(push_state_name(get_push_state(*t)), "Connected");
  auto encrypted = t->get_config(Config::EncryptedDeviceToken);
  ASSERT_TRUE(encrypted && *encrypted);
  EXPECT_EQ(t->get_config(Config::DeviceToken).value_or(std::nullopt), "device-token-1");
  const std::vector<std::string> names{"/private/devicetoken"};
  auto stored = run(s.inner().get_metadata("INBOX", names));
  ASSERT_TRUE(stored && stored->size() == 1);
  EXPECT_EQ((*stored)[0].value, **encrypted);

  // What the push service reads: the token padded with spaces to 512 bytes.
  ASSERT_TRUE((*encrypted)->starts_with("openpgp:"));
  auto bin = base64::decode(std::string_view(**encrypted).substr(8));
  ASSERT_TRUE(bin);
  auto plain = pgp::decrypt(
      pgp::ByteView(reinterpret_cast<const uint8_t*>(bin->data()), bin->size()), {*key}, {});
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(std::string(plain->data.begin(), plain->data.end()),
            "device-token-1" + std::string(512 - 14, ' '));

  // Registered: later iterations send nothing, even after the annotation is gone.
  const std::vector<imap_proto::MetadataEntry> cleared{{"/private/devicetoken", std::nullopt}};
  ASSERT_TRUE(run(s.inner().set_metadata("INBOX", cleared)));
  ASSERT_TRUE(run(register_token(*t, s)));
  stored = run(s.inner().get_metadata("INBOX", names));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->empty() || !(*stored)[0].value);
  set_push_service_key("");
}

TEST_F(ServerStateTest, BackgroundFetchWithIoStoppedFetchesAndRefreshesTheQuota) {
  std::vector<std::string> handed;
  interim::set_receive_imf_for_tests([&](Context&, std::string_view mid, std::span<const uint8_t>,
                                         bool, std::optional<uint32_t>)
                                         -> Result<std::optional<ReceivedMessage>> {
    handed.push_back(std::string(mid));
    return std::optional<ReceivedMessage>();
  });
  {
    Session s = login();  // configures the folders and notes the inbox's next UID
    auto primed = run(fetch_move_delete(*imaps.back(), *t, s, "INBOX", FolderMeaning::Inbox));
    ASSERT_TRUE(primed) << primed.error().to_string();
    append(s, 10, "bg1@example.test");
  }
  t.take_events();
  ASSERT_TRUE(run(background_fetch(t.ctx)));
  EXPECT_EQ(handed, std::vector<std::string>{"bg1@example.test"});
  EXPECT_TRUE(t->server_records().quota(transport_id()).has_value());
  auto evs = t.take_events();
  EXPECT_TRUE(testing::has_event_ending(evs, "background_fetch started fetching " + user.address + "."));
  bool done_line = false;
  for (const auto& e : evs) done_line |= e.find("background_fetch done for " + user.address + " took ") != std::string::npos;
  EXPECT_TRUE(done_line);
  EXPECT_FALSE(t->scheduler().is_started());  // stays stopped
  EXPECT_EQ(t->scheduler().paused.load(), 0);

  // The quota is refreshed only when its record is 12 hours old.
  auto mark = [&](std::chrono::hours age) {
    t->server_records().set_quota(
        transport_id(), QuotaInfo{std::unexpected(Error("marker")), system_time_now() - age});
  };
  auto refreshed = [&] {
    auto q = t->server_records().quota(transport_id());
    return q && q->recent.has_value();
  };
  mark(std::chrono::hours(11));
  ASSERT_TRUE(run(background_fetch(t.ctx)));
  EXPECT_FALSE(refreshed());
  mark(std::chrono::hours(12));
  ASSERT_TRUE(run(background_fetch(t.ctx)));
  EXPECT_TRUE(refreshed());
}

}  // namespace
}  // namespace avelin
