/*
 * Brings a database to the newest schema version, or creates it there. run_migrations tells the
 * two cases apart by the config table and keeps the facts of the run in one Run, whose start
 * version decides which steps still apply. Plain SQL steps sit in tables by version; steps that
 * need data or settings are functions. On an existing database a script step commits together with
 * its version number, and code that writes config by SQL must refresh the config cache afterwards.
 * A new database is made within a single transaction, from one script or step by step.
 */
#include "sql/migrations/migrations.hpp"

#include <chrono>

#include "base/text.hpp"
#include "contact-tools/address.hpp"
#include "sql/sql.hpp"

namespace avelin {

namespace migrations {

// Declared ahead because create_by_steps calls it before its definition below.
Result<void> create_base_schema(Sql& sql, int version);

namespace {

std::string failed_for(int version) {
  return "execute_migration failed for version " + std::to_string(version);
}

// Reads the stored version inside a step's transaction and checks that `version` is new.
Result<void> check_version_below(Connection& c, int version) {
  // Reading within the transaction keeps the check and the following write together. A NULL value
  // counts as version 0.
  AV_TRY(auto text,
         c.query_row("SELECT IFNULL(value, ?) FROM config WHERE keyname=?;", {"0", "dbversion"},
                     [](const Row& r) { return r.get<std::string>(0); }));
  auto current = text::parse_int<int32_t>(text);
  if (!current) return fail("invalid stored dbversion " + text::quoted(text));
  // Refuses a version that is already reached: with 115 stored, 115 fails and 116 passes. Gaps are
  // allowed, since several versions have no step of their own.
  if (version <= *current) return fail("Db version must be increased");
  return ok();
}

// A step whose body runs in one transaction with the version check and write.
template <class F>
Result<void> code_step(Sql& sql, int version, F&& body) {
  // The version is written before the body runs, but both commit or roll back together, so a
  // failed body leaves the old number and the step is tried again on the next start. The write
  // goes by SQL past the config cache; callers clear the cache once this has succeeded.
  return context(sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(check_version_below(c, version));
    AV_CHECK(set_db_version_trans(c, version));
    return body(c);
  }),
                 failed_for(version));
}

// Needed after a transaction that wrote config rows by SQL, so that later reads through Sql get
// the new values.
void clear_cache(Sql& sql) {
  ConfigCacheWriter cache(sql);
  cache.clear();
}

// The facts of one call of run_migrations. start is the version found at the beginning and does
// not move as steps complete; each step compares its own number with it. db_existed selects
// between steps that must preserve a user's data and the shorter way for a new database.
// recode_avatar is set along the way and becomes the result of run_migrations.
struct Run {
  const MigrationEnv& env;
  Sql& sql;
  int start = 0;
  bool db_existed = false;
  bool recode_avatar = false;
};

// Scripts of the steps, by version.
struct ScriptStep {
  int version;
  const char* script;
};

// Entries must stay in ascending order, because scripts() runs them as they stand and later ones
// build on earlier ones: 18 adds columns to the table that 10 creates, and 34 extends that of 12.
// Missing numbers either need no change or are handled by code in steps_up_to_115, such as 50 and
// 59. Shipped entries must not be edited, since databases already past them would not see the
// change.
constexpr ScriptStep kScriptsBefore68[] = {
    {1,
     "CREATE TABLE leftgrps ( id INTEGER PRIMARY KEY, grpid TEXT DEFAULT '');\n"
     "CREATE INDEX leftgrps_index1 ON leftgrps (grpid);"},
    {2, "ALTER TABLE contacts ADD COLUMN authname TEXT DEFAULT '';"},
    {7,
     "CREATE TABLE keypairs (id INTEGER PRIMARY KEY, addr TEXT DEFAULT '' COLLATE NOCASE, "
     "is_default INTEGER DEFAULT 0, private_key, public_key, created INTEGER DEFAULT 0);"},
    {10,
     "CREATE TABLE acpeerstates (id INTEGER PRIMARY KEY, addr TEXT DEFAULT '' COLLATE NOCASE, "
     "last_seen INTEGER DEFAULT 0, last_seen_autocrypt INTEGER DEFAULT 0, public_key, "
     "prefer_encrypted INTEGER DEFAULT 0);\n"
     "CREATE INDEX acpeerstates_index1 ON acpeerstates (addr);"},
    {12,
     "CREATE TABLE msgs_mdns ( msg_id INTEGER,  contact_id INTEGER);\n"
     "CREATE INDEX msgs_mdns_index1 ON msgs_mdns (msg_id);"},
    {17,
     "ALTER TABLE chats ADD COLUMN archived INTEGER DEFAULT 0;\n"
     "CREATE INDEX chats_index2 ON chats (archived);\n"
     "ALTER TABLE msgs ADD COLUMN starred INTEGER DEFAULT 0;\n"
     "CREATE INDEX msgs_index5 ON msgs (starred);"},
    {18,
     "ALTER TABLE acpeerstates ADD COLUMN gossip_timestamp INTEGER DEFAULT 0;\n"
     "ALTER TABLE acpeerstates ADD COLUMN gossip_key;"},
    {27,
     "DELETE FROM msgs WHERE chat_id=1 OR chat_id=2;\n"
     "CREATE INDEX chats_contacts_index2 ON chats_contacts (contact_id);\n"
     "ALTER TABLE msgs ADD COLUMN timestamp_sent INTEGER DEFAULT 0;\n"
     "ALTER TABLE msgs ADD COLUMN timestamp_rcvd INTEGER DEFAULT 0;"},
    {34,
     "ALTER TABLE msgs ADD COLUMN hidden INTEGER DEFAULT 0;\n"
     "ALTER TABLE msgs_mdns ADD COLUMN timestamp_sent INTEGER DEFAULT 0;\n"
     "ALTER TABLE acpeerstates ADD COLUMN public_key_fingerprint TEXT DEFAULT '';\n"
     "ALTER TABLE acpeerstates ADD COLUMN gossip_key_fingerprint TEXT DEFAULT '';\n"
     "CREATE INDEX acpeerstates_index3 ON acpeerstates (public_key_fingerprint);\n"
     "CREATE INDEX acpeerstates_index4 ON acpeerstates (gossip_key_fingerprint);"},
    {39,
     "CREATE TABLE tokens (id INTEGER PRIMARY KEY, namespc INTEGER DEFAULT 0, foreign_id "
     "INTEGER DEFAULT 0, token TEXT DEFAULT '', timestamp INTEGER DEFAULT 0);\n"
     "ALTER TABLE acpeerstates ADD COLUMN verified_key;\n"
     "ALTER TABLE acpeerstates ADD COLUMN verified_key_fingerprint TEXT DEFAULT '';\n"
     "CREATE INDEX acpeerstates_index5 ON acpeerstates (verified_key_fingerprint);"},
    {40, "ALTER TABLE jobs ADD COLUMN thread INTEGER DEFAULT 0;"},
    {44, "ALTER TABLE msgs ADD COLUMN mime_headers TEXT;"},
    {46,
     "ALTER TABLE msgs ADD COLUMN mime_in_reply_to TEXT;\n"
     "ALTER TABLE msgs ADD COLUMN mime_references TEXT;"},
    {47, "ALTER TABLE jobs ADD COLUMN tries INTEGER DEFAULT 0;"},
    {48, "ALTER TABLE msgs ADD COLUMN move_state INTEGER DEFAULT 1;"},
    {49, "ALTER TABLE chats ADD COLUMN gossiped_timestamp INTEGER DEFAULT 0;"},
    {53,
     "CREATE TABLE locations (id INTEGER PRIMARY KEY AUTOINCREMENT, latitude REAL DEFAULT 0.0, "
     "longitude REAL DEFAULT 0.0, accuracy REAL DEFAULT 0.0, timestamp INTEGER DEFAULT 0, "
     "chat_id INTEGER DEFAULT 0, from_id INTEGER DEFAULT 0);\n"
     "CREATE INDEX locations_index1 ON locations (from_id);\n"
     "CREATE INDEX locations_index2 ON locations (timestamp);\n"
     "ALTER TABLE chats ADD COLUMN locations_send_begin INTEGER DEFAULT 0;\n"
     "ALTER TABLE chats ADD COLUMN locations_send_until INTEGER DEFAULT 0;\n"
     "ALTER TABLE chats ADD COLUMN locations_last_sent INTEGER DEFAULT 0;\n"
     "CREATE INDEX chats_index3 ON chats (locations_send_until);"},
    {54,
     "ALTER TABLE msgs ADD COLUMN location_id INTEGER DEFAULT 0;\n"
     "CREATE INDEX msgs_index6 ON msgs (location_id);"},
    {55, "ALTER TABLE locations ADD COLUMN independent INTEGER DEFAULT 0;"},
};

// Kept apart from the tables because steps_up_to_115 has to set bcc_self right after it.
constexpr const char* kScript59 =
    "CREATE TABLE devmsglabels (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT, msg_id INTEGER "
    "DEFAULT 0);\n"
    "CREATE INDEX devmsglabels_index1 ON devmsglabels (label);";

// Step 65 gives chats.ephemeral_timer no default, so chats from before it hold NULL there, while
// messages get 0. Step 63 clears the group id of chats of type 100, so that group ids are left to
// the other types.
constexpr ScriptStep kScripts60to65[] = {
    {60, "ALTER TABLE chats ADD COLUMN created_timestamp INTEGER DEFAULT 0;"},
    {61, "ALTER TABLE contacts ADD COLUMN selfavatar_sent INTEGER DEFAULT 0;"},
    {62, "ALTER TABLE chats ADD COLUMN muted_until INTEGER DEFAULT 0;"},
    {63, "UPDATE chats SET grpid='' WHERE type=100"},
    {64, "ALTER TABLE msgs ADD COLUMN error TEXT DEFAULT '';"},
    {65,
     "ALTER TABLE chats ADD COLUMN ephemeral_timer INTEGER;\n"
     "ALTER TABLE msgs ADD COLUMN ephemeral_timer INTEGER DEFAULT 0;\n"
     "ALTER TABLE msgs ADD COLUMN ephemeral_timestamp INTEGER DEFAULT 0;"},
};

// IF NOT EXISTS lets the step pass on a database that already has the index.
constexpr const char* kScript68 =
    "CREATE INDEX IF NOT EXISTS msgs_index7 ON msgs (state, hidden, chat_id);";
// Folds chat type 130 into type 120 with the new protected flag set. Later code therefore knows
// two kinds of group by that flag and not by type; chats_pass of the key-contacts migration reads
// it this way.
constexpr const char* kScript69 =
    "ALTER TABLE chats ADD COLUMN protected INTEGER DEFAULT 0;\n"
    "UPDATE chats SET protected=1, type=120 WHERE type=130;";
constexpr const char* kScript72 = "ALTER TABLE msgs ADD COLUMN mime_modified INTEGER DEFAULT 0;";

// Looked up by version, since step 77 between them is code. Steps 94 and 95 copy a table into a
// new one, because SQLite cannot add a UNIQUE constraint to an existing table. INSERT OR IGNORE
// keeps the first of several duplicates, and the indexes are created again because DROP TABLE
// removes them. The copy in 94 goes by position, so the selected columns must match the new
// table's order. The unique pair from 95 is what migrate_members relies on to notice a member
// appearing twice.
constexpr ScriptStep kScripts74to97[] = {
    {74, "UPDATE contacts SET name='' WHERE name=authname;"},
    {75, "ALTER TABLE contacts ADD COLUMN status TEXT DEFAULT '';"},
    {76, "ALTER TABLE msgs ADD COLUMN subject TEXT DEFAULT '';"},
    // 77 only writes its version.
    {78, "UPDATE chats SET archived=1 WHERE blocked=2;"},
    {79, "ALTER TABLE msgs ADD COLUMN download_state INTEGER DEFAULT 0;"},
    {80,
     "CREATE TABLE multi_device_sync (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  item TEXT DEFAULT '');"},
    {81, "ALTER TABLE msgs ADD COLUMN hop_info TEXT;"},
    {82,
     "CREATE TABLE imap (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  rfc724_mid TEXT DEFAULT '', -- Message-ID header\n"
     "  folder TEXT DEFAULT '', -- IMAP folder\n"
     "  target TEXT DEFAULT '', -- Destination folder, empty to delete.\n"
     "  uid INTEGER DEFAULT 0, -- UID\n"
     "  uidvalidity INTEGER DEFAULT 0,\n"
     "  UNIQUE (folder, uid, uidvalidity)\n"
     ");\n"
     "CREATE INDEX imap_folder ON imap(folder);\n"
     "CREATE INDEX imap_messageid ON imap(rfc724_mid);\n"
     "INSERT INTO imap (rfc724_mid, folder, target, uid, uidvalidity)\n"
     "SELECT rfc724_mid, server_folder, server_folder, server_uid,\n"
     "  (SELECT uidvalidity FROM imap_sync WHERE folder=server_folder)\n"
     "FROM msgs WHERE server_uid>0\n"
     "ON CONFLICT (folder, uid, uidvalidity)\n"
     "DO UPDATE SET rfc724_mid=excluded.rfc724_mid, target=excluded.target;"},
    {83,
     "ALTER TABLE imap_sync ADD COLUMN modseq INTEGER DEFAULT 0; -- Highest modification "
     "sequence"},
    {84,
     "CREATE TABLE msgs_status_updates (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  msg_id INTEGER,\n"
     "  update_item TEXT DEFAULT '',\n"
     "  update_item_read INTEGER DEFAULT 0 -- XXX unused\n"
     ");\n"
     "CREATE INDEX msgs_status_updates_index1 ON msgs_status_updates (msg_id);"},
    {85,
     "CREATE TABLE smtp (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  rfc724_mid TEXT NOT NULL, -- Message-ID\n"
     "  mime TEXT NOT NULL, -- SMTP payload\n"
     "  msg_id INTEGER NOT NULL, -- ID of the message in `msgs` table\n"
     "  recipients TEXT NOT NULL, -- List of recipients separated by space\n"
     "  retries INTEGER NOT NULL DEFAULT 0 -- Number of failed attempts to send the message\n"
     ");\n"
     "CREATE INDEX smtp_messageid ON smtp(rfc724_mid);"},
    {86,
     "CREATE TABLE bobstate (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  invite TEXT NOT NULL,\n"
     "  next_step INTEGER NOT NULL,\n"
     "  chat_id INTEGER NOT NULL\n"
     ");"},
    {87, "CREATE INDEX IF NOT EXISTS msgs_index8 ON msgs (ephemeral_timestamp);"},
    {88, "DROP TABLE IF EXISTS backup_blobs;"},
    {89,
     "CREATE TABLE imap_markseen (\n"
     "  id INTEGER,\n"
     "  FOREIGN KEY(id) REFERENCES imap(id) ON DELETE CASCADE\n"
     ");"},
    {90,
     "CREATE TABLE smtp_mdns (\n"
     "  msg_id INTEGER NOT NULL, -- id of the message that requested the receipt (deprecated)\n"
     "  from_id INTEGER NOT NULL, -- contact that sent the message, receipt destination\n"
     "  rfc724_mid TEXT NOT NULL, -- Message-ID header\n"
     "  retries INTEGER NOT NULL DEFAULT 0 -- Number of failed attempts\n"
     ");"},
    {91,
     "CREATE TABLE smtp_status_updates (\n"
     "  msg_id INTEGER NOT NULL UNIQUE, -- app instance message\n"
     "  first_serial INTEGER NOT NULL, -- id in msgs_status_updates\n"
     "  last_serial INTEGER NOT NULL, -- id in msgs_status_updates\n"
     "  descr TEXT NOT NULL -- text sent along with the updates\n"
     ");"},
    {92,
     "CREATE TABLE reactions (\n"
     "  msg_id INTEGER NOT NULL, -- message reacted to\n"
     "  contact_id INTEGER NOT NULL, -- reacting contact\n"
     "  reaction TEXT DEFAULT '' NOT NULL, -- emojis separated by spaces\n"
     "  PRIMARY KEY(msg_id, contact_id),\n"
     "  FOREIGN KEY(msg_id) REFERENCES msgs(id) ON DELETE CASCADE,\n"
     "  FOREIGN KEY(contact_id) REFERENCES contacts(id) ON DELETE CASCADE\n"
     ");"},
    {93, "CREATE TABLE sending_domains(domain TEXT PRIMARY KEY, dkim_works INTEGER DEFAULT 0);"},
    {94,
     "CREATE TABLE new_acpeerstates (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  addr TEXT DEFAULT '' COLLATE NOCASE,\n"
     "  last_seen INTEGER DEFAULT 0,\n"
     "  last_seen_autocrypt INTEGER DEFAULT 0,\n"
     "  public_key,\n"
     "  prefer_encrypted INTEGER DEFAULT 0,\n"
     "  gossip_timestamp INTEGER DEFAULT 0,\n"
     "  gossip_key,\n"
     "  public_key_fingerprint TEXT DEFAULT '',\n"
     "  gossip_key_fingerprint TEXT DEFAULT '',\n"
     "  verified_key,\n"
     "  verified_key_fingerprint TEXT DEFAULT '',\n"
     "  UNIQUE (addr)\n"
     ");\n"
     "INSERT OR IGNORE INTO new_acpeerstates SELECT\n"
     "  id, addr, last_seen, last_seen_autocrypt, public_key, prefer_encrypted,\n"
     "  gossip_timestamp, gossip_key, public_key_fingerprint, gossip_key_fingerprint,\n"
     "  verified_key, verified_key_fingerprint\n"
     "FROM acpeerstates;\n"
     "DROP TABLE acpeerstates;\n"
     "ALTER TABLE new_acpeerstates RENAME TO acpeerstates;\n"
     "CREATE INDEX acpeerstates_index1 ON acpeerstates (addr);\n"
     "CREATE INDEX acpeerstates_index3 ON acpeerstates (public_key_fingerprint);\n"
     "CREATE INDEX acpeerstates_index4 ON acpeerstates (gossip_key_fingerprint);\n"
     "CREATE INDEX acpeerstates_index5 ON acpeerstates (verified_key_fingerprint);"},
    {95,
     "CREATE TABLE new_chats_contacts (chat_id INTEGER, contact_id INTEGER, "
     "UNIQUE(chat_id, contact_id));\n"
     "INSERT OR IGNORE INTO new_chats_contacts SELECT chat_id, contact_id FROM chats_contacts;\n"
     "DROP TABLE chats_contacts;\n"
     "ALTER TABLE new_chats_contacts RENAME TO chats_contacts;\n"
     "CREATE INDEX chats_contacts_index1 ON chats_contacts (chat_id);\n"
     "CREATE INDEX chats_contacts_index2 ON chats_contacts (contact_id);"},
    {96, "ALTER TABLE acpeerstates ADD COLUMN verifier TEXT DEFAULT '';"},
    {97,
     "CREATE TABLE dns_cache (\n"
     "  hostname TEXT NOT NULL,\n"
     "  address TEXT NOT NULL, -- IPv4 or IPv6 address\n"
     "  timestamp INTEGER NOT NULL,\n"
     "  UNIQUE (hostname, address)\n"
     ");"},
};

constexpr ScriptStep kScripts100to107[] = {
    {100, "ALTER TABLE msgs ADD COLUMN mime_compressed INTEGER NOT NULL DEFAULT 0"},
    {101,
     "DROP TABLE smtp;\n"
     "CREATE TABLE smtp (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  rfc724_mid TEXT NOT NULL, -- Message-ID\n"
     "  mime TEXT NOT NULL, -- SMTP payload\n"
     "  msg_id INTEGER NOT NULL, -- ID of the message in `msgs` table\n"
     "  recipients TEXT NOT NULL, -- List of recipients separated by space\n"
     "  retries INTEGER NOT NULL DEFAULT 0 -- Number of failed attempts to send the message\n"
     ");"},
    {102,
     "CREATE TABLE download (\n"
     "  msg_id INTEGER NOT NULL -- id of the message stub in msgs\n"
     ");"},
    {103, "ALTER TABLE contacts ADD COLUMN is_bot INTEGER NOT NULL DEFAULT 0"},
    {104,
     "ALTER TABLE acpeerstates ADD COLUMN secondary_verified_key;\n"
     "ALTER TABLE acpeerstates ADD COLUMN secondary_verified_key_fingerprint TEXT DEFAULT '';\n"
     "ALTER TABLE acpeerstates ADD COLUMN secondary_verifier TEXT DEFAULT '';"},
    {105,
     "CREATE TABLE new_msgs_status_updates (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  msg_id INTEGER,\n"
     "  update_item TEXT DEFAULT '',\n"
     "  uid TEXT UNIQUE\n"
     ");\n"
     "INSERT OR IGNORE INTO new_msgs_status_updates SELECT id, msg_id, update_item, NULL\n"
     "  FROM msgs_status_updates;\n"
     "DROP TABLE msgs_status_updates;\n"
     "ALTER TABLE new_msgs_status_updates RENAME TO msgs_status_updates;\n"
     "CREATE INDEX msgs_status_updates_index1 ON msgs_status_updates (msg_id);\n"
     "CREATE INDEX msgs_status_updates_index2 ON msgs_status_updates (uid);"},
    {106,
     "CREATE TABLE new_config (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  keyname TEXT UNIQUE,\n"
     "  value TEXT NOT NULL\n"
     ");\n"
     "INSERT OR IGNORE INTO new_config SELECT id, keyname, value FROM config;\n"
     "DROP TABLE config;\n"
     "ALTER TABLE new_config RENAME TO config;\n"
     "CREATE INDEX config_index1 ON config (keyname);"},
    {107,
     "CREATE TABLE new_keypairs (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  private_key UNIQUE NOT NULL,\n"
     "  public_key UNIQUE NOT NULL\n"
     ");\n"
     "INSERT OR IGNORE INTO new_keypairs SELECT id, private_key, public_key FROM keypairs;\n"
     "INSERT OR IGNORE INTO config (keyname, value) VALUES ('key_id', (\n"
     "  SELECT id FROM new_keypairs WHERE private_key=(\n"
     "    SELECT private_key FROM keypairs\n"
     "    WHERE addr=(SELECT value FROM config WHERE keyname='configured_addr')\n"
     "      AND is_default=1)));\n"
     "ALTER TABLE keypairs RENAME TO old_keypairs;\n"
     "ALTER TABLE new_keypairs RENAME TO keypairs;"},
};

// Step 109 reads the key_id that 107 stored, so it cannot move before it. Step 110 gives keypairs
// back the columns addr, is_default and created that the rebuilt table of 107 lacks, and marks
// each key as default. Steps 112 and 113 drop iroh_gossip_peers with its rows and create it anew,
// so nothing from an earlier form of that table has to be converted.
constexpr ScriptStep kScripts109to115[] = {
    {109,
     "ALTER TABLE acpeerstates ADD COLUMN backward_verified_key_id INTEGER;\n"
     "UPDATE acpeerstates SET backward_verified_key_id=(SELECT value FROM config WHERE "
     "keyname='key_id') WHERE verified_key IS NOT NULL;"},
    {110,
     "ALTER TABLE keypairs ADD COLUMN addr TEXT DEFAULT '' COLLATE NOCASE;\n"
     "ALTER TABLE keypairs ADD COLUMN is_default INTEGER DEFAULT 0;\n"
     "ALTER TABLE keypairs ADD COLUMN created INTEGER DEFAULT 0;\n"
     "UPDATE keypairs SET addr=(SELECT value FROM config WHERE keyname='configured_addr'), "
     "is_default=1;"},
    {111,
     "CREATE TABLE iroh_gossip_peers (msg_id TEXT not NULL, topic TEXT NOT NULL, public_key "
     "TEXT NOT NULL)"},
    {112,
     "DROP TABLE iroh_gossip_peers;\n"
     "CREATE TABLE iroh_gossip_peers (\n"
     "  msg_id INTEGER NOT NULL,\n"
     "  topic BLOB NOT NULL,\n"
     "  public_key BLOB NOT NULL,\n"
     "  relay_server TEXT,\n"
     "  UNIQUE (public_key, topic)\n"
     ") STRICT"},
    {113,
     "DROP TABLE iroh_gossip_peers;\n"
     "CREATE TABLE iroh_gossip_peers (\n"
     "  msg_id INTEGER NOT NULL,\n"
     "  topic BLOB NOT NULL,\n"
     "  public_key BLOB NOT NULL,\n"
     "  relay_server TEXT,\n"
     "  UNIQUE (topic, public_key),\n"
     "  PRIMARY KEY (topic, public_key)\n"
     ") STRICT"},
    {114, "CREATE INDEX reactions_index1 ON reactions (msg_id)"},
    {115, "ALTER TABLE msgs ADD COLUMN txt_normalized TEXT"},
};

// The newest shown message of a chat (a draft shows too), as the chat list orders them; a
// missing row sets both columns to NULL. NULL times sort below every time, as in ORDER BY.
#define AV_NEWEST_OF(chat)                                                                \
  "(newest_msg_id, newest_msg_timestamp)=(SELECT id, timestamp FROM msgs WHERE chat_id=" \
  chat " AND (hidden=0 OR state=19) ORDER BY timestamp DESC, id DESC LIMIT 1)"
// The new row, already known to show, becomes its chat's newest when it sorts above it.
#define AV_NEWEST_TAKE_NEW                                                                  \
  "UPDATE chats SET newest_msg_id=NEW.id, newest_msg_timestamp=NEW.timestamp WHERE "       \
  "id=NEW.chat_id AND (NEW.hidden=0 OR NEW.state=19) AND (newest_msg_id IS NULL OR "       \
  "(IFNULL(NEW.timestamp,-9223372036854775808), NEW.id) > "                                \
  "(IFNULL(newest_msg_timestamp,-9223372036854775808), newest_msg_id));"

// Steps 116 to 150 that are scripts; the others are code (108 lies before).
constexpr ScriptStep kScriptsFrom116[] = {
    {116, "ALTER TABLE msgs ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0"},
    {117,
     "CREATE TABLE connection_history (\n"
     "  host TEXT NOT NULL, -- server hostname\n"
     "  port INTEGER NOT NULL, -- server port\n"
     "  alpn TEXT NOT NULL, -- ALPN such as smtp or imap\n"
     "  addr TEXT NOT NULL, -- IP address\n"
     "  timestamp INTEGER NOT NULL, -- timestamp of the most recent successful connection\n"
     "  UNIQUE (host, port, alpn, addr)\n"
     ") STRICT"},
    {118,
     "CREATE TABLE tokens_new (\n"
     "  id INTEGER PRIMARY KEY,\n"
     "  namespc INTEGER DEFAULT 0,\n"
     "  foreign_key TEXT DEFAULT '',\n"
     "  token TEXT DEFAULT '',\n"
     "  timestamp INTEGER DEFAULT 0\n"
     ") STRICT;\n"
     "INSERT INTO tokens_new\n"
     "  SELECT t.id, t.namespc, IFNULL(c.grpid, ''), t.token, t.timestamp\n"
     "  FROM tokens t LEFT JOIN chats c ON t.foreign_id=c.id;\n"
     "DROP TABLE tokens;\n"
     "ALTER TABLE tokens_new RENAME TO tokens;"},
    {119,
     "CREATE TABLE imap_send (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  mime TEXT NOT NULL, -- Message content\n"
     "  msg_id INTEGER NOT NULL, -- ID of the message in the `msgs` table\n"
     "  attempts INTEGER NOT NULL DEFAULT 0 -- Number of failed attempts to send the message\n"
     ")"},
    {120,
     "INSERT OR IGNORE INTO config (keyname, value)\n"
     "  SELECT 'delete_server_after', '0' FROM config WHERE keyname='configured'"},
    {121, "CREATE INDEX chats_index4 ON chats (name)"},
    {122, "ALTER TABLE tokens ADD COLUMN foreign_id INTEGER NOT NULL DEFAULT 0"},
    {123,
     "CREATE TABLE new_msgs_status_updates (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  msg_id INTEGER,\n"
     "  update_item TEXT DEFAULT '',\n"
     "  uid TEXT UNIQUE,\n"
     "  FOREIGN KEY(msg_id) REFERENCES msgs(id) ON DELETE CASCADE\n"
     ");\n"
     "INSERT OR IGNORE INTO new_msgs_status_updates SELECT id, msg_id, update_item, uid\n"
     "  FROM msgs_status_updates;\n"
     "DROP TABLE msgs_status_updates;\n"
     "ALTER TABLE new_msgs_status_updates RENAME TO msgs_status_updates;\n"
     "CREATE INDEX msgs_status_updates_index1 ON msgs_status_updates (msg_id);\n"
     "CREATE INDEX msgs_status_updates_index2 ON msgs_status_updates (uid);"},
    {124,
     "UPDATE chats SET protected=1 WHERE type=100 AND id IN\n"
     "  (SELECT chat_id FROM chats_contacts WHERE contact_id=1)"},
    {125,
     "CREATE TABLE http_cache (\n"
     "  url TEXT PRIMARY KEY,\n"
     "  expires INTEGER NOT NULL, -- When the cache entry is considered expired, unix seconds\n"
     "  blobname TEXT NOT NULL,\n"
     "  mimetype TEXT NOT NULL DEFAULT '', -- MIME type from the Content-Type header\n"
     "  encoding TEXT NOT NULL DEFAULT '' -- encoding from the Content-Type header\n"
     ") STRICT"},
    {126,
     "DROP TABLE http_cache;\n"
     "CREATE TABLE http_cache (\n"
     "  url TEXT PRIMARY KEY,\n"
     "  expires INTEGER NOT NULL, -- When the cache entry is considered expired, unix seconds\n"
     "  stale INTEGER NOT NULL, -- When the cache entry is considered stale, unix seconds\n"
     "  blobname TEXT NOT NULL,\n"
     "  mimetype TEXT NOT NULL DEFAULT '', -- MIME type from the Content-Type header\n"
     "  encoding TEXT NOT NULL DEFAULT '' -- encoding from the Content-Type header\n"
     ") STRICT"},
    {127,
     "INSERT OR IGNORE INTO config (keyname, value)\n"
     "  SELECT 'bcc_self', '1' FROM config WHERE keyname='delete_server_after' AND value='0'"},
    {128,
     "ALTER TABLE chats_contacts ADD COLUMN add_timestamp NOT NULL DEFAULT 0;\n"
     "ALTER TABLE chats_contacts ADD COLUMN remove_timestamp NOT NULL DEFAULT 0;"},
    {129,
     "INSERT OR IGNORE INTO config (keyname, value)\n"
     "  SELECT 'bcc_self', '1' FROM config WHERE keyname='delete_server_after' AND value!='1'"},
    {130,
     "CREATE TABLE gossip_timestamp (\n"
     "  chat_id INTEGER NOT NULL,\n"
     "  fingerprint TEXT NOT NULL, -- Upper-case fingerprint of the key.\n"
     "  timestamp INTEGER NOT NULL,\n"
     "  UNIQUE (chat_id, fingerprint)\n"
     ") STRICT;\n"
     "CREATE INDEX gossip_timestamp_index ON gossip_timestamp (chat_id, fingerprint);"},
    {133, "UPDATE chats SET protected=0 WHERE protected!=1"},
    {135,
     "CREATE TABLE stats_securejoin_sources(\n"
     "  source INTEGER PRIMARY KEY,\n"
     "  count INTEGER NOT NULL DEFAULT 0\n"
     ") STRICT;\n"
     "CREATE TABLE stats_securejoin_uipaths(\n"
     "  uipath INTEGER PRIMARY KEY,\n"
     "  count INTEGER NOT NULL DEFAULT 0\n"
     ") STRICT;\n"
     "CREATE TABLE stats_securejoin_invites(\n"
     "  already_existed INTEGER NOT NULL,\n"
     "  already_verified INTEGER NOT NULL,\n"
     "  type TEXT NOT NULL\n"
     ") STRICT;\n"
     "CREATE TABLE stats_msgs(\n"
     "  chattype INTEGER PRIMARY KEY,\n"
     "  verified INTEGER NOT NULL DEFAULT 0,\n"
     "  unverified_encrypted INTEGER NOT NULL DEFAULT 0,\n"
     "  unencrypted INTEGER NOT NULL DEFAULT 0,\n"
     "  only_to_self INTEGER NOT NULL DEFAULT 0,\n"
     "  last_counted_msg_id INTEGER NOT NULL DEFAULT 0\n"
     ") STRICT;"},
    {136,
     "CREATE TABLE stats_sending_enabled_events(timestamp INTEGER NOT NULL) STRICT;\n"
     "CREATE TABLE stats_sending_disabled_events(timestamp INTEGER NOT NULL) STRICT;"},
    {137,
     "DELETE FROM config WHERE keyname IN (\n"
     "  'configured', 'configured_imap_certificate_checks', 'configured_imap_servers',\n"
     "  'configured_mail_port', 'configured_mail_pw', 'configured_mail_security',\n"
     "  'configured_mail_server', 'configured_mail_user', 'configured_send_port',\n"
     "  'configured_send_pw', 'configured_send_security', 'configured_send_server',\n"
     "  'configured_send_user', 'configured_server_flags', "
     "'configured_smtp_certificate_checks',\n"
     "  'configured_smtp_servers')"},
    {138,
     "CREATE TABLE broadcast_secrets (\n"
     "  chat_id INTEGER PRIMARY KEY NOT NULL,\n"
     "  secret TEXT NOT NULL\n"
     ") STRICT"},
    {140,
     "CREATE TABLE new_imap (\n"
     "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
     "  transport_id INTEGER NOT NULL, -- id in the transports table\n"
     "  rfc724_mid TEXT NOT NULL, -- Message-ID header\n"
     "  folder TEXT NOT NULL, -- IMAP folder\n"
     "  target TEXT NOT NULL, -- Destination folder; empty means to delete.\n"
     "  uid INTEGER NOT NULL,\n"
     "  uidvalidity INTEGER NOT NULL,\n"
     "  UNIQUE (transport_id, folder, uid, uidvalidity)\n"
     ") STRICT;\n"
     "INSERT OR IGNORE INTO new_imap\n"
     "  SELECT id, 1, rfc724_mid, folder, target, uid, uidvalidity FROM imap;\n"
     "DROP TABLE imap;\n"
     "ALTER TABLE new_imap RENAME TO imap;\n"
     "CREATE INDEX imap_folder ON imap(transport_id, folder);\n"
     "CREATE INDEX imap_rfc724_mid ON imap(transport_id, rfc724_mid);\n"
     "CREATE TABLE new_imap_sync (\n"
     "  transport_id INTEGER NOT NULL,\n"
     "  folder TEXT NOT NULL,\n"
     "  uidvalidity INTEGER NOT NULL DEFAULT 0,\n"
     "  uid_next INTEGER NOT NULL DEFAULT 0,\n"
     "  modseq INTEGER NOT NULL DEFAULT 0,\n"
     "  UNIQUE (transport_id, folder)\n"
     ") STRICT;\n"
     "INSERT OR IGNORE INTO new_imap_sync\n"
     "  SELECT 1, folder, uidvalidity, uid_next, modseq FROM imap_sync;\n"
     "DROP TABLE imap_sync;\n"
     "ALTER TABLE new_imap_sync RENAME TO imap_sync;\n"
     "CREATE INDEX imap_sync_index ON imap_sync(transport_id, folder);"},
    {141, "CREATE INDEX imap_only_rfc724_mid ON imap(rfc724_mid)"},
    {142,
     "ALTER TABLE transports ADD COLUMN add_timestamp INTEGER NOT NULL DEFAULT 0;\n"
     "CREATE TABLE removed_transports (\n"
     "  addr TEXT NOT NULL,\n"
     "  remove_timestamp INTEGER NOT NULL,\n"
     "  UNIQUE(addr)\n"
     ") STRICT;"},
    {143,
     "ALTER TABLE chats ADD COLUMN name_normalized TEXT;\n"
     "ALTER TABLE contacts ADD COLUMN name_normalized TEXT;"},
    // The newest visible message of each chat, read for every chat-list entry, straight
    // from the index.
    {144, "CREATE INDEX msgs_index9 ON msgs (chat_id, timestamp, id, hidden, state);"},
    // The keys a queued mail gossips into its chat, recorded only once the row is sent, so
    // that a mail that never leaves does not hold back the next gossip.
    {145,
     "ALTER TABLE smtp ADD COLUMN gossip_chat_id INTEGER NOT NULL DEFAULT 0;\n"
     "ALTER TABLE smtp ADD COLUMN gossip_fingerprints TEXT NOT NULL DEFAULT '';\n"
     "ALTER TABLE smtp ADD COLUMN gossip_time INTEGER NOT NULL DEFAULT 0;"},
    // Every shown invitation adds a token, and each handshake step looks one up by its
    // text or by its group; the first index also holds what the lookup by text reads, so
    // that it never visits the table.
    {146,
     "CREATE INDEX tokens_index1 ON tokens (namespc, token, foreign_key, timestamp);\n"
     "CREATE INDEX tokens_index2 ON tokens (namespc, foreign_key);"},
    // Each chat keeps a reference to its newest shown message, so that the chat list reads
    // one row per chat instead of searching the messages of every chat. Triggers keep it
    // true on every change of a message's chat, time, visibility or draft state.
    {147,
     "ALTER TABLE chats ADD COLUMN newest_msg_id INTEGER;\n"
     "ALTER TABLE chats ADD COLUMN newest_msg_timestamp INTEGER;\n"
     "UPDATE chats SET " AV_NEWEST_OF("chats.id") ";\n"
     "CREATE TRIGGER chats_newest_insert AFTER INSERT ON chats BEGIN\n"
     "  UPDATE chats SET " AV_NEWEST_OF("NEW.id") " WHERE id=NEW.id;\n"
     "END;\n"
     "CREATE TRIGGER msgs_newest_insert AFTER INSERT ON msgs\n"
     "WHEN NEW.hidden=0 OR NEW.state=19 BEGIN\n"
     "  " AV_NEWEST_TAKE_NEW "\n"
     "END;\n"
     "CREATE TRIGGER msgs_newest_update AFTER UPDATE OF id, chat_id, timestamp, hidden, state ON msgs\n"
     "WHEN OLD.id IS NOT NEW.id OR OLD.chat_id IS NOT NEW.chat_id\n"
     "  OR OLD.timestamp IS NOT NEW.timestamp OR OLD.hidden IS NOT NEW.hidden\n"
     "  OR (OLD.state=19) IS NOT (NEW.state=19) BEGIN\n"
     "  UPDATE chats SET " AV_NEWEST_OF("OLD.chat_id") " WHERE id=OLD.chat_id AND newest_msg_id=OLD.id;\n"
     "  " AV_NEWEST_TAKE_NEW "\n"
     "END;\n"
     // A replacing insert deletes too; the pool's connections fire delete triggers then.
     "CREATE TRIGGER msgs_newest_delete AFTER DELETE ON msgs BEGIN\n"
     "  UPDATE chats SET " AV_NEWEST_OF("OLD.chat_id") " WHERE id=OLD.chat_id AND newest_msg_id=OLD.id;\n"
     "END;"},
    // A received message looks for its sender's later-sent messages in the chat: by the
    // time they were sent, not by reading every row of a burst.
    {148, "CREATE INDEX IF NOT EXISTS msgs_index10 ON msgs (chat_id, from_id, timestamp_sent);"},
    // Noticing a chat starts the timers of its messages that have one: the few of them, not
    // a read of every row of a long chat, also when nothing is fresh.
    {149, "CREATE INDEX IF NOT EXISTS msgs_index11 ON msgs (chat_id) WHERE ephemeral_timer > 0;"},
    // A received message is placed after the newest message of its chat that the user has
    // noticed, seen or sent: found at the top of these rows, not by passing every fresh row
    // above it (a burst placed at one second passed all the fresh ones before it, each).
    // 10 is the fresh state.
    {150, "CREATE INDEX IF NOT EXISTS msgs_index12 ON msgs (chat_id, timestamp) "
          "WHERE state>10 AND hidden=0;"},
};

// A script step. On a new database, whose steps run in one transaction and in order, the
// step needs no transaction nor version check of its own: a failed one takes all with it.
Result<void> script_step(Run& run, const char* script, int version) {
  // An existing database takes the full path: a transaction for this step alone, the check against
  // the stored version and a cleared cache. A failure later in the run then leaves the finished
  // steps in place.
  if (run.db_existed) return execute_migration(run.sql, script, version);
  return context(run.sql.call_write([&](Connection& c) -> Result<void> {
    AV_CHECK(set_db_version_trans(c, version));
    return c.execute_batch(script);
  }),
                 failed_for(version));
}

// Runs the steps above the start version, in table order. A database found at version 44 skips the
// entries up to and including 44 and goes on with 46. The first failure ends the run.
Result<void> scripts(Run& run, std::span<const ScriptStep> steps) {
  for (const auto& s : steps) {
    if (run.start < s.version) AV_CHECK(script_step(run, s.script, s.version));
  }
  return ok();
}

// Returns null for a version without a script. The two callers differ in what they make of that:
// the loop over 74 to 97 passes on, while steps_from_116 reports an error.
const char* script_of(std::span<const ScriptStep> steps, int version) {
  for (const auto& s : steps)
    if (s.version == version) return s.script;
  return nullptr;
}

// Splits the combined server_flags value into separate security settings for mail and send, once
// for the entered settings and once for the configured ones. Where no flags are stored, nothing is
// written. The flags themselves are left in place and the version is written last, so a repeated
// run computes the same values again.
Result<void> step67(Sql& sql) {
  for (std::string prefix : {"", "configured_"}) {
    AV_TRY(auto flags, sql.get_raw_config_int(prefix + "server_flags"));
    if (!flags) continue;
    // Returns 3 for plain, 1 for ssl and 2 for starttls. The masked value has to equal one bit
    // exactly: no bit, or two at once such as 0x300, gives 0.
    auto code = [](int masked, int plain, int ssl, int starttls) {
      if (masked == plain) return 3;
      if (masked == ssl) return 1;
      if (masked == starttls) return 2;
      return 0;
    };
    // Mail uses bits 8 to 10 and send bits 16 to 18. Flags of 0x20100 leave 0x100 under the first
    // mask, so mail_security is 2, and 0x20000 under the second, so send_security is 1.
    AV_CHECK(sql.set_raw_config_int(prefix + "mail_security",
                                    code(*flags & 0x700, 0x400, 0x200, 0x100)));
    AV_CHECK(sql.set_raw_config_int(prefix + "send_security",
                                    code(*flags & 0x70000, 0x40000, 0x20000, 0x10000)));
  }
  return set_db_version(sql, 67);
}

// Derives the provider from the domain of the configured address. Without an address there is
// nothing to look up, and an address that cannot be parsed is only logged: the version is written
// in every one of these cases, so a bad address does not stop the database from opening.
Result<void> step71(Run& run) {
  AV_TRY(auto addr, run.sql.get_raw_config("configured_addr"));
  if (addr) {
    auto parts = contact_tools::EmailAddress::parse(*addr);
    if (!parts) {
      run.env.warn("Can't parse configured address: " + *addr);
    } else {
      auto provider = run.env.provider_id_for_domain(parts->domain);
      // Stays empty when the domain has no known provider, and is then passed on as no value.
      std::optional<std::string_view> id;
      if (provider) id = *provider;
      AV_CHECK(run.sql.set_raw_config("configured_provider", id));
    }
  }
  return set_db_version(run.sql, 71);
}

// Moves the IMAP position of each configured folder out of config into the new imap_sync table.
// The old value is a text of numbers parted by colons, stored under "imap.mailbox." and the
// folder's name; folders without a name or a value are skipped.
Result<void> step73(Sql& sql) {
  AV_CHECK(sql.execute(
      "CREATE TABLE imap_sync (folder TEXT PRIMARY KEY, uidvalidity INTEGER DEFAULT 0, uid_next "
      "INTEGER DEFAULT 0);"));
  for (const char* key :
       {"configured_inbox_folder", "configured_sentbox_folder", "configured_mvbox_folder"}) {
    AV_TRY(auto folder, sql.get_raw_config(key));
    if (!folder) continue;
    AV_TRY(auto state, sql.get_raw_config("imap.mailbox." + *folder));
    if (!state) continue;
    std::string_view s = *state;
    // Takes the first two parts and ignores the rest. "1234:56:7" gives 1234 as uidvalidity and 56
    // as the last seen UID. Without a colon the second part stays empty and counts as 0, as does a
    // part that is not a number.
    auto colon = s.find(':');
    std::string_view first = s.substr(0, colon);
    std::string_view second;
    if (colon != std::string_view::npos) {
      second = s.substr(colon + 1);
      second = second.substr(0, second.find(':'));
    }
    int32_t uidvalidity = text::parse_int<int32_t>(first).value_or(0);
    int32_t last_seen = text::parse_int<int32_t>(second).value_or(0);
    // Without a last seen UID there is no position to carry over, so the folder gets no row at
    // all.
    if (last_seen <= 0) continue;
    // The next UID is one above the last seen, so 56 is stored as 57. The sum is made in 64 bits,
    // because the largest int32 plus one would overflow.
    AV_CHECK(
        sql.execute("INSERT INTO imap_sync (folder, uid_next) VALUES (?,?) "
                    "ON CONFLICT(folder) DO UPDATE SET uid_next=excluded.uid_next",
                    {*folder, static_cast<int64_t>(last_seen) + 1}));
    // The row is there already from the statement above, so this one takes the conflict branch and
    // sets only uidvalidity, leaving uid_next alone. Two settings that name the same folder
    // likewise update one row.
    AV_CHECK(
        sql.execute("INSERT INTO imap_sync (folder, uidvalidity) VALUES (?,?) "
                    "ON CONFLICT(folder) DO UPDATE SET uidvalidity=excluded.uidvalidity",
                    {*folder, uidvalidity}));
  }
  return set_db_version(sql, 73);
}

// Writes show_emails=0 for an existing database that has no value of its own, and leaves a stored
// one alone. A new database gets no row here, so it is left to whatever applies when the setting
// is absent.
Result<void> step98(Run& run) {
  if (run.db_existed) {
    AV_TRY(auto show, run.sql.get_raw_config_int("show_emails"));
    if (!show) AV_CHECK(run.sql.set_raw_config_int("show_emails", 0));
  }
  return set_db_version(run.sql, 98);
}

Result<void> step108(Run& run) {
  // Asked before the transaction opens, so that an error here leaves the database untouched and
  // the write lock is not held meanwhile.
  AV_TRY(uint32_t n, run.env.max_smtp_recipients());
  AV_CHECK(context(run.sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(set_db_version_trans(c, 108));
    return split_smtp_jobs(c, n);
  }),
                   "migration failed for version 108"));
  // The transaction changed smtp and one config value, so it is enough to correct that value in
  // the cache and the others can stay.
  ConfigCacheWriter cache(run.sql);
  cache.set("dbversion", "108");
  return ok();
}

