// The database migrations' view of the account (see "sql/migrations/migrations.hpp"): its
// log, the provider database and the login settings of before transports.
#pragma once

#include "sql/migrations/migrations.hpp"

namespace avelin {

class Context;

// Borrows `ctx`, which must outlive the result.
MigrationEnv migration_env(const Context& ctx);

}  // namespace avelin
