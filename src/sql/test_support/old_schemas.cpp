/*
 * Holds SQL scripts, as constant strings, that build databases in the shape of older schema
 * versions. Two of them create a whole schema in an empty database; the other two change what an
 * earlier script has made, so they run in the order kSchemaV120, kChangesV131, kChangesV142. Apart
 * from the oldest, each script ends by recording its version in the dbversion row of config. They
 * hold many statements each and need a call that runs a batch, not one that takes a single
 * statement. Nothing here opens a database or wraps the scripts in a transaction.
 */
#include "sql/test_support/old_schemas.hpp"

namespace avelin::testing {

// Starts from an empty database and leaves config without a dbversion row, so a reader of the
// version finds none. The constraints are looser than in kSchemaV120: keyname is not unique and
// value may be NULL, and chats_contacts takes the same pair twice. Two rows (10, 1) are accepted
// here, for example, but break UNIQUE(chat_id, contact_id) there. Test data may therefore contain
// duplicates and NULLs that a newer schema rejects. No contacts, chats or other rows are inserted,
// so a test has to add those it relies on.
const char* const kSchemaV0 = R"SQL(
CREATE TABLE config (id INTEGER PRIMARY KEY, keyname TEXT, value TEXT);
CREATE INDEX config_index1 ON config (keyname);
CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT DEFAULT '',
  addr TEXT DEFAULT '' COLLATE NOCASE, origin INTEGER DEFAULT 0, blocked INTEGER DEFAULT 0,
  last_seen INTEGER DEFAULT 0, param TEXT DEFAULT '');
CREATE INDEX contacts_index1 ON contacts (name COLLATE NOCASE);
CREATE INDEX contacts_index2 ON contacts (addr COLLATE NOCASE);
CREATE TABLE chats (id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER DEFAULT 0,
  name TEXT DEFAULT '', draft_timestamp INTEGER DEFAULT 0, draft_txt TEXT DEFAULT '',
  blocked INTEGER DEFAULT 0, grpid TEXT DEFAULT '', param TEXT DEFAULT '');
CREATE INDEX chats_index1 ON chats (grpid);
CREATE TABLE chats_contacts (chat_id INTEGER, contact_id INTEGER);
CREATE INDEX chats_contacts_index1 ON chats_contacts (chat_id);
CREATE TABLE msgs (id INTEGER PRIMARY KEY AUTOINCREMENT, rfc724_mid TEXT DEFAULT '',
  server_folder TEXT DEFAULT '', server_uid INTEGER DEFAULT 0, chat_id INTEGER DEFAULT 0,
  from_id INTEGER DEFAULT 0, to_id INTEGER DEFAULT 0, timestamp INTEGER DEFAULT 0,
  type INTEGER DEFAULT 0, state INTEGER DEFAULT 0, msgrmsg INTEGER DEFAULT 1,
  bytes INTEGER DEFAULT 0, txt TEXT DEFAULT '', txt_raw TEXT DEFAULT '', param TEXT DEFAULT '');
CREATE INDEX msgs_index1 ON msgs (rfc724_mid);
CREATE INDEX msgs_index2 ON msgs (chat_id);
CREATE INDEX msgs_index3 ON msgs (timestamp);
CREATE INDEX msgs_index4 ON msgs (state);
CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, added_timestamp INTEGER,
  desired_timestamp INTEGER DEFAULT 0, action INTEGER, foreign_id INTEGER, param TEXT DEFAULT '');
CREATE INDEX jobs_index1 ON jobs (desired_timestamp);
)SQL";

// A complete schema, not a step up from kSchemaV0: its plain CREATE TABLE statements fail where a
// table of that name exists, so it needs an empty database. The dbversion row at the end is needed
// by the later scripts, whose UPDATE would change nothing, without an error, if it were missing.
// Tables marked STRICT, such as tokens, refuse values of the wrong type, while the others convert
// or keep them. The REFERENCES clauses of imap_markseen and reactions take effect just on
// connections that have foreign keys switched on. Columns such as smtp.mime are NOT NULL without a
// default, so inserts must name them.
const char* const kSchemaV120 = R"SQL(
CREATE TABLE config (id INTEGER PRIMARY KEY, keyname TEXT UNIQUE, value TEXT NOT NULL);
CREATE INDEX config_index1 ON config (keyname);
CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT DEFAULT '',
  addr TEXT DEFAULT '' COLLATE NOCASE, origin INTEGER DEFAULT 0, blocked INTEGER DEFAULT 0,
  last_seen INTEGER DEFAULT 0, param TEXT DEFAULT '', authname TEXT DEFAULT '',
  selfavatar_sent INTEGER DEFAULT 0, status TEXT DEFAULT '', is_bot INTEGER NOT NULL DEFAULT 0);
