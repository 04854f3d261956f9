// The key-contacts migration: peers with a usable OpenPGP key become contacts identified by
// the key's fingerprint; old messages are rewritten later, in batches, by housekeeping.
#include <chrono>

#include <sqlite3.h>
#include <map>
#include <set>

#include "base/text.hpp"
#include "contact-tools/address.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/migrations/old_key.hpp"
#include "sql/sql.hpp"

namespace avelin {

namespace {

using IdMap = std::map<uint32_t, uint32_t>;
using contact_tools::address_equals;
using migrations::key_fingerprint_hex;
using migrations::SignedPublicKey;

// Formats a map for the log in key order, for example {12: 40, 13: 41}; an empty map gives {}.
std::string show(const IdMap& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(k) + ": " + std::to_string(v);
  }
  return out + "}";
}

std::string show(const std::set<uint32_t>& s) {
  std::string out = "{";
  bool first = true;
  for (auto k : s) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(k);
  }
  return out + "}";
}

template <class T>
Result<T> ctx_err(Result<T>&& r, const char* text) {
  return context(std::move(r), text);
}

// One old contact joined with its peer row. The id stays 64-bit until contacts_pass has checked
// its range, and blocked stays optional so that a NULL is copied as NULL and not as false.
// autocrypt_key holds the peer's public key or, without one, its gossip key. A prefer_encrypted of
// 20 marks a peer in the 'reset' state.
struct OldContact {
  int64_t id = 0;
  std::string name, addr;
  int64_t origin = 0;
  std::optional<bool> blocked;
  int64_t last_seen = 0;
  std::string authname, param;
  std::optional<std::string> status;
  bool is_bot = false;
  int64_t selfavatar_sent = 0;
  std::optional<SignedPublicKey> autocrypt_key, verified_key, secondary_verified_key;
  std::string verifier, secondary_verifier;
  uint8_t prefer_encrypted = 0;
};

// The key columns of acpeerstates have no declared type, so blobs and text are both accepted and
// read as raw bytes. The type is asked first, because SQLite leaves it undefined after a
// conversion, and the pointer is fetched before the length, as SQLite advises. NULL, a number or
// an empty value gives no key.
std::optional<SignedPublicKey> read_key(const Row& r, int index) {
  int type = sqlite3_column_type(r.raw(), index);
  if (type != SQLITE_BLOB && type != SQLITE_TEXT) return std::nullopt;
  auto p = static_cast<const uint8_t*>(sqlite3_column_blob(r.raw(), index));
  int n = sqlite3_column_bytes(r.raw(), index);
  if (!p || n <= 0) return std::nullopt;
  return SignedPublicKey::from_bytes(std::span<const uint8_t>(p, static_cast<size_t>(n)));
}

// The column numbers follow the SELECT in migrate_to_key_contacts, so both must change together.
// The query already turns a NULL verifier into an empty string, while secondary_verifier arrives
// raw and is turned here.
Result<OldContact> read_old_contact(const Row& r) {
  OldContact c;
  AV_TRY(c.id, r.get<int64_t>(0));
  AV_TRY(c.name, r.get<std::string>(1));
  AV_TRY(c.addr, r.get<std::string>(2));
  AV_TRY(c.origin, r.get<int64_t>(3));
  AV_TRY(c.blocked, r.get<std::optional<bool>>(4));
  AV_TRY(c.last_seen, r.get<int64_t>(5));
  AV_TRY(c.authname, r.get<std::string>(6));
  AV_TRY(c.param, r.get<std::string>(7));
  AV_TRY(c.status, r.get<std::optional<std::string>>(8));
  AV_TRY(c.is_bot, r.get<bool>(9));
  AV_TRY(c.selfavatar_sent, r.get<int64_t>(10));
  c.autocrypt_key = read_key(r, 11);
  c.verified_key = read_key(r, 12);
  AV_TRY(c.verifier, r.get<std::string>(13));
  c.secondary_verified_key = read_key(r, 14);
  AV_TRY(auto sv, r.get<std::optional<std::string>>(15));
  c.secondary_verifier = sv.value_or("");
  AV_TRY(c.prefer_encrypted, r.get<uint8_t>(16));
  return c;
}