// Takes the start time from the caller, so that step132 and create_newest log the same line. The
// system clock can be set back in between, and a negative time is then shown as zero.
void log_key_contacts_time(const MigrationEnv& env,
                           std::chrono::system_clock::time_point started) {
  auto elapsed = std::chrono::system_clock::now() - started;
  if (elapsed < elapsed.zero()) elapsed = elapsed.zero();
  env.info("key-contacts migration took " +
           text::duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)) +
           " in total.");
}

// Makes the key-contacts in one transaction with the version, then does what must wait for the
// commit. The cache is cleared because both dbversion and first_key_contacts_msg_id were written
// by SQL. The logged time includes the transaction and the clearing.
Result<void> step132(Run& run) {
  auto started = std::chrono::system_clock::now();
  AV_CHECK(
      code_step(run.sql, 132, [&](Connection& c) { return migrate_to_key_contacts(run.env, c); }));
  clear_cache(run.sql);
  log_key_contacts_time(run.env, started);
  // Housekeeping does the rewriting of old messages, so the record of its last run is unset to
  // have it come round again.
  return run.sql.set_raw_config("last_housekeeping", std::nullopt);
}

// A new database only gets the version number. In an existing one bcc_self may be added by SQL, so
// the cache is cleared after the commit.
Result<void> step139(Run& run) {
  AV_CHECK(code_step(run.sql, 139, [&](Connection& c) -> Result<void> {
    if (!run.db_existed) return ok();
    return bcc_self_for_existing(c);
  }));
  clear_cache(run.sql);
  return ok();
}

