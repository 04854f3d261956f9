/*
 * Removes what an account no longer needs: expired rows, unreferenced blob files, free database
 * pages and the contents of the write-ahead log. housekeeping() holds the housekeeping mutex for
 * the whole run, stores the time first, then calls the steps in order and turns a failure into a
 * log line so that the later ones still run. The file sweep collects blob names from the database
 * into one set and only then walks the folders, so a failed query ends it before a file is
 * touched. wal_checkpoint() takes the same mutex, which wal_checkpoint_serialised() expects to be
 * held.
 */
#include "scheduler/housekeeping.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <unordered_set>

#include "base/text.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "log/log.hpp"
#include "message/param.hpp"
#include "net/cache_cleanup.hpp"
#include "sql/clock.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/sql.hpp"
#include "tools/blob_refs.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

using RefSet = std::unordered_set<std::string>;

// Stores the bare file name: "$BLOBDIR/a.jpg" becomes "a.jpg". A value without the prefix is
// ignored, which is what lets callers pass in whole columns of mixed content.
void add_prefixed(RefSet& refs, std::string_view value) {
  if (value.starts_with(kBlobPrefix)) refs.emplace(value.substr(kBlobPrefix.size()));
}

// Reads one parameter text per row and adds the file stored under `key`, if there is one.
Result<void> add_from_param(const Sql& sql, RefSet& refs, std::string_view statement, char key) {
  auto r = sql.query_map(
      statement, {}, [](const Row& row) { return row.get<std::string>(0); },
      [&](auto& rows) -> Result<void> {
        while (auto item = rows.next()) {
          // A row that cannot be read as text, such as NULL, fails the whole collection: with an
          // incomplete set the sweep would delete files still in use.
          if (!*item) return std::unexpected(std::move(*item).error());
          auto params = Params::from_str(**item);
          if (!params) continue;
          if (auto v = params->get(key)) add_prefixed(refs, *v);
        }
        return ok();
      });
  return context(std::move(r), "housekeeping: failed to add_from_param " + std::string(statement));
}

Result<void> add_plain(const Sql& sql, RefSet& refs, std::string_view statement,
                       std::string ctx_text) {
  auto r = sql.query_map(
      statement, {}, [](const Row& row) { return row.get<std::string>(0); },
      [&](auto& rows) -> Result<void> {
        while (auto item = rows.next()) {
          if (!*item) return std::unexpected(std::move(*item).error());
          add_prefixed(refs, **item);
        }
        return ok();
      });
  return context(std::move(r), std::move(ctx_text));
}

// Side files live as long as the file they were made from: "a.jpg.waveform" is looked up again as
// "a.jpg", after cutting 9 characters.
bool is_referenced(const RefSet& refs, const std::string& name) {
  if (refs.contains(name)) return true;
  for (std::string_view suffix :
       {std::string_view(".waveform"), std::string_view("-preview.jpg")}) {
    // The strict size comparison keeps a file named just ".waveform" from being looked up as an
    // empty name, which the set holds if a value was the bare prefix.
    if (name.size() > suffix.size() && name.ends_with(suffix) &&
        refs.contains(name.substr(0, name.size() - suffix.size())))
      return true;
  }
  return false;
}

struct FileTimes {
  bool is_dir = false;
  std::optional<std::chrono::system_clock::time_point> btime, mtime, atime;
};

std::chrono::system_clock::time_point to_time(const struct statx_timestamp& ts) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// With flags 0 statx follows symbolic links, so type and times are those of the target, and a
// dangling link is an error.
Result<FileTimes> file_times(const std::filesystem::path& p) {
  struct statx st {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_TYPE | STATX_MTIME | STATX_ATIME | STATX_BTIME, &st) !=
      0)
    return fail(std::error_code(errno, std::generic_category()).message());
  FileTimes t;
  t.is_dir = S_ISDIR(st.stx_mode);
  // stx_mask says which fields were really filled in; some file systems have no birth time, and a
  // zero there must not pass for a date.
  if (st.stx_mask & STATX_BTIME) t.btime = to_time(st.stx_btime);
  if (st.stx_mask & STATX_MTIME) t.mtime = to_time(st.stx_mtime);
  if (st.stx_mask & STATX_ATIME) t.atime = to_time(st.stx_atime);
  return t;
}

}  // namespace