// State shared by the passes. autocrypt, reset and verified lead from an old contact id to a
// key-contact id; verifier leads from a key-contact id to 1, to that same id or to the verifier's
// old id. contacts_pass fills these maps and verifier_pass resolves the last one; leftover and
// brisko must be set before chats_pass. The struct is initialized by position, so the order of its
// fields matters.
struct Migration {
  const MigrationEnv& env;
  Connection& c;
  std::string self_addr;
  IdMap autocrypt, reset, verified, verifier;
  std::set<uint32_t> leftover;
  bool brisko = false;

  // Returns the contact that stands for this key, inserting a copy of the old contact if there is
  // none. The fingerprint alone decides: two addresses with one key share a contact, which keeps
  // the name and address of the record that came first, the peer seen last. A verified key equal
  // to the autocrypt key likewise gives the same contact again.
  Result<uint32_t> key_contact_for_key(const OldContact& rec, const SignedPublicKey& key) {
    std::string fp = key_fingerprint_hex(key);
    AV_TRY(auto existing, ctx_err(c.query_value<uint32_t>(
                                      "SELECT id FROM contacts WHERE fingerprint=? AND id>9", {fp}),
                                  "Step 7"));
    if (existing) return *existing;
    std::optional<int64_t> blocked;
    if (rec.blocked) blocked = *rec.blocked ? 1 : 0;
    AV_CHECK(ctx_err(
        c.execute("INSERT INTO contacts (name, addr, origin, blocked, last_seen, authname, param, "
                  "status, is_bot, selfavatar_sent, fingerprint) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                  {rec.name, rec.addr, rec.origin, blocked, rec.last_seen, rec.authname, rec.param,
                   rec.status, rec.is_bot, rec.selfavatar_sent, fp}),
        "Step 8"));
    // Has to be read before any other insert on this connection, which would replace the value.
    int64_t id = c.last_insert_rowid();
    if (!std::in_range<uint32_t>(id))
      return std::unexpected(Error("contact id out of range").context("Step 9"));
    env.info("Inserted new contact id=" + std::to_string(id) + " name='" + rec.name +
                      "' addr='" + rec.addr + "' fingerprint=" + fp);
    return static_cast<uint32_t>(id);
  }

  // Gives 1 when we are the verifier, otherwise the verifier's old contact id, or the fallback
  // when the address is empty or unknown. The caller passes the verified contact's own id as the
  // fallback, so an unknown verifier ends up as the contact pointing to itself.
  Result<uint32_t> verifier_contact_id(const std::string& addr, uint32_t fallback) {
    if (address_equals(addr, self_addr)) return 1u;
    if (addr.empty()) return fallback;
    // A key-contact carries the same address as the contact it was copied from; the empty
    // fingerprint picks the old one, whose id is what the verified map is keyed by.
    auto found = c.query_value<uint32_t>(
        "SELECT id FROM contacts WHERE addr=? AND fingerprint='' AND id>9", {addr});
    if (!found)
      return std::unexpected(
          std::move(found).error().context("Original contact '" + addr + "' not found"));
    return found->value_or(fallback);
  }

  // Picks the key-contact for a member of a chat that is not protected. A peer in 'reset' state
  // counts only when brisko is set; otherwise it is treated as having no key.
  std::optional<uint32_t> key_contact_of_member(uint32_t old_id) const {
    if (auto it = autocrypt.find(old_id); it != autocrypt.end()) return it->second;
    if (brisko) {
      if (auto it = reset.find(old_id); it != reset.end()) return it->second;
    }
    return std::nullopt;
  }

  // A row of chats_contacts to be moved. Without a key_contact the member is removed from the chat
  // by migrate_members.
  struct Member {
    uint32_t old_id;
    bool current;
    std::optional<uint32_t> key_contact;
  };

  // Leaves the members of the chat as they are, identified by address, and lifts its protection.
  // Its old contacts are still in use, so they leave the leftover set and are not hidden at the
  // end. That holds for past members too, as the list contains them.
  Result<void> make_chat_unencrypted(uint32_t chat,
                                     const std::vector<std::pair<uint32_t, bool>>& members,
                                     std::string_view reason) {
    env.info("Chat " + std::to_string(chat) +
                      " will be an unencrypted chat with contacts identified by email address: " +
                      std::string(reason) + ".");
    for (const auto& m : members)
      leftover.erase(m.first);
    AV_CHECK(ctx_err(c.execute("UPDATE chats SET protected=0 WHERE id=?", {chat}), "Step 26.0"));
    return ok();
  }

  // Points the chat's member rows from the old contacts to the key-contacts. The log shows 0 for a
  // member without one, as in "12->40 13->0".
  Result<void> migrate_members(uint32_t chat, const std::vector<Member>& entries) {
    std::string list;
    for (const auto& e : entries) {
      if (!list.empty()) list += ' ';
      list += std::to_string(e.old_id) + "->" + std::to_string(e.key_contact.value_or(0));
    }
    env.info("Migrating chat " + std::to_string(chat) + " to key-contacts: " + list);
    for (const auto& e : entries) {
      if (!e.key_contact) {
        env.info("Old member " + std::to_string(e.old_id) + " in chat " +
                          std::to_string(chat) +
                          " can't be upgraded to key-contact, removing them");
        AV_CHECK(ctx_err(c.execute("DELETE FROM chats_contacts WHERE contact_id=? AND chat_id=?",
                                   {e.old_id, chat}),
                         "Step 29"));
        continue;
      }
      uint32_t n = *e.key_contact;
      // Only the new id is taken out of leftover. The old contact stays there and is hidden later,
      // unless a chat that remains unencrypted still uses it.
      leftover.erase(n);
      constexpr const char* kUpdate =
          "UPDATE chats_contacts SET contact_id=? WHERE contact_id=? AND chat_id=?";
      // The update fails when the chat already has a row for n, since step 95 made (chat_id,
      // contact_id) unique. SQLite undoes just the failed statement, so the transaction goes on
      // and the clash is settled below.
      if (c.execute(kUpdate, {n, e.old_id, chat})) continue;
      // Chooses the row to give up: a past member before a current one, and of equals the one
      // added first. If 12 and 13 both lead to 40, and 12 has already become 40, then a past 40
      // and a current 13 lose the row of 40, and 13 takes its place.
      AV_TRY(
          auto chosen,
          ctx_err(c.query_row("SELECT contact_id FROM chats_contacts WHERE chat_id=? AND "
                              "contact_id IN (?,?) ORDER BY add_timestamp>=remove_timestamp, "
                              "add_timestamp LIMIT 1",
                              {chat, n, e.old_id}, [](const Row& r) { return r.get<uint32_t>(0); }),
                  "Step 27"));
      env.info("Chat partner is in the chat " + std::to_string(chat) +
                        " multiple times. Deleting " + std::to_string(chosen) +
                        ", then trying to update " + std::to_string(e.old_id) + "->" +
                        std::to_string(n) + " again");
      AV_CHECK(ctx_err(
          c.execute("DELETE FROM chats_contacts WHERE chat_id=? AND contact_id=?", {chat, chosen}),
          "Step 28"));
      // If the old member's own row was the one deleted, this matches nothing and the row of n
      // simply stays. An error from any other cause shows up again here and ends the migration.
      AV_CHECK(c.execute(kUpdate, {n, e.old_id, chat}));
    }
    return ok();
  }

  // Makes the key-contacts and fills autocrypt, reset, verified and verifier. The order of the
  // records matters, since the first one with a given key supplies the contact's data. A peer with
  // neither a public nor a gossip key is passed over, and a secondary verified key is looked at
  // only when there is a verified one.
  Result<void> contacts_pass(const std::vector<OldContact>& records) {
    for (const auto& rec : records) {
      if (!rec.autocrypt_key) continue;
      AV_TRY(uint32_t n, ctx_err(key_contact_for_key(rec, *rec.autocrypt_key), "Step 10"));
      bool is_reset = rec.prefer_encrypted == 20;
      if (!std::in_range<uint32_t>(rec.id))
        return std::unexpected(
            Error("contact id out of range").context(is_reset ? "Step 12" : "Step 11"));
      (is_reset ? reset : autocrypt)[static_cast<uint32_t>(rec.id)] = n;
      if (!rec.verified_key) continue;
      AV_TRY(uint32_t v, ctx_err(key_contact_for_key(rec, *rec.verified_key), "Step 13"));
      verified[static_cast<uint32_t>(rec.id)] = v;
      // Verified by ourselves, unless another address is named: a verifier equal to the contact's
      // own address stands for a direct verification and is recorded as 1.
      uint32_t w = 1;
      if (!address_equals(rec.verifier, rec.addr)) {
        AV_TRY(w, ctx_err(verifier_contact_id(rec.verifier, v), "Step 15"));
      }
      // Holds the verifier's old id for now. That contact may come later in the records, so its
      // key-contact need not exist yet; verifier_pass translates the id once all of them do.
      verifier[v] = w;
      if (!rec.secondary_verified_key) continue;
      AV_TRY(uint32_t s, ctx_err(key_contact_for_key(rec, *rec.secondary_verified_key), "Step 16"));
      uint32_t sw = 1;
      if (!address_equals(rec.secondary_verifier, rec.addr)) {
        AV_TRY(sw, ctx_err(verifier_contact_id(rec.secondary_verifier, s), "Step 17"));
      }
      // emplace does not replace an entry, so a secondary verification gives way to one already
      // recorded, while the assignment above overrides an earlier secondary one.
      verifier.emplace(s, sw);
    }
    return ok();
  }

  // Writes the verifiers as key-contact ids; 1 and a contact's own id need no translation. With
  // verifier {40: 13} and verified {13: 41}, contact 40 gets verifier 41. If 13 has no verified
  // key-contact, a warning is logged and 40 keeps the column's default of 0.
  Result<void> verifier_pass() {
    for (const auto& [k, w] : verifier) {
      uint32_t id;
      if (w == 1) {
        id = 1;
      } else if (w == k) {
        id = k;
      } else if (auto it = verified.find(w); it != verified.end()) {
        id = it->second;
      } else {
        env.warn("Couldn't find key-contact for " + std::to_string(w) + " who verified " +
                          std::to_string(k));
        continue;
      }
      AV_CHECK(ctx_err(c.execute("UPDATE contacts SET verifier=? WHERE id=?", {id, k}), "Step 18"));
    }
    return ok();
  }

  // Decides for each chat whether its members become key-contacts or it stays with contacts
  // identified by address. The chats are read into a list first, since the loop writes to chats
  // and chats_contacts. Ids up to 9 are left out for chats and members alike, so our own
  // membership, contact 1, is not touched.
  Result<void> chats_pass() {
    struct ChatRow {
      uint32_t id;
      int64_t type;
      std::string grpid;
      int64_t protected_;
    };
    AV_TRY(auto chats,
           ctx_err(c.query_list(
                       "SELECT c.id, c.type, c.grpid, c.protected FROM chats c WHERE id>9", {},
                       [](const Row& r) -> Result<ChatRow> {
                         ChatRow ch;
                         AV_TRY(ch.id, ctx_err(r.get<uint32_t>(0), "Step 24"));
                         AV_TRY(ch.type, ctx_err(r.get<int64_t>(1), "Step 24"));
                         AV_TRY(auto g, ctx_err(r.get<std::optional<std::string>>(2), "Step 24"));
                         ch.grpid = g.value_or("");
                         AV_TRY(auto p, ctx_err(r.get<std::optional<int64_t>>(3), "Step 24"));
                         ch.protected_ = p.value_or(0);
                         return ch;
                       }),
                   "Step 23"));
    for (const auto& chat : chats) {
      AV_TRY(auto members,
             ctx_err(c.query_list("SELECT contact_id, add_timestamp>=remove_timestamp FROM "
                                  "chats_contacts WHERE chat_id=? AND contact_id>9",
                                  {chat.id},
                                  [](const Row& r) -> Result<std::pair<uint32_t, bool>> {
                                    AV_TRY(auto id, ctx_err(r.get<uint32_t>(0), "Step 26"));
                                    AV_TRY(auto cur, ctx_err(r.get<bool>(1), "Step 26"));
                                    return std::pair{id, cur};
                                  }),
                     "Step 25"));
      switch (chat.type) {
        case 100: {
          if (members.empty()) {
            env.info("1:1 chat " + std::to_string(chat.id) +
                              " doesn't contain contact, probably it's self or device chat.");
            break;
          }
          auto [first, current] = members.front();
          auto m = key_contact_of_member(first);
          if (!m) {
            AV_CHECK(make_chat_unencrypted(chat.id, members,
                                           "No peerstate, or peerstate in 'reset' state"));
            break;
          }
          // A key-contact shared by several addresses carries only one of them. If 12 and 13 have
          // the same key and 40 was copied from 12, the chat with 13 must not turn into a chat
          // with the address of 12, so it stays as it is.
          AV_TRY(bool same, c.query_row("SELECT c.addr=d.addr FROM contacts c, contacts d WHERE "
                                        "c.id=? AND d.id=?",
                                        {first, *m}, [](const Row& r) { return r.get<bool>(0); }));
          if (!same) {
            AV_CHECK(make_chat_unencrypted(chat.id, members, "key contact has different email"));
            break;
          }
          AV_CHECK(migrate_members(chat.id, {{first, current, m}}));
          break;
        }
        case 120: {
          if (chat.grpid.empty()) {
            AV_CHECK(make_chat_unencrypted(chat.id, members, "Empty chat-Group-ID"));
            break;
          }
          std::vector<Member> entries;
          bool missing_current = false;
          for (auto [id, current] : members) {
            std::optional<uint32_t> k;
            // A protected group accepts verified keys only; any other key would weaken what its
            // protection stands for.
            if (chat.protected_ == 1) {
              if (auto it = verified.find(id); it != verified.end()) k = it->second;
            } else {
              k = key_contact_of_member(id);
            }
            // Only a current member without a key holds the whole group back. A past one is
            // dropped by migrate_members.
            if (!k && current) missing_current = true;
            entries.push_back({id, current, k});
          }
          if (missing_current) {
            // Without its group id the chat falls under the same rule as the groups with an empty
            // id above.
            AV_CHECK(
                ctx_err(c.execute("UPDATE chats SET grpid='' WHERE id=?", {chat.id}), "Step 26.1"));
            AV_CHECK(make_chat_unencrypted(chat.id, members,
                                           "Group contains contact without peerstate"));
            break;
          }
          AV_CHECK(migrate_members(chat.id, entries));
          break;
        }
        case 160: {
          std::vector<Member> entries;
          for (auto [id, current] : members) {
            std::optional<uint32_t> k;
            // Here 'reset' peers count even when brisko is not set. Members without a key are
            // removed, and the chat is migrated in any case.
            if (auto it = autocrypt.find(id); it != autocrypt.end()) {
              k = it->second;
            } else if (auto jt = reset.find(id); jt != reset.end()) {
              k = jt->second;
            }
            entries.push_back({id, true, k});
          }
          AV_CHECK(migrate_members(chat.id, entries));
          break;
        }
        case 140:
          AV_CHECK(make_chat_unencrypted(chat.id, members, "Mailinglist"));
          break;
        default:
          env.warn("Invalid chat type " + std::to_string(chat.type));
      }
    }
    return ok();
  }
};

}  // namespace