// Tables of scripts alternate with steps in code. Each call compares its own version with
// run.start, so the function can be entered with a database of any age and does only what is left.
// A step that depends on an earlier one must stay below it here.
Result<void> steps_up_to_115(Run& run) {
  AV_CHECK(scripts(run, kScriptsBefore68));
  if (run.start < 50) {
    AV_CHECK(run.sql.set_raw_config_int("show_emails", 2));
    AV_CHECK(set_db_version(run.sql, 50));
  }
  if (run.start < 59) {
    AV_CHECK(script_step(run, kScript59, 59));
    AV_TRY(auto bcc, run.sql.get_raw_config_int("bcc_self"));
    // Written only when nothing is stored, so a choice made by the user, including 0, survives.
    if (!bcc) AV_CHECK(run.sql.set_raw_config_int("bcc_self", 1));
  }
  AV_CHECK(scripts(run, kScripts60to65));
  // Has no work beyond its number, which still has to be stored.
  if (run.start < 66) AV_CHECK(set_db_version(run.sql, 66));
  if (run.start < 67) AV_CHECK(step67(run.sql));
  if (run.start < 68) AV_CHECK(script_step(run, kScript68, 68));
  if (run.start < 69) AV_CHECK(script_step(run, kScript69, 69));
  if (run.start < 71) AV_CHECK(step71(run));
  if (run.start < 72) {
    // The base schema has no such column.
    bool has = false;
    if (run.db_existed) {
      AV_TRY(has, run.sql.column_exists("msgs", "mime_modified"));
    }
    // When the column is already there, the script is passed over and no version 72 is written.
    // The stored number catches up with the write at the end of step 73, which applies to every
    // database that gets here.
    if (!has) AV_CHECK(script_step(run, kScript72, 72));
  }
  if (run.start < 73) AV_CHECK(step73(run.sql));
  // Goes by number and not through scripts(), because step 77 lies in the middle and needs more
  // than SQL.
  for (int v = 74; v <= 97; ++v) {
    if (run.start >= v) continue;
    if (v == 77) {
      // The recoding is not done here. The flag travels through Run and comes back as the result
      // of run_migrations, for the caller to act on once the database is ready.
      run.recode_avatar = true;
      AV_CHECK(set_db_version(run.sql, 77));
      continue;
    }
    if (const char* s = script_of(kScripts74to97, v)) AV_CHECK(script_step(run, s, v));
  }
  if (run.start < 98) AV_CHECK(step98(run));
  if (run.start < 99) AV_CHECK(set_db_version(run.sql, 99));
  AV_CHECK(scripts(run, kScripts100to107));
  // Needs the AUTOINCREMENT table that step 101 in the scripts above creates.
  if (run.start < 108) AV_CHECK(step108(run));
  AV_CHECK(scripts(run, kScripts109to115));
  return ok();
}

