/*
 * Two housekeeping statements, one that starts message timers and one that removes unused
 * locations, each done in a single SQL command.
 */
#include "ephemeral/ephemeral.hpp"

#include "context/context.hpp"
#include "sql/clock.hpp"

namespace avelin {

Result<void> start_ephemeral_timers(Context& ctx) {
  // Only rows whose ephemeral_timestamp is 0 are touched, so running this again does not extend a
  // countdown.
  AV_CHECK(ctx.sql.execute(
      "UPDATE msgs SET ephemeral_timestamp = ? + ephemeral_timer WHERE ephemeral_timer > 0 AND "
      "ephemeral_timestamp = 0 AND state NOT IN (?, ?, ?)",
      {sql_clock::unix_time(), 10, 13, 19}));
  return ok();
}

Result<void> delete_orphaned_poi_locations(Context& ctx) {
  // The location_id>0 test also keeps NULL out of the list; with a NULL in it, NOT IN would never
  // be true and nothing would be deleted.
  AV_CHECK(ctx.sql.execute(
      "DELETE FROM locations WHERE independent=1 AND id NOT IN\n"
      "  (SELECT location_id FROM msgs WHERE location_id>0 -- This check makes the query faster "
      "by not looking for locations with ID 0 that don't exist.\n"
      "  AND chat_id!=?)",
      {3}));
  return ok();
}

}  // namespace avelin