namespace migrations {

// Runs inside the transaction of step 132, so an error undoes the tables as well. The tables are
// created even when nobody is configured, so that the schema is the same either way. Four sources
// fill public_keys; a fingerprint met again is ignored, so the first copy of a key stays.
Result<void> migrate_to_key_contacts(const MigrationEnv& env, Connection& c) {
  env.info("Starting key-contact transition.");
  AV_CHECK(ctx_err(
      c.execute_batch(
          "ALTER TABLE contacts ADD COLUMN fingerprint TEXT NOT NULL DEFAULT '';\n"
          "ALTER TABLE contacts ADD COLUMN verifier INTEGER NOT NULL DEFAULT 0;\n"
          "CREATE INDEX contacts_fingerprint_index ON contacts (fingerprint);\n"
          "CREATE TABLE public_keys (\n"
          "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
          "  fingerprint TEXT NOT NULL UNIQUE, -- Upper-case fingerprint of the key.\n"
          "  public_key BLOB NOT NULL -- Binary key, not ASCII-armored\n"
          ") STRICT;\n"
          "CREATE INDEX public_key_index ON public_keys (fingerprint);\n"
          "INSERT OR IGNORE INTO public_keys (fingerprint, public_key)\n"
          "  SELECT public_key_fingerprint, public_key FROM acpeerstates\n"
          "  WHERE public_key_fingerprint IS NOT NULL AND public_key IS NOT NULL;\n"
          "INSERT OR IGNORE INTO public_keys (fingerprint, public_key)\n"
          "  SELECT gossip_key_fingerprint, gossip_key FROM acpeerstates\n"
          "  WHERE gossip_key_fingerprint IS NOT NULL AND gossip_key IS NOT NULL;\n"
          "INSERT OR IGNORE INTO public_keys (fingerprint, public_key)\n"
          "  SELECT verified_key_fingerprint, verified_key FROM acpeerstates\n"
          "  WHERE verified_key_fingerprint IS NOT NULL AND verified_key IS NOT NULL;\n"
          "INSERT OR IGNORE INTO public_keys (fingerprint, public_key)\n"
          "  SELECT secondary_verified_key_fingerprint, secondary_verified_key FROM acpeerstates\n"
          "  WHERE secondary_verified_key_fingerprint IS NOT NULL\n"
          "    AND secondary_verified_key IS NOT NULL;"),
      "Creating key-contact tables"));

  AV_TRY(auto self_addr, ctx_err(c.query_value<std::string>(
                                     "SELECT value FROM config WHERE keyname='configured_addr'"),
                                 "Step 0"));
  // Returns before key_contacts_map and first_key_contacts_msg_id are made. msgs_to_key_contacts
  // finds no boundary then and does nothing.
  if (!self_addr) {
    env.info("Not yet configured, no need to migrate key-contacts");
    return ok();
  }
  Migration m{env, c, *self_addr, {}, {}, {}, {}, {}, false};

  AV_TRY(auto records,
         ctx_err(c.query_list(
                     "SELECT c.id, c.name, c.addr, c.origin, c.blocked, c.last_seen, c.authname, "
                     "c.param, c.status, c.is_bot, c.selfavatar_sent, "
                     "IFNULL(p.public_key, p.gossip_key), p.verified_key, IFNULL(p.verifier, ''), "
                     "p.secondary_verified_key, p.secondary_verifier, p.prefer_encrypted "
                     "FROM contacts c INNER JOIN acpeerstates p ON c.addr=p.addr "
                     "WHERE c.id > 9 ORDER BY p.last_seen DESC",
                     {}, read_old_contact),
                 "Step 3"));
  AV_CHECK(m.contacts_pass(records));
  env.info("Created key-contacts identified by autocrypt key: " + show(m.autocrypt));
  env.info("Created key-contacts  with 'reset' peerstate identified by autocrypt key: " +
                    show(m.reset));
  env.info("Created key-contacts identified by verified key: " + show(m.verified));
  AV_CHECK(m.verifier_pass());
  env.info("Migrated verifications: " + show(m.verifier));

  AV_TRY(auto ids,
         ctx_err(c.query_list("SELECT id FROM contacts WHERE id>9", {},
                              [](const Row& r) { return ctx_err(r.get<uint32_t>(0), "Step 21"); }),
                 "Step 20"));
  // Read after contacts_pass, so the set holds both old contacts and the new key-contacts.
  // chats_pass strikes out the ones a chat uses.
  m.leftover.insert(ids.begin(), ids.end());

  AV_TRY(auto brisko,
         ctx_err(c.query_value<std::string>("SELECT value FROM config WHERE keyname='is_brisko'"),
                 "Step 23.1"));
  if (brisko) {
    auto v = text::parse_int<int32_t>(*brisko);
    m.brisko = v && *v != 0;
  }
  AV_CHECK(m.chats_pass());

  env.info("Marking contacts which remained in no chat at all as hidden: " + show(m.leftover));
  for (uint32_t id : m.leftover) {
    AV_CHECK(ctx_err(c.execute("UPDATE contacts SET origin=? WHERE id=?", {8, id}), "Step 31"));
  }
  // An id present in both maps takes its autocrypt contact. Messages of 'reset' peers are thus
  // rewritten too, whatever became of their chats.
  IdMap combined = m.reset;
  for (const auto& [k, v] : m.autocrypt)
    combined[k] = v;
  AV_CHECK(ctx_err(c.execute_batch("CREATE TABLE key_contacts_map (\n"
                                   "  old_id INTEGER PRIMARY KEY NOT NULL,\n"
                                   "  new_id INTEGER NOT NULL\n"
                                   ") STRICT;"),
                   "Step 32"));
  for (const auto& [k, v] : combined) {
    AV_CHECK(
        ctx_err(c.execute("INSERT INTO key_contacts_map (old_id, new_id) VALUES (?, ?)", {k, v}),
                "Step 34"));
  }
  // The boundary lies one above the newest message: with a highest id of 2500 it is 2501. Messages
  // that arrive later have higher ids and are left alone. Without messages it is 0, which means
  // nothing to do.
  AV_CHECK(
      ctx_err(c.execute("INSERT INTO config (keyname, value) VALUES "
                        "('first_key_contacts_msg_id', IFNULL((SELECT MAX(id)+1 FROM msgs), 0))"),
              "Step 35"));
  return ok();
}

}  // namespace migrations