// Counts up by one and fails unless the result is the expected version. This keeps the counter and
// the loop in steps_from_116 from drifting apart if one of them is changed alone.
Result<void> inc_and_check_version(int& counter, int expected) {
  ++counter;
  if (counter != expected) return fail("Incremented value != " + std::to_string(expected));
  return ok();
}

// Walks through the versions from 116 to kNewestVersion, running code for some and a script for
// the others. Their order matters: 131 must come before 137, which deletes the old configured_
// login settings, and the rebuilt imap table of 140 must exist before 141 adds an index to it.
Result<void> steps_from_116(Run& run) {
  int counter = 115;
  for (int v = 116; v <= kNewestVersion; ++v) {
    AV_CHECK(inc_and_check_version(counter, v));
    // Versions already reached are passed over, but still counted.
    if (run.start >= counter) continue;
    switch (v) {
      case 131:
        AV_CHECK(migrate_transports(run.env, run.sql, run.db_existed));
        break;
      case 132:
        AV_CHECK(step132(run));
        break;
      // Nothing to do and no version written: the stored number goes from 133 straight to 135 with
      // the next step.
      case 134:
        break;
      case 139:
        AV_CHECK(step139(run));
        break;
      default:
        if (const char* s = script_of(kScriptsFrom116, v)) {
          AV_CHECK(script_step(run, s, v));
        } else {
          // Raising kNewestVersion without adding a script or a case ends here, so a database
          // cannot quietly miss a step.
          return fail("no migration step " + std::to_string(v));
        }
    }
  }
  return ok();
}