CREATE INDEX contacts_index1 ON contacts (name COLLATE NOCASE);
CREATE INDEX contacts_index2 ON contacts (addr COLLATE NOCASE);
CREATE TABLE chats (id INTEGER PRIMARY KEY AUTOINCREMENT, type INTEGER DEFAULT 0,
  name TEXT DEFAULT '', draft_timestamp INTEGER DEFAULT 0, draft_txt TEXT DEFAULT '',
  blocked INTEGER DEFAULT 0, grpid TEXT DEFAULT '', param TEXT DEFAULT '',
  archived INTEGER DEFAULT 0, gossiped_timestamp INTEGER DEFAULT 0,
  locations_send_begin INTEGER DEFAULT 0, locations_send_until INTEGER DEFAULT 0,
  locations_last_sent INTEGER DEFAULT 0, created_timestamp INTEGER DEFAULT 0,
  muted_until INTEGER DEFAULT 0, ephemeral_timer INTEGER, protected INTEGER DEFAULT 0);
CREATE INDEX chats_index1 ON chats (grpid);
CREATE INDEX chats_index2 ON chats (archived);
CREATE INDEX chats_index3 ON chats (locations_send_until);
CREATE TABLE chats_contacts (chat_id INTEGER, contact_id INTEGER, UNIQUE(chat_id, contact_id));
CREATE INDEX chats_contacts_index1 ON chats_contacts (chat_id);
CREATE INDEX chats_contacts_index2 ON chats_contacts (contact_id);
CREATE TABLE msgs (id INTEGER PRIMARY KEY AUTOINCREMENT, rfc724_mid TEXT DEFAULT '',
  server_folder TEXT DEFAULT '', server_uid INTEGER DEFAULT 0, chat_id INTEGER DEFAULT 0,
  from_id INTEGER DEFAULT 0, to_id INTEGER DEFAULT 0, timestamp INTEGER DEFAULT 0,
  type INTEGER DEFAULT 0, state INTEGER DEFAULT 0, msgrmsg INTEGER DEFAULT 1,
  bytes INTEGER DEFAULT 0, txt TEXT DEFAULT '', txt_raw TEXT DEFAULT '', param TEXT DEFAULT '',
  starred INTEGER DEFAULT 0, timestamp_sent INTEGER DEFAULT 0, timestamp_rcvd INTEGER DEFAULT 0,
  hidden INTEGER DEFAULT 0, mime_headers TEXT, mime_in_reply_to TEXT, mime_references TEXT,
  move_state INTEGER DEFAULT 1, location_id INTEGER DEFAULT 0, error TEXT DEFAULT '',
  ephemeral_timer INTEGER DEFAULT 0, ephemeral_timestamp INTEGER DEFAULT 0,
  mime_modified INTEGER DEFAULT 0, subject TEXT DEFAULT '', download_state INTEGER DEFAULT 0,
  hop_info TEXT, mime_compressed INTEGER NOT NULL DEFAULT 0, txt_normalized TEXT,
  deleted INTEGER NOT NULL DEFAULT 0);
CREATE INDEX msgs_index1 ON msgs (rfc724_mid);
CREATE INDEX msgs_index2 ON msgs (chat_id);
CREATE INDEX msgs_index3 ON msgs (timestamp);
CREATE INDEX msgs_index4 ON msgs (state);
CREATE INDEX msgs_index5 ON msgs (starred);
CREATE INDEX msgs_index6 ON msgs (location_id);
CREATE INDEX msgs_index7 ON msgs (state, hidden, chat_id);
CREATE INDEX msgs_index8 ON msgs (ephemeral_timestamp);
CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, added_timestamp INTEGER,
  desired_timestamp INTEGER DEFAULT 0, action INTEGER, foreign_id INTEGER, param TEXT DEFAULT '',
  thread INTEGER DEFAULT 0, tries INTEGER DEFAULT 0);
