// Code migrations: splitting queued SMTP jobs, the first transport, copies to self.
#include "base/text.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/sql.hpp"

namespace avelin::migrations {

// Replaces each queued smtp row by rows of at most max_recipients recipients. It reads and deletes
// one old row at a time, so the queue is not loaded whole. It must run inside the caller's
// transaction, as step 108 does: a failure between the DELETE and the last INSERT has to bring the
// old row back, or that mail would lose recipients.
Result<void> split_smtp_jobs(Connection& c, uint32_t max_recipients) {
  // With a limit of 0 the group loop below would never advance.
  if (max_recipients == 0) max_recipients = 1;
  // Marks where the old rows end. Step 101 made smtp an AUTOINCREMENT table, so the rows inserted
  // below get ids above max_id and the loop does not pick up its own output. An empty table gives
  // 0 and nothing is read.
  AV_TRY(int64_t max_id, c.query_row("SELECT IFNULL((SELECT MAX(id) FROM smtp), 0)", {},
                                     [](const Row& r) { return r.get<int64_t>(0); }));
  struct Job {
    int64_t id;
    std::string rfc724_mid, mime;
    int64_t msg_id;
    std::string recipients;
    int64_t retries;
  };
  while (true) {
    AV_TRY(auto job, c.query_optional_row(
                         "SELECT id, rfc724_mid, mime, msg_id, recipients, retries FROM smtp "
                         "WHERE id<=? LIMIT 1",
                         {max_id}, [](const Row& r) -> Result<Job> {
                           Job j;
                           AV_TRY(j.id, r.get<int64_t>(0));
                           AV_TRY(j.rfc724_mid, r.get<std::string>(1));
                           AV_TRY(j.mime, r.get<std::string>(2));
                           AV_TRY(j.msg_id, r.get<int64_t>(3));
                           AV_TRY(j.recipients, r.get<std::string>(4));
                           AV_TRY(j.retries, r.get<int64_t>(5));
                           return j;
                         }));
    if (!job) break;
    AV_CHECK(c.execute("DELETE FROM smtp WHERE id=?", {job->id}));
    std::vector<std::string_view> rcpts;
    std::string_view rest = job->recipients;
    while (true) {
      auto sp = rest.find(' ');
      // For the last recipient sp is npos, and substr then takes all that is left. An empty list
      // gives one empty entry, so its row is still written back.
      rcpts.push_back(rest.substr(0, sp));
      if (sp == std::string_view::npos) break;
      rest.remove_prefix(sp + 1);
    }
    // Five recipients with a limit of 2 give the groups 0-1, 2-3 and 4, hence three rows with the
    // same message and retry count.
    for (size_t i = 0; i < rcpts.size(); i += max_recipients) {
      std::string group;
      for (size_t j = i; j < std::min(rcpts.size(), i + max_recipients); ++j) {
        if (j > i) group += ' ';
        group += rcpts[j];
      }
      AV_CHECK(c.execute(
          "INSERT INTO smtp (rfc724_mid, mime, msg_id, recipients, retries) VALUES (?, ?, ?, ?, ?)",
          {job->rfc724_mid, job->mime, job->msg_id, group, job->retries}));
    }
  }
  return ok();
}

namespace {

Result<void> check_and_write_version(Connection& c, int version) {
  AV_TRY(auto text,
         c.query_row("SELECT IFNULL(value, ?) FROM config WHERE keyname=?;", {"0", "dbversion"},
                     [](const Row& r) { return r.get<std::string>(0); }));
  auto current = text::parse_int<int32_t>(text);
  if (!current) return fail("invalid stored dbversion " + text::quoted(text));
  // An equal version is refused too, so a step cannot run twice.
  if (version <= *current) return fail("Db version must be increased");
  return set_db_version_trans(c, version);
}

}  // namespace

Result<void> migrate_transports(const MigrationEnv& env, Sql& sql, bool db_existed) {
  // A new database holds no login settings to take over.
  std::optional<MigratedTransport> first;
  if (db_existed) {
    AV_TRY(first, env.first_transport());
  }
  AV_CHECK(context(sql.transaction([&](Connection& c) -> Result<void> {
    AV_CHECK(check_and_write_version(c, 131));
    AV_CHECK(
        c.execute_batch("CREATE TABLE transports (\n"
                        "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                        "  addr TEXT NOT NULL,\n"
                        "  entered_param TEXT NOT NULL,\n"
                        "  configured_param TEXT NOT NULL,\n"
                        "  UNIQUE(addr)\n"
                        ");"));
    if (!first) return ok();
    AV_CHECK(
        c.execute("INSERT INTO transports (addr, entered_param, configured_param) "
                  "VALUES (?, ?, ?)",
                  {first->addr, first->entered_param, first->configured_param}));
    return ok();
  }),
                   "execute_migration failed for version 131"));
  // The version was written by plain SQL, past the config cache, so cached values are dropped
  // after the commit.
  ConfigCacheWriter cache(sql);
  cache.clear();
  return ok();
}

Result<void> bcc_self_for_existing(Connection& c) {
  AV_TRY(auto brisko,
         c.query_value<std::string>("SELECT value FROM config WHERE keyname='is_brisko'"));
  if (brisko && *brisko == "1") return ok();
  // OR IGNORE leaves a stored bcc_self as it is, even a '0'; it relies on keyname being unique,
  // which step 106 set up.
  AV_CHECK(
      c.execute("INSERT OR IGNORE INTO config (keyname, value) VALUES (?, ?)", {"bcc_self", "1"}));
  return ok();
}

}  // namespace avelin::migrations
