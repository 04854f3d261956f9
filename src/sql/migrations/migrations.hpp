// The migration runner: gives a new database its base schema and brings every database to
// the newest version through numbered steps recorded in `dbversion`.
#pragma once

#include <string>

#include "base/error.hpp"
#include "sql/pool/connection.hpp"

namespace avelin {

class Context;
class Sql;

// Runs every step above the stored version; true when the own avatar is to be recoded.
Result<bool> run_migrations(Context& ctx, Sql& sql);

// The migrations and the avatar repair, as opening (and importing) a database runs them.
Result<void> run_migrations_and_fix_avatar(Context& ctx);

// Rewrites old messages to key contacts for about half a second (housekeeping).
Result<void> msgs_to_key_contacts(Context& ctx);

namespace migrations {

inline constexpr int kNewestVersion = 146;
inline constexpr int kBaseVersion = 68;

const std::string& base_schema();

// One script step: version check, version write and script in one transaction.
Result<void> execute_migration(Sql& sql, std::string_view script, int version);
Result<void> set_db_version(Sql& sql, int version);
Result<void> set_db_version_trans(Connection& c, int version);

// The code steps.
Result<void> migrate_to_key_contacts(const Context& ctx, Connection& c);
Result<void> split_smtp_jobs(Connection& c, uint32_t max_recipients);
Result<void> migrate_transports(const Context& ctx, Sql& sql);
Result<void> bcc_self_for_existing(Connection& c);

}  // namespace migrations
}  // namespace avelin