CREATE INDEX jobs_index1 ON jobs (desired_timestamp);
CREATE TABLE leftgrps (id INTEGER PRIMARY KEY, grpid TEXT DEFAULT '');
CREATE INDEX leftgrps_index1 ON leftgrps (grpid);
CREATE TABLE keypairs (id INTEGER PRIMARY KEY AUTOINCREMENT, private_key UNIQUE NOT NULL,
  public_key UNIQUE NOT NULL, addr TEXT DEFAULT '' COLLATE NOCASE, is_default INTEGER DEFAULT 0,
  created INTEGER DEFAULT 0);
CREATE TABLE old_keypairs (id INTEGER PRIMARY KEY, addr TEXT DEFAULT '' COLLATE NOCASE,
  is_default INTEGER DEFAULT 0, private_key, public_key, created INTEGER DEFAULT 0);
CREATE TABLE acpeerstates (id INTEGER PRIMARY KEY, addr TEXT DEFAULT '' COLLATE NOCASE,
  last_seen INTEGER DEFAULT 0, last_seen_autocrypt INTEGER DEFAULT 0, public_key,
  prefer_encrypted INTEGER DEFAULT 0, gossip_timestamp INTEGER DEFAULT 0, gossip_key,
  public_key_fingerprint TEXT DEFAULT '', gossip_key_fingerprint TEXT DEFAULT '', verified_key,
  verified_key_fingerprint TEXT DEFAULT '', verifier TEXT DEFAULT '', secondary_verified_key,
  secondary_verified_key_fingerprint TEXT DEFAULT '', secondary_verifier TEXT DEFAULT '',
  backward_verified_key_id INTEGER, UNIQUE (addr));
CREATE INDEX acpeerstates_index1 ON acpeerstates (addr);
CREATE INDEX acpeerstates_index3 ON acpeerstates (public_key_fingerprint);
CREATE INDEX acpeerstates_index4 ON acpeerstates (gossip_key_fingerprint);
CREATE INDEX acpeerstates_index5 ON acpeerstates (verified_key_fingerprint);
CREATE TABLE msgs_mdns (msg_id INTEGER, contact_id INTEGER, timestamp_sent INTEGER DEFAULT 0);
CREATE INDEX msgs_mdns_index1 ON msgs_mdns (msg_id);
CREATE TABLE tokens (id INTEGER PRIMARY KEY, namespc INTEGER DEFAULT 0,
  foreign_key TEXT DEFAULT '', token TEXT DEFAULT '', timestamp INTEGER DEFAULT 0) STRICT;
CREATE TABLE locations (id INTEGER PRIMARY KEY AUTOINCREMENT, latitude REAL DEFAULT 0.0,
  longitude REAL DEFAULT 0.0, accuracy REAL DEFAULT 0.0, timestamp INTEGER DEFAULT 0,
  chat_id INTEGER DEFAULT 0, from_id INTEGER DEFAULT 0, independent INTEGER DEFAULT 0);
CREATE INDEX locations_index1 ON locations (from_id);
CREATE INDEX locations_index2 ON locations (timestamp);
CREATE TABLE devmsglabels (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT, msg_id INTEGER DEFAULT 0);
CREATE INDEX devmsglabels_index1 ON devmsglabels (label);
CREATE TABLE imap_sync (folder TEXT PRIMARY KEY, uidvalidity INTEGER DEFAULT 0,
  uid_next INTEGER DEFAULT 0, modseq INTEGER DEFAULT 0);
CREATE TABLE multi_device_sync (id INTEGER PRIMARY KEY AUTOINCREMENT, item TEXT DEFAULT '');
CREATE TABLE imap (id INTEGER PRIMARY KEY AUTOINCREMENT, rfc724_mid TEXT DEFAULT '',
  folder TEXT DEFAULT '', target TEXT DEFAULT '', uid INTEGER DEFAULT 0,
  uidvalidity INTEGER DEFAULT 0, UNIQUE (folder, uid, uidvalidity));
CREATE INDEX imap_folder ON imap(folder);
CREATE INDEX imap_messageid ON imap(rfc724_mid);
CREATE TABLE msgs_status_updates (id INTEGER PRIMARY KEY AUTOINCREMENT, msg_id INTEGER,
  update_item TEXT DEFAULT '', uid TEXT UNIQUE);
CREATE INDEX msgs_status_updates_index1 ON msgs_status_updates (msg_id);
CREATE INDEX msgs_status_updates_index2 ON msgs_status_updates (uid);
CREATE TABLE smtp (id INTEGER PRIMARY KEY AUTOINCREMENT, rfc724_mid TEXT NOT NULL,
  mime TEXT NOT NULL, msg_id INTEGER NOT NULL, recipients TEXT NOT NULL,
  retries INTEGER NOT NULL DEFAULT 0);
