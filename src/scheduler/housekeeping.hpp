// The maintenance run of one account's database, and the sweep of unused blob files.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/error.hpp"

namespace avelin {

class Context;
class Sql;

// Never fails: each step's failure is logged and the run goes on. Runs of one account are
// serialised.
Result<void> housekeeping(Context& ctx);

// Whether a run is due: a day or more since `last_housekeeping` (the sum saturates, so a
// time near the largest value never makes a run due).
bool housekeeping_due(int64_t last_housekeeping, int64_t now);

// Checkpoints and truncates the write-ahead log, holding every connection at the end.
Result<void> wal_checkpoint(Context& ctx);
Result<void> incremental_vacuum(Context& ctx);
Result<void> prune_tombstones(Sql& sql);

// Deletes blob files that nothing refers to and that are older than an hour by the core's
// clock.
Result<void> remove_unused_files(const Context& ctx);

}  // namespace avelin
