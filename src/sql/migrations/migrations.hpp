// The migration runner: gives a new database its base schema and brings every database to
// the newest version through numbered steps recorded in `dbversion`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "sql/pool/connection.hpp"

namespace avelin {

class Context;
class Sql;

// The first transport's row, as the step that creates the transports table writes it.
struct MigratedTransport {
  std::string addr;
  std::string entered_param;     // JSON
  std::string configured_param;  // JSON
};

// What the steps converting old data need from above the database: the account's log, the
// provider database and the account's old login settings. The opener of the database fills
// it in, so that the steps know nothing of accounts, contacts or providers.
struct MigrationEnv {
  using LogFn = std::function<void(std::string_view, const std::source_location&)>;
  LogFn log_info;
  LogFn log_warn;
  // The steps log through these, which name the step's own place in the line.
  void info(std::string_view text,
            std::source_location loc = std::source_location::current()) const {
    log_info(text, loc);
  }
  void warn(std::string_view text,
            std::source_location loc = std::source_location::current()) const {
    log_warn(text, loc);
  }
  // The provider database's id for a mail domain; none when it lists no provider.
  std::function<std::optional<std::string>(std::string_view domain)> provider_id_for_domain;
  // The recipient limit of one queued SMTP message.
  std::function<Result<uint32_t>()> max_smtp_recipients;
  // The first transport, from the login settings of before transports; none when the
  // account is not configured.
  std::function<Result<std::optional<MigratedTransport>>()> first_transport;
};

// Runs every step above the stored version; true when the own avatar is to be recoded.
Result<bool> run_migrations(const MigrationEnv& env, Sql& sql);

// The migrations and the avatar repair, as opening (and importing) a database runs them
// ("configure/migration_env.cpp").
Result<void> run_migrations_and_fix_avatar(Context& ctx);

// Rewrites old messages to key contacts for about half a second (housekeeping); `info`
// gets the account's log line.
Result<void> msgs_to_key_contacts(Sql& sql, const std::function<void(std::string_view)>& info);

namespace migrations {

inline constexpr int kNewestVersion = 150;
inline constexpr int kBaseVersion = 68;

const std::string& base_schema();

// The statements that make a new database at the newest version, with the rows the steps
// leave in one ("newest_schema.inc", written from a database made step by step).
std::span<const char* const> newest_schema();

// While one lives, the new databases this thread makes are made the long way, by the base
// schema and every step: what the newest schema's statements are written from and checked
// against.
class NewDatabasesStepByStep {
 public:
  NewDatabasesStepByStep();
  ~NewDatabasesStepByStep();
  NewDatabasesStepByStep(const NewDatabasesStepByStep&) = delete;
  NewDatabasesStepByStep& operator=(const NewDatabasesStepByStep&) = delete;

 private:
  bool outer_;
};

// One script step: version check, version write and script in one transaction.
Result<void> execute_migration(Sql& sql, std::string_view script, int version);
Result<void> set_db_version(Sql& sql, int version);
Result<void> set_db_version_trans(Connection& c, int version);

// The code steps.
Result<void> migrate_to_key_contacts(const MigrationEnv& env, Connection& c);
Result<void> split_smtp_jobs(Connection& c, uint32_t max_recipients);
// Step 131: the transports table, with the configured login settings (of a database that
// existed before) as its first row.
Result<void> migrate_transports(const MigrationEnv& env, Sql& sql, bool db_existed);
Result<void> bcc_self_for_existing(Connection& c);

}  // namespace migrations
}  // namespace avelin