CREATE TABLE bobstate (id INTEGER PRIMARY KEY AUTOINCREMENT, invite TEXT NOT NULL,
  next_step INTEGER NOT NULL, chat_id INTEGER NOT NULL);
CREATE TABLE imap_markseen (id INTEGER, FOREIGN KEY(id) REFERENCES imap(id) ON DELETE CASCADE);
CREATE TABLE smtp_mdns (msg_id INTEGER NOT NULL, from_id INTEGER NOT NULL,
  rfc724_mid TEXT NOT NULL, retries INTEGER NOT NULL DEFAULT 0);
CREATE TABLE smtp_status_updates (msg_id INTEGER NOT NULL UNIQUE, first_serial INTEGER NOT NULL,
  last_serial INTEGER NOT NULL, descr TEXT NOT NULL);
CREATE TABLE reactions (msg_id INTEGER NOT NULL, contact_id INTEGER NOT NULL,
  reaction TEXT DEFAULT '' NOT NULL, PRIMARY KEY(msg_id, contact_id),
  FOREIGN KEY(msg_id) REFERENCES msgs(id) ON DELETE CASCADE,
  FOREIGN KEY(contact_id) REFERENCES contacts(id) ON DELETE CASCADE);
CREATE INDEX reactions_index1 ON reactions (msg_id);
CREATE TABLE sending_domains(domain TEXT PRIMARY KEY, dkim_works INTEGER DEFAULT 0);
CREATE TABLE dns_cache (hostname TEXT NOT NULL, address TEXT NOT NULL,
  timestamp INTEGER NOT NULL, UNIQUE (hostname, address));
CREATE TABLE download (msg_id INTEGER NOT NULL);
CREATE TABLE iroh_gossip_peers (msg_id INTEGER NOT NULL, topic BLOB NOT NULL,
  public_key BLOB NOT NULL, relay_server TEXT, UNIQUE (topic, public_key),
  PRIMARY KEY (topic, public_key)) STRICT;
CREATE TABLE connection_history (host TEXT NOT NULL, port INTEGER NOT NULL, alpn TEXT NOT NULL,
  addr TEXT NOT NULL, timestamp INTEGER NOT NULL, UNIQUE (host, port, alpn, addr)) STRICT;
CREATE TABLE imap_send (id INTEGER PRIMARY KEY AUTOINCREMENT, mime TEXT NOT NULL,
  msg_id INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);
INSERT INTO config (keyname, value) VALUES ('dbversion', '120');
)SQL";

// Needs the tables and the dbversion row of kSchemaV120. Columns added as NOT NULL carry a default
// because SQLite refuses them otherwise, and rows already present read as 0. msgs_status_updates
// is dropped and made again, since ALTER TABLE cannot add a table-level foreign key; its old rows
// are lost, and its indexes go with it, which is why both are created anew under their old names.
// The two columns added to chats_contacts have no type, so values are kept as they are given. The
// version is raised last, so a batch that stops at an error still says 120.
const char* const kChangesV131 = R"SQL(
CREATE INDEX chats_index4 ON chats (name);
ALTER TABLE tokens ADD COLUMN foreign_id INTEGER NOT NULL DEFAULT 0;
DROP TABLE msgs_status_updates;
CREATE TABLE msgs_status_updates (id INTEGER PRIMARY KEY AUTOINCREMENT, msg_id INTEGER,
  update_item TEXT DEFAULT '', uid TEXT UNIQUE,
  FOREIGN KEY(msg_id) REFERENCES msgs(id) ON DELETE CASCADE);
CREATE INDEX msgs_status_updates_index1 ON msgs_status_updates (msg_id);
CREATE INDEX msgs_status_updates_index2 ON msgs_status_updates (uid);
CREATE TABLE http_cache (url TEXT PRIMARY KEY, expires INTEGER NOT NULL, stale INTEGER NOT NULL,
  blobname TEXT NOT NULL, mimetype TEXT NOT NULL DEFAULT '', encoding TEXT NOT NULL DEFAULT '') STRICT;
ALTER TABLE chats_contacts ADD COLUMN add_timestamp NOT NULL DEFAULT 0;
ALTER TABLE chats_contacts ADD COLUMN remove_timestamp NOT NULL DEFAULT 0;
CREATE TABLE gossip_timestamp (chat_id INTEGER NOT NULL, fingerprint TEXT NOT NULL,
  timestamp INTEGER NOT NULL, UNIQUE (chat_id, fingerprint)) STRICT;