Result<void> run_all_steps(Run& run) {
  AV_CHECK(steps_up_to_115(run));
  return steps_from_116(run);
}

// Set through NewDatabasesStepByStep and read in run_migrations when it creates a database. It is
// kept per thread, so a guard on one thread does not change how others create theirs.
thread_local bool t_new_databases_step_by_step = false;

// The base schema stores kBaseVersion, which must also be run.start, as run_migrations has set it.
// The steps then continue from that number just as they would for an old database, but with
// db_existed false.
Result<void> create_by_steps(Run& run) {
  AV_CHECK_CTX(create_base_schema(run.sql, kBaseVersion), "Creating tables failed");
  return run_all_steps(run);
}

// A new database at the newest version from one script, in place of the base schema and
// every step (whose schema reloads after each change of it took a third of the time). What
// the steps do there beyond what they leave in the database happens as they did it.
Result<void> create_newest(Run& run) {
  auto started = std::chrono::system_clock::now();
  // A transaction of its own within the whole one, so that a statement failing halfway leaves no
  // tables behind to get in the way of the steps that run instead.
  auto made = run.sql.transaction([](Connection& c) -> Result<void> {
    for (const char* statement : newest_schema())
      AV_CHECK(c.execute_batch(statement));
    return ok();
  });
  if (!made) {
    // What stopped it (a table of that name already in the file, say) stops a step too: the
    // steps run instead, so that the failure names the step that met it.
    run.env.warn("Creating the newest schema failed, going step by step: " +
                 made.error().to_string());
    return create_by_steps(run);
  }
  // Step 77 has the own avatar recoded (there is none yet).
  run.recode_avatar = true;
  // Step 108 asks for the recipient limit, though no queued mail is there to split.
  AV_TRY(uint32_t limit, run.env.max_smtp_recipients());
  (void)limit;
  // Step 132 finds nobody configured, so nothing to convert; its time is the script's,
  // which holds that step's tables now.
  run.env.info("Starting key-contact transition.");
  // Both texts are those migrate_to_key_contacts logs for a database without a configured address,
  // so the log reads the same whichever way the database was made.
  run.env.info("Not yet configured, no need to migrate key-contacts");
  log_key_contacts_time(run.env, started);
  return ok();
}

}  // namespace