Result<void> remove_unused_files(const Context& ctx) {
  log_info(ctx, "Start housekeeping...");
  RefSet refs;
  // Messages in chat 3 or of type 10 do not protect their file; it goes unless some other row
  // names it.
  AV_CHECK(add_from_param(ctx.sql, refs, "SELECT param FROM msgs  WHERE chat_id!=3   AND type!=10;",
                          Param::File));
  AV_CHECK(add_from_param(ctx.sql, refs, "SELECT param FROM chats;", Param::ProfileImage));
  AV_CHECK(add_from_param(ctx.sql, refs, "SELECT param FROM contacts;", Param::ProfileImage));
  // Values of all configuration keys are scanned, so a key that stores a blob path needs no entry
  // here.
  AV_CHECK(add_plain(ctx.sql, refs, "SELECT value FROM config;",
                     "housekeeping: failed to SELECT value FROM config"));
  AV_CHECK(add_plain(ctx.sql, refs, "SELECT blobname FROM http_cache",
                     "Failed to SELECT blobname FROM http_cache"));
  log_info(ctx, std::to_string(refs.size()) + " files in use.");

  uint32_t counter = 0;
  const auto& blobdir = ctx.get_blobdir();
  // The backup folder comes first: once emptied, it is met as an ordinary entry of the blob
  // directory and removed by rmdir in the same sweep.
  for (const auto& folder : {blobdir / "blobs_backup", blobdir}) {
    bool is_blobdir = folder == blobdir;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
      // A missing backup folder is normal and skipped silently; an unreadable blob directory is
      // worth a warning, but the sweep still succeeds.
      if (!is_blobdir) continue;
      log_warn(ctx, "Housekeeping: Cannot read dir " + folder.string() + ": " + ec.message() + ".");
      continue;
    }
    // Files created after the names were collected cannot be in the set, so an hour of grace
    // protects them.
    auto threshold = system_time_now() - std::chrono::seconds(3600);
    if (threshold.time_since_epoch().count() < 0) threshold = {};
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto& path = it->path();
      std::string name = text::repair_utf8(path.filename().string());
      // References protect files in the blob directory only; a copy in blobs_backup goes even if
      // its name is in use.
      if (is_blobdir && is_referenced(refs, name)) continue;
      auto times = file_times(path);
      if (!times) {
        log_warn(ctx, "Cannot get metadata for " + path.string() + ": " +
                          times.error().to_string() + ".");
        continue;
      }
      if (times->is_dir) {
        // rmdir removes empty directories only, so a sub-folder with content stays, and the walk
        // does not descend into it.
        if (::rmdir(path.c_str()) != 0) {
          log_info(ctx, "Housekeeping: Cannot rmdir " + path.string() + ": " +
                            std::error_code(errno, std::generic_category()).message() + ".");
        }
        continue;
      }
      ++counter;
      if (is_blobdir) {
        bool recent = false;
        // One time later than the threshold is enough to keep the file. A file exactly 3600
        // seconds old goes, as does one for which no time is known.
        for (const auto& t : {times->btime, times->mtime, times->atime})
          if (t && *t > threshold) recent = true;
        if (recent) {
          log_info(ctx, "Housekeeping: Keeping new unreferenced file #" + std::to_string(counter) +
                            ": " + text::quoted(name) + ".");
          continue;
        }
      }
      log_info(ctx, "Housekeeping: Deleting unreferenced file #" + std::to_string(counter) + ": " +
                        text::quoted(name) + ".");
      if (auto r = delete_file(ctx, path); !r) {
        log_error(ctx, "Failed to delete unused file " + path.string() + ": " +
                           r.error().to_string() + ".");
      }
    }
  }
  return ok();
}