CREATE INDEX gossip_timestamp_index ON gossip_timestamp (chat_id, fingerprint);
CREATE TABLE transports (id INTEGER PRIMARY KEY AUTOINCREMENT, addr TEXT NOT NULL,
  entered_param TEXT NOT NULL, configured_param TEXT NOT NULL, UNIQUE(addr));
UPDATE config SET value='131' WHERE keyname='dbversion';
)SQL";

// Runs after kChangesV131, which creates the transports table altered here. imap and imap_sync are
// dropped and rebuilt with transport_id in their unique keys, losing their rows: folder INBOX, uid
// 5, uidvalidity 1 can now be stored once for transport 1 and once for transport 2, where the old
// key allowed it once. In imap, transport_id has no default, so inserts written for the earlier
// shape fail. Dropping a table drops its indexes, which frees the name imap_folder for the new
// one. imap_markseen refers to imap by name and so points at the new table afterwards.
const char* const kChangesV142 = R"SQL(
ALTER TABLE contacts ADD COLUMN fingerprint TEXT NOT NULL DEFAULT '';
ALTER TABLE contacts ADD COLUMN verifier INTEGER NOT NULL DEFAULT 0;
CREATE INDEX contacts_fingerprint_index ON contacts (fingerprint);
CREATE TABLE public_keys (id INTEGER PRIMARY KEY AUTOINCREMENT, fingerprint TEXT NOT NULL UNIQUE,
  public_key BLOB NOT NULL) STRICT;
CREATE INDEX public_key_index ON public_keys (fingerprint);
CREATE TABLE stats_securejoin_sources(source INTEGER PRIMARY KEY, count INTEGER NOT NULL DEFAULT 0) STRICT;
CREATE TABLE stats_securejoin_uipaths(uipath INTEGER PRIMARY KEY, count INTEGER NOT NULL DEFAULT 0) STRICT;
CREATE TABLE stats_securejoin_invites(already_existed INTEGER NOT NULL,
  already_verified INTEGER NOT NULL, type TEXT NOT NULL) STRICT;
CREATE TABLE stats_msgs(chattype INTEGER PRIMARY KEY, verified INTEGER NOT NULL DEFAULT 0,
  unverified_encrypted INTEGER NOT NULL DEFAULT 0, unencrypted INTEGER NOT NULL DEFAULT 0,
  only_to_self INTEGER NOT NULL DEFAULT 0, last_counted_msg_id INTEGER NOT NULL DEFAULT 0) STRICT;
CREATE TABLE stats_sending_enabled_events(timestamp INTEGER NOT NULL) STRICT;
CREATE TABLE stats_sending_disabled_events(timestamp INTEGER NOT NULL) STRICT;
CREATE TABLE broadcast_secrets (chat_id INTEGER PRIMARY KEY NOT NULL, secret TEXT NOT NULL) STRICT;
DROP TABLE imap;
CREATE TABLE imap (id INTEGER PRIMARY KEY AUTOINCREMENT, transport_id INTEGER NOT NULL,
  rfc724_mid TEXT NOT NULL, folder TEXT NOT NULL, target TEXT NOT NULL, uid INTEGER NOT NULL,
  uidvalidity INTEGER NOT NULL, UNIQUE (transport_id, folder, uid, uidvalidity)) STRICT;
CREATE INDEX imap_folder ON imap(transport_id, folder);
CREATE INDEX imap_rfc724_mid ON imap(transport_id, rfc724_mid);
CREATE INDEX imap_only_rfc724_mid ON imap(rfc724_mid);
DROP TABLE imap_sync;
CREATE TABLE imap_sync (transport_id INTEGER NOT NULL, folder TEXT NOT NULL,
  uidvalidity INTEGER NOT NULL DEFAULT 0, uid_next INTEGER NOT NULL DEFAULT 0,
  modseq INTEGER NOT NULL DEFAULT 0, UNIQUE (transport_id, folder)) STRICT;
CREATE INDEX imap_sync_index ON imap_sync(transport_id, folder);
ALTER TABLE transports ADD COLUMN add_timestamp INTEGER NOT NULL DEFAULT 0;
CREATE TABLE removed_transports (addr TEXT NOT NULL, remove_timestamp INTEGER NOT NULL,
  UNIQUE(addr)) STRICT;
UPDATE config SET value='142' WHERE keyname='dbversion';
)SQL";

}  // namespace avelin::testing
