/*
 * Deletes expired rows from three cache tables, each by one statement against the current time.
 */
#include "net/cache_cleanup.hpp"

#include "context/context.hpp"
#include "sql/clock.hpp"

namespace avelin {

Result<void> http_cache_cleanup(Context& ctx) {
  // Also removes rows whose expiry lies more than 31536000 ahead of now, so a far-off value cannot
  // keep an entry indefinitely.
  AV_CHECK(ctx.sql.execute("DELETE FROM http_cache WHERE ?1 > expires OR expires > ?1 + 31536000",
                           {sql_clock::unix_time()}));
  return ok();
}

Result<void> prune_connection_history(Context& ctx) {
  AV_CHECK(ctx.sql.execute("DELETE FROM connection_history WHERE ? > timestamp + ?",
                           {sql_clock::unix_time(), int64_t{2592000}}));
  return ok();
}

Result<void> prune_dns_cache(Context& ctx) {
  AV_CHECK(ctx.sql.execute("DELETE FROM dns_cache WHERE ? > timestamp + ?",
                           {sql_clock::unix_time(), int64_t{2592000}}));
  return ok();
}

}  // namespace avelin