namespace {

// One batch: windows of 1000 ids downwards until 1000 rows changed or the boundary is 0.
Result<std::pair<size_t, uint64_t>> key_contacts_batch(Connection& c) {
  // The boundary is read again for each batch, inside its transaction, so a batch begins exactly
  // where the last committed one ended.
  AV_TRY(auto b, ctx_err(c.query_row("SELECT CAST(value AS INTEGER) FROM config WHERE "
                                     "keyname='first_key_contacts_msg_id'",
                                     {}, [](const Row& r) { return r.get<uint64_t>(0); }),
                         "Get first_key_contacts_msg_id"));
  size_t changed = 0;
  while (b != 0 && changed < 1000) {
    // Avoids wrapping below zero in unsigned arithmetic. From 2501 the windows are 1501 to 2500,
    // 501 to 1500 and 0 to 500.
    uint64_t lower = b < 1000 ? 0 : b - 1000;
    // IFNULL keeps an id that has no entry in the map, so one sender or receiver can change
    // without the other. The map's new ids were created after its old ids were read, so they are
    // no keys of it, and a rewritten row would not change again.
    AV_TRY(size_t n, ctx_err(c.execute("UPDATE msgs SET "
                                       "from_id=IFNULL((SELECT new_id FROM key_contacts_map WHERE "
                                       "old_id=msgs.from_id), from_id), "
                                       "to_id=IFNULL((SELECT new_id FROM key_contacts_map WHERE "
                                       "old_id=msgs.to_id), to_id) "
                                       "WHERE id>=? AND id<? AND chat_id>9 "
                                       "AND (param GLOB '*\nc=1*' OR param GLOB 'c=1*')",
                                       {static_cast<int64_t>(lower), static_cast<int64_t>(b)}),
                             "UPDATE msgs"));
    changed += n;
    b = lower;
  }
  // Stored in the same transaction as the rows, so an interruption loses neither work nor place.
  AV_CHECK(ctx_err(c.execute("UPDATE config SET value=? WHERE keyname='first_key_contacts_msg_id'",
                             {std::to_string(b)}),
                   "Update first_key_contacts_msg_id"));
  return std::pair{changed, b};
}

}  // namespace