// Remembers the value found, so that guards can be nested: when an inner one ends, the flag stays
// true for the outer one. Guards must end on the thread that made them and in reverse order, or
// the wrong value is restored.
NewDatabasesStepByStep::NewDatabasesStepByStep() : outer_(t_new_databases_step_by_step) {
  t_new_databases_step_by_step = true;
}

NewDatabasesStepByStep::~NewDatabasesStepByStep() { t_new_databases_step_by_step = outer_; }

// Runs one script in a transaction with its version check and write. The cache is cleared only
// after success, since a rolled back transaction has changed no config value.
Result<void> execute_migration(Sql& sql, std::string_view script, int version) {
  AV_CHECK(code_step(sql, version, [&](Connection& c) { return c.execute_batch(script); }));
  clear_cache(sql);
  return ok();
}

// Writes the version through Sql's own config access, with no check that it grows and no shared
// transaction with the step's other writes. It suits steps that consist of the number alone, or
// that write it last and can be repeated up to there.
Result<void> set_db_version(Sql& sql, int version) {
  return sql.set_raw_config_int("dbversion", version);
}

// For use inside a running transaction. It updates a row that must exist, which create_base_schema
// provides; without that row nothing would change and no error would be returned. The config cache
// is not touched, so whoever commits the transaction has to refresh it.
Result<void> set_db_version_trans(Connection& c, int version) {
  AV_CHECK(c.execute("UPDATE config SET value=? WHERE keyname=?;",
                     {std::to_string(version), "dbversion"}));
  return ok();
}