// Deletes messages of chat 3 that are at least 172800 seconds (two days) old, unless an imap row
// with the same rfc724_mid still has a non-empty target.
Result<void> prune_tombstones(Sql& sql) {
  AV_CHECK(sql.execute(
      "DELETE FROM msgs WHERE chat_id=? AND timestamp<=? AND NOT EXISTS (SELECT * FROM imap WHERE "
      "msgs.rfc724_mid=rfc724_mid AND target!='')",
      {3, sql_clock::unix_time() - 172800}));
  return ok();
}

Result<void> incremental_vacuum(Context& ctx) {
  AV_TRY(uint32_t pages, ctx.sql.call_write([](Connection& c) -> Result<uint32_t> {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(c.raw(), "PRAGMA incremental_vacuum", -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
      return std::unexpected(
          sqlite_error(c.raw(), rc).context("Failed to prepare incremental_vacuum statement"));
    uint32_t n = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      ++n;
    // The error is read before the statement is finalized, since finalizing can change the error
    // state of the connection.
    Error e = sqlite_error(c.raw(), rc);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
      return std::unexpected(std::move(e).context("Failed to step incremental_vacuum statement"));
    return n;
  }));
  log_info(ctx, "Incremental vacuum freed " + std::to_string(pages) + " pages.");
  return ok();
}

namespace {

Result<void> first_row(Connection& c, std::string_view sql) {
  AV_TRY(auto stmt, c.prepare(sql));
  AV_CHECK(stmt.step());
  return ok();
}

// Works in three stages that block others more and more: PASSIVE beside readers and writers, FULL
// with writers locked out, TRUNCATE with the other connections held as well. The early stages copy
// what they can, so that the last one is short.
Result<void> wal_checkpoint_serialised(const Context& ctx) {
  auto started = std::chrono::system_clock::now();
  PoolSlotReader slot(ctx.sql);
  const Pool* pool = slot.pool();
  // A closed database has no pool and nothing to checkpoint, which counts as success.
  if (!pool) return ok();
  AV_TRY(auto conn, pool->get(true));
  // Reading the schema makes a fresh connection open the write-ahead log, which the checkpoint
  // after it relies on.
  AV_CHECK(first_row(*conn, "PRAGMA table_list"));
  AV_CHECK(first_row(*conn, "PRAGMA wal_checkpoint(PASSIVE)"));
  WriteGuard write = pool->write_lock();
  auto writers_blocked = std::chrono::system_clock::now();
  {
    // Getting both connections at once shows that the pool's earlier readers have finished. They
    // are returned at the closing brace so that reads go on during FULL; new readers see the log's
    // current end, which no writer can move now.
    AV_TRY(auto a, pool->get(true));
    AV_TRY(auto b, pool->get(true));
  }
  AV_TRY(auto full, conn->query_row("PRAGMA wal_checkpoint(FULL)", {},
                                    [](const Row& r) -> Result<std::pair<int64_t, int64_t>> {
                                      AV_TRY(int64_t total, r.get<int64_t>(1));
                                      AV_TRY(int64_t done, r.get<int64_t>(2));
                                      return std::pair{total, done};
                                    }));
  // A shortfall means that a reader outside the pool still uses an older snapshot. It is only
  // logged, and TRUNCATE is tried all the same.
  if (full.second < full.first) {
    log_warn(ctx, "Cannot checkpoint whole WAL. Pages total: " + std::to_string(full.first) +
                      ", checkpointed: " + std::to_string(full.second) +
                      ". Make sure there are no external connections running transactions.");
  }
  // Held until the function returns, because TRUNCATE needs the log free of readers.
  AV_TRY(auto a, pool->get(true));
  AV_TRY(auto b, pool->get(true));
  auto readers_blocked = std::chrono::system_clock::now();
  AV_TRY(int64_t blocked, conn->query_row("PRAGMA wal_checkpoint(TRUNCATE)", {},
                                          [](const Row& r) { return r.get<int64_t>(0); }));
  if (blocked != 0) return fail("The checkpoint was blocked by other connections");
  log_info(
      ctx,
      "wal_checkpoint: Total time: " + text::duration(sql_clock::elapsed_or_zero(started)) +
          ". Writers blocked for: " + text::duration(sql_clock::elapsed_or_zero(writers_blocked)) +
          ". Readers blocked for: " + text::duration(sql_clock::elapsed_or_zero(readers_blocked)) +
          ".");
  return ok();
}

// The prefix is joined directly to the error text, so it has to bring its own separator.
template <class T>
void warn_on(const Context& ctx, Result<T>&& r, std::string_view prefix) {
  if (!r) log_warn(ctx, std::string(prefix) + r.error().to_string() + ".");
}

template <class T>
void log_err_ctx(const Context& ctx, Result<T>&& r, std::string text) {
  (void)log_err(ctx, context(std::move(r), std::move(text)));
}

}  // namespace

bool housekeeping_due(int64_t last_housekeeping, int64_t now) {
  int64_t next = 0;
  // A wrapped sum would be negative and make the run look long overdue.
  if (__builtin_add_overflow(last_housekeeping, int64_t{86400}, &next)) next = INT64_MAX;
  return next <= now;
}

Result<void> wal_checkpoint(Context& ctx) {
  std::lock_guard lock(ctx.sql.housekeeping_mutex());
  return wal_checkpoint_serialised(ctx);
}

Result<void> housekeeping(Context& ctx) {
  // Two overlapping checkpoints each hold one connection and wait for the others: serialise.
  std::lock_guard lock(ctx.sql.housekeeping_mutex());
  // Stored before the work starts, so a run with failing steps still counts and is not due again
  // until a day later.
  warn_on(ctx, ctx.set_config(Config::LastHousekeeping, std::to_string(sql_clock::unix_time())),
          "Can't set config: ");
  // Runs before the sweep, so blobs of entries dropped here are already unreferenced when the
  // files are checked.
  log_err_ctx(ctx, http_cache_cleanup(ctx), "Failed to cleanup HTTP cache");
  auto info = [&ctx](std::string_view text) { log_info(ctx, text); };
  log_err_ctx(ctx, msgs_to_key_contacts(ctx.sql, info), "migrations::msgs_to_key_contacts");
  warn_on(ctx, remove_unused_files(ctx), "Housekeeping: cannot remove unused files: ");
  warn_on(ctx, start_ephemeral_timers(ctx), "Housekeeping: cannot start ephemeral timers: ");
  warn_on(ctx, prune_tombstones(ctx.sql), "Housekeeping: Cannot prune message tombstones: ");
  // Comes after the tombstones are pruned, to give back the pages they freed. What the statements
  // further down delete is left for the next run.
  warn_on(ctx, incremental_vacuum(ctx), "Failed to run incremental vacuum: ");
  // Calls the inner function because the mutex is already held here; the pages written by the
  // vacuum are checkpointed along with the rest.
  warn_on(ctx, wal_checkpoint_serialised(ctx), "wal_checkpoint() failed: ");
  // The subquery leaves out chat 3, so receipts of messages there go together with those whose
  // message row is gone.
  log_err_ctx(
      ctx,
      ctx.sql.execute(
          "DELETE FROM msgs_mdns WHERE msg_id NOT IN (SELECT id FROM msgs WHERE chat_id!=?)", {3}),
      "failed to remove old MDNs");
  log_err_ctx(ctx,
              ctx.sql.execute("DELETE FROM msgs_status_updates WHERE msg_id NOT IN (SELECT id FROM "
                              "msgs WHERE chat_id!=?)",
                              {3}),
              "failed to remove old webxdc status updates");
  log_err_ctx(ctx, prune_connection_history(ctx), "Failed to prune connection history");
  log_err_ctx(ctx, prune_dns_cache(ctx), "Failed to prune DNS cache");
  log_err_ctx(ctx, delete_orphaned_poi_locations(ctx), "Failed to delete orphaned POI locations");
  log_info(ctx, "Housekeeping done.");
  return ok();
}

}  // namespace avelin