// Rewrites old messages from the newest down for about half a second and leaves the rest to the
// next call. Each batch commits by itself, so other writers get their turn in between. The time is
// checked after a batch, so every call with work left tries at least one.
Result<void> msgs_to_key_contacts(Sql& sql, const std::function<void(std::string_view)>& info) {
  AV_TRY(auto boundary, sql.get_raw_config_i64("first_key_contacts_msg_id"));
  if (!boundary || *boundary <= 0) return ok();
  auto started = std::chrono::system_clock::now();
  size_t total = 0;
  while (true) {
    AV_TRY(auto r, sql.transaction([](Connection& c) { return key_contacts_batch(c); }));
    total += r.first;
    if (r.second == 0) break;
    auto elapsed = std::chrono::system_clock::now() - started;
    if (elapsed >= std::chrono::milliseconds(500)) break;
  }
  // The batches changed this value by SQL, past the config cache.
  sql.drop_cached_config("first_key_contacts_msg_id");
  auto elapsed = std::chrono::system_clock::now() - started;
  // The system clock may be set back during the run, which would give a negative time.
  if (elapsed < elapsed.zero()) elapsed = elapsed.zero();
  info("Rewriting " + std::to_string(total) + " msgs to key-contacts took " +
       text::duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)) + ".");
  return ok();
}

}  // namespace avelin