// Creates the tables and the dbversion row together, so a database with the config table also has
// a version. The row is inserted here because set_db_version_trans can only update it.
Result<void> create_base_schema(Sql& sql, int version) {
  return sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(c.execute_batch(base_schema()));
    AV_CHECK(c.execute("INSERT INTO config (keyname, value) VALUES (?, ?);",
                       {"dbversion", std::to_string(version)}));
    return ok();
  });
}

}  // namespace migrations

// Opens the way from any stored version to the newest one and returns whether the own avatar has
// to be recoded. On an existing database an error leaves the steps already committed in place, and
// the next call goes on from the version stored then.
Result<bool> run_migrations(const MigrationEnv& env, Sql& sql) {
  using namespace migrations;
  // The config table is the sign of an existing database. It is checked once, before anything is
  // created, because it would be there in either case afterwards.
  AV_TRY_CTX(bool db_existed, sql.table_exists("config"), "failed to check if config table exists");
  Run run{env, sql};
  run.db_existed = db_existed;
  if (db_existed) {
    AV_TRY(auto v, sql.get_raw_config_int("dbversion"));
    // A database without a stored version counts as version 0, so all steps apply. With a version
    // above kNewestVersion none does, and that is not treated as an error here.
    run.start = v.value_or(0);
    AV_CHECK(run_all_steps(run));
  } else {
    // A new database is made in one transaction: its pages are written (and encrypted)
    // once, every read goes to the writer, and a failure leaves nothing. The log still
    // counts from the base schema's version, where the steps of a new database began.
    run.start = kBaseVersion;
    AV_CHECK(sql.with_whole_transaction([&]() -> Result<void> {
      return t_new_databases_step_by_step ? create_by_steps(run) : create_newest(run);
    }));
  }
  // Read back from the database rather than assumed, so the log shows what was really stored.
  AV_TRY(auto end, sql.get_raw_config_int("dbversion"));
  int end_version = end.value_or(0);
  // A database that was already current logs only its version. One that was at 140 logs "Migration
  // done from v140." first, and a new one logs its creation even if no step followed the base
  // version.
  if (!db_existed || end_version != run.start) {
    env.info(std::string(db_existed ? "" : "Created new database. ") + "Migration done from v" + std::to_string(run.start) + ".");
  }
  env.info("Database version: v" + std::to_string(end_version) + ".");
  return run.recode_avatar;
}

}  // namespace avelin
