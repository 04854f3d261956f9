// Databases that older versions left behind, written by hand, migrate to the newest
// version with their data converted.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>

#include "base/text.hpp"
#include "log/log.hpp"
#include "scheduler/housekeeping.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/migrations/old_key.hpp"
#include "sql/sql.hpp"
#include "sql/test_support/old_schemas.hpp"
#include "sql/test_support/schema_check.hpp"
#include "test_support/test_context.hpp"
#include "transport/login_param.hpp"

namespace avelin {
namespace {

using testing::TestContext;

// A public-key packet (version 4) whose key material is made from `seed`.
std::vector<uint8_t> fake_key(uint8_t seed) {
  // A version 4 key body starts with the version octet, a four-byte creation time (here 0, 0, 0,
  // seed) and the algorithm number. The 32 bytes after them count up from the seed, so seed 1
  // gives 1 to 32, and different seeds give different fingerprints.
  std::vector<uint8_t> body{4, 0, 0, 0, seed, 22};
  for (int i = 1; i <= 32; ++i)
    body.push_back(static_cast<uint8_t>(seed + i - 1));
  std::vector<uint8_t> out(body.size() + 2);
  // Two header bytes go in front. 0xC6 is 0xC0 | 6, a new-format packet with tag 6, public key.
  // The length fits in one byte because the body has 6 + 32 = 38 bytes, below the 192 at which the
  // longer length forms begin.
  out[0] = 0xC6;
  out[1] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 2);
  return out;
}

// The parsed key is dereferenced unchecked, so this may be called only with keys that parse.
std::string fp(const std::vector<uint8_t>& key) {
  return migrations::key_fingerprint_hex(*migrations::SignedPublicKey::from_bytes(key));
}

// The other tests compute their expected fingerprints with the same function, so this written-out
// value is what pins it down: a version 4 fingerprint is a SHA-1 hash, 20 bytes or 40 hex digits.
TEST(Keys, FingerprintOfAVersion4Key) {
  EXPECT_EQ(fp(fake_key(1)), "C81A0AB97CD0A5A037FF7723A462F09944EA1912");
  EXPECT_FALSE(migrations::SignedPublicKey::from_bytes(std::vector<uint8_t>{1, 2, 3}).has_value());
  auto secret = fake_key(1);
  secret[0] = 0xC5;  // a secret-key packet is no public key
  EXPECT_FALSE(migrations::SignedPublicKey::from_bytes(secret).has_value());
}

// Writes an old database by hand, then opens it, which runs the migrations.
struct OldDatabase {
  TestContext t{false};
  explicit OldDatabase(std::initializer_list<const char*> scripts,
                       const std::function<void(Connection&)>& data = {}) {
    std::filesystem::create_directories(t->sql.dbfile().parent_path());
    {
      // A bare connection creates the file without running any migration. The inner block closes
      // it before the account opens the same file.
      auto c = Connection::open(t->sql.dbfile(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      // The scripts build on one another, so their order counts: first a whole schema, then the
      // changes that move it to another version.
      for (const char* s : scripts) {
        auto r = (*c)->execute_batch(s);
        EXPECT_TRUE(r.has_value()) << r.error().to_string();
      }
      if (data) data(**c);
    }
    // These checks are non-fatal because googletest's fatal ones return from the function, which a
    // constructor does not allow. Opening gives true even when the migrations fail, so success is
    // proved by the absent migration error and the version reached.
    auto opened = t->open("");
    EXPECT_TRUE(opened && *opened);
    EXPECT_EQ(t->get_migration_error(), std::nullopt);
    EXPECT_EQ(*t->sql.get_raw_config_int("dbversion"), migrations::kNewestVersion);
  }
  Sql& sql() { return t->sql; }
  std::optional<std::string> config(const char* key) {
    return *sql().query_value<std::string>("SELECT value FROM config WHERE keyname=?", {key});
  }
  int64_t value(std::string_view q, SqlValues v = {}) {
    auto r = sql().query_value<int64_t>(q, v);
    EXPECT_TRUE(r && *r) << q;
    return r && *r ? **r : -1;
  }
  std::string text(std::string_view q, SqlValues v = {}) {
    auto r = sql().query_value<std::string>(q, v);
    EXPECT_TRUE(r && *r) << q;
    return r && *r ? **r : "<none>";
  }
  std::vector<int64_t> ids(std::string_view q, SqlValues v = {}) {
    return *sql().query_list(q, v, [](const Row& r) { return r.get<int64_t>(0); });
  }
};

// The tests that read `key_contacts_map` pass true for `map`; Version60, where that table must be
// absent, passes false.
std::string diffs(Sql& sql, bool map) {
  std::string out;
  for (const auto& d : testing::schema_differences(sql, map))
    out += d + "\n";
  return out;
}

void exec(Connection& c, std::string_view sql, SqlValues v = {}) {
  auto r = c.execute(sql, v);
  EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().to_string();
}

// A stored version of 0 makes every step run. The rows give many of them something to do: a
// duplicate and a NULL setting, a repeated group member, two messages at one place on the server,
// and login settings from before transports.
TEST(OldDatabases, Version0) {
  OldDatabase db({testing::kSchemaV0}, [](Connection& c) {
    ASSERT_TRUE(c.execute_batch(R"SQL(
      INSERT INTO config (keyname, value) VALUES ('dbversion', '0'), ('server_flags', '131584'),
        ('configured_server_flags', '65792'), ('configured_inbox_folder', 'INBOX'),
        ('imap.mailbox.INBOX', '77:41'), ('dup', 'a'), ('dup', 'b'), ('nul', NULL),
        ('configured_addr', 'me@example.net'), ('configured', '1'), ('configured_mail_pw', 'pw'),
        ('configured_send_pw', 'spw'), ('bcc_self', '0'), ('configured_mail_user', 'me');
      INSERT INTO contacts (id, name, addr) VALUES (10, 'bob', 'bob@example.org');
      INSERT INTO chats (id, type, name, grpid) VALUES (12, 100, 'one', 'g1'), (13, 120, 'grp', 'grp-id');
      INSERT INTO chats_contacts (chat_id, contact_id) VALUES (13, 10), (13, 10);
      INSERT INTO msgs (id, rfc724_mid, chat_id) VALUES (10, 'gone@x', 1);
      INSERT INTO msgs (id, rfc724_mid, server_folder, server_uid, chat_id) VALUES
        (11, 'm11@x', 'INBOX', 5, 12), (12, 'm12@x', 'INBOX', 5, 12);
    )SQL")
                    .has_value());
  });
  Sql& sql = db.sql();
  EXPECT_EQ(diffs(sql, true), "");
  EXPECT_EQ(db.ids("SELECT id FROM msgs ORDER BY id"), (std::vector<int64_t>{11, 12}));
  // The server copy of messages 11 and 12 (same place) carries the later one's Message-ID.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM imap"), 1);
  EXPECT_EQ(db.text("SELECT rfc724_mid || '|' || folder || '|' || target || '|' || uid || '|' || "
                    "uidvalidity || '|' || transport_id FROM imap"),
            "m12@x|INBOX|INBOX|5|77|1");
  // The old setting held the last uid seen, while the table holds the next one expected: '77:41'
  // becomes validity 77 and next uid 42.
  EXPECT_EQ(db.text("SELECT transport_id || '|' || folder || '|' || uidvalidity || '|' || uid_next "
                    "FROM imap_sync"),
            "1|INBOX|77|42");
  // `server_flags` was 131584, which is 0x20000 + 0x200. The steps turn it into separate settings
  // for receiving and sending, both 1 here.
  EXPECT_EQ(db.config("mail_security"), "1");
  EXPECT_EQ(db.config("send_security"), "1");
  EXPECT_EQ(db.config("configured_mail_security"),
            std::nullopt);  // removed with the other login keys
  EXPECT_EQ(db.config("bcc_self"), "0");
  // Of the two `dup` rows the first survives, and the row with NULL goes altogether, because the
  // newest config table accepts neither repeated keys nor NULL values.
  EXPECT_EQ(db.config("dup"), "a");
  EXPECT_EQ(db.config("nul"), std::nullopt);
  EXPECT_EQ(db.config("show_emails"), "2");
  EXPECT_EQ(db.config("configured_provider"), "example.net");
  EXPECT_EQ(db.config("configured"), std::nullopt);
  EXPECT_EQ(db.config("configured_addr"), "me@example.net");
  EXPECT_EQ(db.config("last_housekeeping"), std::nullopt);
  // One above the highest message id, 12. `msgs_to_key_contacts` later takes up the old messages
  // from this mark.
  EXPECT_EQ(db.config("first_key_contacts_msg_id"), "13");
  // The first transport, with the provider's servers.
  auto conf =
      parse_configured_login_param(db.text("SELECT configured_param FROM transports WHERE id=1"));
  ASSERT_TRUE(conf.has_value()) << conf.error().to_string();
  EXPECT_EQ(conf->addr, "me@example.net");
  EXPECT_EQ(conf->provider_id, std::optional<std::string>("example.net"));
  // The old settings name no server, so the single IMAP entry comes from the provider, while the
  // two passwords below come from the old settings.
  ASSERT_EQ(conf->imap.size(), 1u);
  EXPECT_EQ(conf->imap[0].connection.host, "imap.example.net");
  EXPECT_EQ(conf->imap_password, "pw");
  EXPECT_EQ(conf->smtp_password, "spw");
  EXPECT_TRUE(
      parse_entered_login_param(db.text("SELECT entered_param FROM transports")).has_value());
  // The group's member has no key: the group goes on unencrypted, as an ad-hoc group.
  EXPECT_EQ(db.text("SELECT grpid FROM chats WHERE id=13"), "");
  EXPECT_EQ(db.text("SELECT grpid FROM chats WHERE id=12"), "");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM chats_contacts WHERE chat_id=13"), 1);
  // The contact is still in a chat, so it does not get origin 8, which the steps give to contacts
  // left in none.
  EXPECT_EQ(db.value("SELECT origin FROM contacts WHERE id=10"), 0);
}

// The base schema as version 60 had it: without what steps 61 to 68 add.
constexpr const char* kBackTo60 = R"SQL(
  ALTER TABLE contacts DROP COLUMN selfavatar_sent;
  ALTER TABLE chats DROP COLUMN muted_until;
  ALTER TABLE chats DROP COLUMN ephemeral_timer;
  ALTER TABLE msgs DROP COLUMN error;
  ALTER TABLE msgs DROP COLUMN ephemeral_timer;
  ALTER TABLE msgs DROP COLUMN ephemeral_timestamp;
  DROP INDEX msgs_index7;
  INSERT INTO config (keyname, value) VALUES ('dbversion', '60');
)SQL";

// A new database runs its steps in one write scope, an existing one step by step in
// transactions of their own: both end with the same schema, text for text.
TEST(OldDatabases, BaseSchemaStepByStepEndsAsANewDatabase) {
  // Writing 68 by hand makes this an existing database at the base version, so the runner starts
  // with step 69.
  OldDatabase old({migrations::base_schema().c_str(),
                   "INSERT INTO config (keyname, value) VALUES ('dbversion', '68');"});
  TestContext fresh;
  // Ordering by rowid means that the objects also have to be created in the same order. Indexes
  // that SQLite makes by itself have a NULL `sql`, and joining that in would turn the whole line
  // into NULL.
  auto schema = [](Sql& sql) {
    return *sql.query_list(
        "SELECT type || '|' || name || '|' || tbl_name || '|' || IFNULL(sql, '') "
        "FROM sqlite_master ORDER BY rowid",
        {}, [](const Row& r) { return r.get<std::string>(0); });
  };
  auto a = schema(old.sql());
  EXPECT_GT(a.size(), 50u);
  EXPECT_EQ(a, schema(fresh->sql));
}

TEST(OldDatabases, Version60) {
  OldDatabase db({migrations::base_schema().c_str(), kBackTo60}, [](Connection& c) {
    // The folder settings come in three forms: 'x:41' has an unreadable validity and gives 0 with
    // next uid 42, '5:0' has no last uid, and '12' lacks the uid part. Only the first leaves a row
    // in `imap_sync`.
    ASSERT_TRUE(c.execute_batch(R"SQL(
      INSERT INTO config (keyname, value) VALUES ('server_flags', '768'),
        ('configured_inbox_folder', 'INBOX'), ('imap.mailbox.INBOX', 'x:41'),
        ('configured_sentbox_folder', 'Sent'), ('imap.mailbox.Sent', '5:0'),
        ('configured_mvbox_folder', 'Mv'), ('imap.mailbox.Mv', '12');
      INSERT INTO chats (id, type, name, grpid, blocked) VALUES (10, 100, 'a', 'grp-x', 0),
        (11, 130, 'verified', 'v-id', 0), (12, 100, 'request', '', 2);
      INSERT INTO contacts (id, name, addr, authname) VALUES (10, 'Same', 's@x', 'Same'),
        (11, 'Other', 'o@x', 'Auth');
    )SQL")
                    .has_value());
  });
  EXPECT_EQ(diffs(db.sql(), false), "");
  EXPECT_EQ(db.text("SELECT grpid FROM chats WHERE id=10"), "");
  // A chat of type 130 becomes an ordinary group, type 120, and what set it apart is carried on by
  // `protected`.
  EXPECT_EQ(db.text("SELECT type || '|' || protected FROM chats WHERE id=11"), "120|1");
  EXPECT_EQ(db.value("SELECT protected FROM chats WHERE id=10"), 0);
  EXPECT_EQ(db.value("SELECT archived FROM chats WHERE id=12"), 1);
  // A name that only repeats `authname` is emptied, while 'Other' differs from 'Auth' and is kept.
  EXPECT_EQ(db.text("SELECT name FROM contacts WHERE id=10"), "");
  EXPECT_EQ(db.text("SELECT name FROM contacts WHERE id=11"), "Other");
  EXPECT_EQ(db.config("mail_security"), "0");  // 0x300 sets two bits: automatic
  EXPECT_EQ(db.config("send_security"), "0");
  EXPECT_EQ(db.config("show_emails"), "0");
  // The old database had no row for this key and gets 1, whereas the explicit 0 in Version0 stays
  // 0.
  EXPECT_EQ(db.config("bcc_self"), "1");
  EXPECT_EQ(db.config("delete_server_after"), std::nullopt);
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM transports"), 0);
  EXPECT_FALSE(*db.sql().table_exists("key_contacts_map"));
  // Folder state: an unparsable UIDVALIDITY counts as 0; no last UID, or none at all, no row.
  EXPECT_EQ(
      db.text("SELECT group_concat(transport_id || '|' || folder || '|' || uidvalidity || '|' || "
              "uid_next) FROM imap_sync"),
      "1|INBOX|0|42");
}

// Built from the same scripts as Version60, where `bcc_self` becomes 1. Here the `is_brisko` row
// keeps the step from writing it.
TEST(OldDatabases, Version60OnTheServerFamilyGetsNoCopiesToSelf) {
  OldDatabase db({migrations::base_schema().c_str(), kBackTo60}, [](Connection& c) {
    ASSERT_TRUE(c.execute_batch("INSERT INTO config (keyname, value) VALUES ('is_brisko', '1');")
                    .has_value());
  });
  EXPECT_EQ(db.config("bcc_self"), std::nullopt);
}

// `protected` brings the base schema to the layout that belongs to version 69. `mime_modified` is
// ahead of the stored version: adding it once more would fail in SQLite with a duplicate column,
// so the step that adds it has to notice that it is there.
TEST(OldDatabases, Version69WithMimeModifiedSkipsStep72) {
  OldDatabase db({migrations::base_schema().c_str()}, [](Connection& c) {
    ASSERT_TRUE(c.execute_batch("ALTER TABLE chats ADD COLUMN protected INTEGER DEFAULT 0;"
                                "ALTER TABLE msgs ADD COLUMN mime_modified INTEGER DEFAULT 0;"
                                "INSERT INTO config (keyname, value) VALUES ('dbversion', '69');")
                    .has_value());
  });
  EXPECT_EQ(diffs(db.sql(), false), "");
}

// No provider is found for `home.test`, so the servers must come from the `configured_` keys.
// `mail_server` names another host than `configured_mail_server`, which shows that entered and
// configured settings are kept apart. A failing ASSERT_TRUE leaves only this helper, not the test
// that calls it.
void configured_home_account(Connection& c) {
  ASSERT_TRUE(c.execute_batch(R"SQL(
    INSERT INTO config (keyname, value) VALUES ('configured_addr', 'me@home.test'),
      ('configured', '1'), ('configured_mail_server', 'imap.home.test'),
      ('configured_mail_port', '993'), ('configured_mail_security', '1'),
      ('configured_send_server', 'smtp.home.test'), ('configured_send_port', '465'),
      ('configured_send_security', '7'), ('configured_mail_user', 'me'),
      ('configured_send_user', 'me-smtp'), ('configured_mail_pw', 'p1'),
      ('configured_send_pw', 'p2'), ('mail_server', 'entered.home.test'),
      ('configured_imap_servers', '[]'), ('delete_server_after', '0');
  )SQL")
                  .has_value());
}

TEST(OldDatabases, Version120) {
  auto key = fake_key(7);
  OldDatabase db({testing::kSchemaV120}, [&](Connection& c) {
    configured_home_account(c);
    ASSERT_TRUE(c.execute_batch(R"SQL(
      INSERT INTO imap (id, rfc724_mid, folder, target, uid, uidvalidity) VALUES
        (3, 'mid@x', 'INBOX', 'INBOX', 7, 9), (4, 'nul@x', 'INBOX', 'INBOX', 8, NULL);
      INSERT INTO imap_markseen (id) VALUES (3);
      INSERT INTO imap_sync (folder, uidvalidity, uid_next) VALUES ('INBOX', 9, 8);
      INSERT INTO contacts (id, name, addr) VALUES (10, 'peer', 'peer@x');
      INSERT INTO chats (id, type, name) VALUES (20, 100, 'peer');
      INSERT INTO chats_contacts (chat_id, contact_id) VALUES (20, 10);
    )SQL")
                    .has_value());
    exec(c,
         "INSERT INTO acpeerstates (addr, public_key, public_key_fingerprint) VALUES ('peer@x', ?, "
         "?)",
         {key, fp(key)});
  });
  EXPECT_EQ(diffs(db.sql(), true), "");
  EXPECT_EQ(db.config("bcc_self"), "1");
  auto conf =
      parse_configured_login_param(db.text("SELECT configured_param FROM transports WHERE id=1"));
  ASSERT_TRUE(conf.has_value()) << conf.error().to_string();
  ASSERT_EQ(conf->imap.size(), 1u);
  EXPECT_EQ(conf->imap[0].connection.host, "imap.home.test");
  EXPECT_EQ(conf->imap[0].connection.port, 993);
  EXPECT_EQ(conf->imap[0].connection.security, ConnectionSecurity::Tls);
  // 7 is no socket security: the stored server is tried with TLS, then STARTTLS.
  ASSERT_EQ(conf->smtp.size(), 2u);
  EXPECT_EQ(conf->smtp[0].connection.security, ConnectionSecurity::Tls);
  EXPECT_EQ(conf->smtp[1].connection.security, ConnectionSecurity::Starttls);
  EXPECT_EQ(conf->smtp[1].connection.port, 465);
  EXPECT_EQ(conf->smtp[0].user, "me-smtp");
  EXPECT_EQ(conf->provider_id, std::nullopt);
  auto entered =
      parse_entered_login_param(db.text("SELECT entered_param FROM transports WHERE id=1"));
  ASSERT_TRUE(entered.has_value());
  EXPECT_EQ(entered->imap.server, "entered.home.test");
  // Server state moves to transport 1; the row with a NULL goes, and with it the seen flags.
  EXPECT_EQ(db.text("SELECT transport_id || '|' || rfc724_mid FROM imap"), "1|mid@x");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM imap_markseen"), 0);
  // This schema already stored the next uid, so 8 is taken over without adding one, unlike the
  // last uid in the settings of Version0.
  EXPECT_EQ(db.text("SELECT transport_id || '|' || uid_next FROM imap_sync"), "1|8");
  // The peer with a key became a key contact, and the one-to-one chat uses it.
  auto k = db.value("SELECT id FROM contacts WHERE fingerprint=?", {fp(key)});
  // The key contact is a new row. The old contact keeps its id 10 and is linked to the new one
  // through the map.
  EXPECT_GT(k, 10);
  EXPECT_EQ(db.ids("SELECT contact_id FROM chats_contacts WHERE chat_id=20"),
            std::vector<int64_t>{k});
  EXPECT_EQ(db.value("SELECT new_id FROM key_contacts_map WHERE old_id=10"), k);
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM public_keys WHERE fingerprint=?", {fp(key)}), 1);
}

TEST(OldDatabases, Version131KeyContacts) {
  // A trailing `v` marks the key stored as verified for the same peer: k2 and k2v are bob's, k3
  // and k3v carol's. Alice's k1 serves as both, and dave gets no key from here.
  auto k1 = fake_key(1), k2 = fake_key(2), k2v = fake_key(3), k3 = fake_key(4), k3v = fake_key(5),
       k5 = fake_key(6);
  OldDatabase db({testing::kSchemaV120, testing::kChangesV131}, [&](Connection& c) {
    ASSERT_TRUE(c.execute_batch(R"SQL(
      INSERT INTO config (keyname, value) VALUES ('configured_addr', 'me@x');
      INSERT INTO contacts (id, name, addr, origin, last_seen) VALUES
        (10, 'alice', 'alice@x', 16, 5), (11, 'bob', 'bob@x', 16, 0), (12, 'carol', 'carol@x', 16, 0),
        (13, 'dave', 'dave@x', 16, 0), (14, 'alice2', 'alice2@x', 16, 0), (15, 'eve', 'eve@x', 16, 0);
      INSERT INTO chats (id, type, name, grpid, protected) VALUES
        (20, 100, 'alice', '', 0), (21, 100, 'dave', '', 0), (22, 120, 'prot', 'p1', 1),
        (23, 120, 'open', 'g2', 0), (24, 160, 'bc', 'b1', 0), (25, 140, 'list', 'l1', 0),
        (26, 100, 'alice2', '', 0);
      INSERT INTO chats_contacts (chat_id, contact_id, add_timestamp, remove_timestamp) VALUES
        (20, 10, 1, 0), (21, 13, 1, 0), (22, 11, 1, 0), (22, 12, 1, 0), (22, 13, 1, 2),
        (23, 10, 1, 0), (23, 15, 1, 0), (24, 15, 1, 0), (24, 13, 1, 0), (26, 14, 1, 0);
      INSERT INTO msgs (id, chat_id, from_id, to_id, param) VALUES
        (30, 20, 10, 1, 'c=1'), (31, 20, 1, 10, 'a=b' || char(10) || 'c=1'), (32, 20, 10, 1, 'a=b'),
        (33, 5, 10, 1, 'c=1');
    )SQL")
                    .has_value());
    auto peer =
        "INSERT INTO acpeerstates (addr, last_seen, public_key, public_key_fingerprint, "
        "gossip_key, gossip_key_fingerprint, verified_key, verified_key_fingerprint, "
        "verifier, prefer_encrypted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    using Key = std::optional<std::vector<uint8_t>>;
    using Text = std::optional<std::string>;
    exec(c, peer, {"alice@x", 100, k1, fp(k1), Key(), Text(), k1, fp(k1), "alice@x", 1});
    // The same key as alice's, but seen earlier, 50 against 100, so alice's name and address must
    // win for the shared key contact.
    exec(c, peer, {"alice2@x", 50, k1, fp(k1), Key(), Text(), Key(), Text(), "", 1});
    // Bob has no key of his own in the first columns, only a gossiped one and a different verified
    // one, which gives him two key contacts.
    exec(c, peer, {"bob@x", 10, Key(), Text(), k2, fp(k2), k2v, fp(k2v), "carol@x", 1});
    exec(c, peer, {"carol@x", 10, k3, fp(k3), Key(), Text(), k3v, fp(k3v), "", 1});
    // State 20 instead of 1 puts eve among the 'reset' peers in the log line checked at the end.
    exec(c, peer, {"eve@x", 10, k5, fp(k5), Key(), Text(), Key(), Text(), "", 20});
    // These three bytes are no key packet, so dave gets no key contact and remains a contact by
    // address.
    exec(c, peer,
         {"dave@x", 10, std::vector<uint8_t>{1, 2, 3}, "BAD", Key(), Text(), Key(), Text(), "", 1});
  });
  Sql& sql = db.sql();
  EXPECT_EQ(diffs(sql, true), "");
  auto contact_of = [&](const std::vector<uint8_t>& k) {
    return db.value("SELECT id FROM contacts WHERE fingerprint=?", {fp(k)});
  };
  int64_t c1 = contact_of(k1), c2 = contact_of(k2), c2v = contact_of(k2v), c3 = contact_of(k3),
          c3v = contact_of(k3v), c5 = contact_of(k5);
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM contacts WHERE fingerprint!=''"), 6);
  // The key contact of a shared key keeps the values of the peer seen last.
  EXPECT_EQ(db.text("SELECT name || '|' || addr FROM contacts WHERE id=?", {c1}), "alice|alice@x");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM public_keys"), 7);  // the unparsable key is copied too
  EXPECT_EQ(db.ids("SELECT old_id FROM key_contacts_map ORDER BY old_id"),
            (std::vector<int64_t>{10, 11, 12, 14, 15}));
  // The old contact of alice2 maps to the contact that carries alice's address, since the key
  // decides here and not the address.
  EXPECT_EQ(db.value("SELECT new_id FROM key_contacts_map WHERE old_id=14"), c1);
  EXPECT_EQ(db.value("SELECT new_id FROM key_contacts_map WHERE old_id=11"), c2);
  // Verifications: by the user, by another verified contact, by someone unknown.
  EXPECT_EQ(db.value("SELECT verifier FROM contacts WHERE id=?", {c1}), 1);
  EXPECT_EQ(db.value("SELECT verifier FROM contacts WHERE id=?", {c2v}), c3v);
  EXPECT_EQ(db.value("SELECT verifier FROM contacts WHERE id=?", {c3v}), c3v);
  // Chats.
  auto members = [&](int chat) {
    return db.ids("SELECT contact_id FROM chats_contacts WHERE chat_id=? ORDER BY contact_id",
                  {chat});
  };
  EXPECT_EQ(members(20), std::vector<int64_t>{c1});
  EXPECT_EQ(members(21), std::vector<int64_t>{13});
  // A protected group goes over to the contacts of the verified keys, c2v and c3v, not c2 and c3.
  // Dave had left it and has no key contact, so his row goes as well.
  EXPECT_EQ(members(22), (std::vector<int64_t>{c2v, c3v}));
  EXPECT_EQ(db.value("SELECT protected FROM chats WHERE id=22"), 1);
  // Alice and eve both have key contacts, yet this group keeps the contacts by address and loses
  // its group id, so it goes on unencrypted.
  EXPECT_EQ(members(23), (std::vector<int64_t>{10, 15}));
  EXPECT_EQ(db.text("SELECT grpid || '|' || protected FROM chats WHERE id=23"), "|0");
  // Eve is replaced by her key contact, and dave, who has none, is dropped from the list.
  EXPECT_EQ(members(24), std::vector<int64_t>{c5});
  EXPECT_EQ(members(26), std::vector<int64_t>{14});
  // Contacts left in no chat are hidden.
  EXPECT_EQ(db.ids("SELECT id FROM contacts WHERE origin=8 ORDER BY id"),
            (std::vector<int64_t>{11, 12, std::min(c2, c3), std::max(c2, c3)}));
  EXPECT_EQ(db.config("first_key_contacts_msg_id"), "34");

  // Housekeeping's continuation rewrites messages that carry "c=1", in chats above 9.
  auto info = [&](std::string_view text) { log_info(*db.t, text); };
  ASSERT_TRUE(msgs_to_key_contacts(db.t->sql, info).has_value());
  EXPECT_EQ(db.text("SELECT from_id || '|' || to_id FROM msgs WHERE id=30"),
            std::to_string(c1) + "|1");
  // Here the marker stands on the second line of `param`, and the recipient is the one to be
  // rewritten because the own contact, 1, is the sender.
  EXPECT_EQ(db.text("SELECT from_id || '|' || to_id FROM msgs WHERE id=31"),
            "1|" + std::to_string(c1));
  // Left alone for lack of the marker. Message 33 below has the marker but lies in chat 5, so it
  // stays as well.
  EXPECT_EQ(db.value("SELECT from_id FROM msgs WHERE id=32"), 10);
  EXPECT_EQ(db.value("SELECT from_id FROM msgs WHERE id=33"), 10);
  EXPECT_EQ(*sql.get_raw_config_i64("first_key_contacts_msg_id"), 0);
  auto events = db.t.take_events();
  // The map in the line reads old id to new id, and the doubled space is part of the logged text.
  EXPECT_TRUE(testing::has_event_ending(
      events, "Created key-contacts  with 'reset' peerstate identified by autocrypt key: {15: " +
                  std::to_string(c5) + "}"));
}

TEST(OldDatabases, Version142) {
  OldDatabase db({testing::kSchemaV120, testing::kChangesV131, testing::kChangesV142},
                 [](Connection& c) {
                   ASSERT_TRUE(c.execute_batch(R"SQL(
      INSERT INTO contacts (id, name, addr) VALUES (10, 'Zoë', 'z@x');
      INSERT INTO chats (id, type, name) VALUES (10, 120, 'Group');
      INSERT INTO config (keyname, value) VALUES ('bcc_self', '0');
    )SQL")
                                   .has_value());
                 });
  EXPECT_EQ(diffs(db.sql(), false), "");
  // The steps compute no normalized names for rows that are already there. They leave NULL, so
  // code that reads the column has to expect it.
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM contacts WHERE id=10 AND name_normalized IS NULL"), 1);
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM chats WHERE id=10 AND name_normalized IS NULL"), 1);
  EXPECT_EQ(db.config("bcc_self"), "0");
}

}  // namespace
}  // namespace avelin
