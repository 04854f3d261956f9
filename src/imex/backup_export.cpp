/*
 * Turns an account into one .tar in a folder. write_backup_file picks free names, has
 * export_database note the backup in the live account and copy its database to paths.db, then runs
 * a blocking job that archives the copy and the blobs into paths.part and renames that to
 * paths.tar. Two guards, shared by coroutine and job, take care of the temporary files.
 */
#include "imex/backup_export.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <ctime>

#include "async/task.hpp"
#include "base/text.hpp"
#include "blob/blob.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "imex/backup_archive.hpp"
#include "imex/byte_io.hpp"
#include "imex/imex_jobs.hpp"
#include "imex/temp_path_guard.hpp"
#include "log/log.hpp"
#include "scheduler/housekeeping.hpp"
#include "scheduler/scheduler.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace fs = std::filesystem;

// Only looks for free names and creates nothing. For timestamp 0 and addr "x" the first try is
// avelin-backup-1970-01-01-00-x, the next ends in -01-x; a leftover .tar.part alone is enough to
// use up a number.
Result<BackupPaths> get_next_backup_path(const fs::path& dir, std::string_view addr,
                                         int64_t timestamp) {
  std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm {};
  // The cast back catches a time_t too narrow for the value; gmtime_r gives null when the year
  // does not fit an int.
  if (static_cast<int64_t>(t) != timestamp || !gmtime_r(&t, &tm))
    return fail("can't get next backup path");
  char stem[64];
  if (std::strftime(stem, sizeof stem, "avelin-backup-%Y-%m-%d", &tm) == 0)
    return fail("can't get next backup path");
  for (int i = 0; i < 64; ++i) {
    std::string base = fmt::format("{}-{:02}-{}", stem, i, addr);
    // The suffixes are appended, since replace_extension would cut off what follows the last dot
    // of addr.
    BackupPaths p{dir / (base + ".db"), dir / (base + ".tar.part"), dir / (base + ".tar")};
    std::error_code e1, e2, e3;
    // A dangling link counts as taken too.
    bool taken = fs::exists(fs::symlink_status(p.db, e1)) ||
                 fs::exists(fs::symlink_status(p.part, e2)) ||
                 fs::exists(fs::symlink_status(p.tar, e3));
    if (!taken) return p;
  }
  return fail("could not create backup file, disk full?");
}

namespace {

Result<void> copy_database(Context& ctx, const std::string& dest, const std::string& passphrase) {
  return ctx.sql.call_write([&](Connection& c) -> Result<void> {
    if (auto v = c.execute_batch("VACUUM;"); !v)
      log_warn(ctx, "Vacuum failed, exporting anyway " + v.error().to_string());
    AV_CHECK_CTX(c.execute("ATTACH DATABASE ? AS backup KEY ?", {dest, passphrase}),
                 "failed to attach backup database");
    auto exported = c.query_row("SELECT sqlcipher_export('backup')", {},
                                [](const Row&) -> Result<int> { return 0; });
    // Held back, not returned, so that the DETACH below runs after a failed export too: with
    // backup still attached, the next ATTACH under that name on this connection would fail. If the
    // DETACH fails as well, its error is the one returned.
    Result<void> result = ok();
    if (!exported)
      result = fail(std::move(exported).error().context("failed to export to attached backup database"));
    (void)c.execute("UPDATE backup.config SET value='0' WHERE keyname='verified_one_on_one_chats';");
    if (auto d = c.execute("DETACH DATABASE backup"); !d)
      return fail(std::move(d).error().context("failed to detach backup database"));
    return result;
  });
}

}  // namespace

async::Task<void> export_database(Context& ctx, fs::path dest, std::string passphrase,
                                  int64_t timestamp) {
  const bool running = co_await ctx.scheduler().is_running();
  if (running) co_return fail("cannot export backup, IO is running");
  std::string dest_text = dest.string();
  if (!text::is_valid_utf8(dest_text))
    co_return fail("path " + text::repair_utf8(dest_text) + " is not valid unicode");
  AV_CO_CHECK(ctx.set_config(Config::BccSelf, "1"));
  // Sixty-four bits: a 32-bit time ends in 2038.
  AV_CO_CHECK(ctx.sql.set_raw_config_i64("backup_time", timestamp));
  // Written before the copy, like the two values above, so that the copy holds it: the import
  // reads backup_version there before it replaces anything and refuses 5 or more.
  AV_CO_CHECK(ctx.sql.set_raw_config_int("backup_version", kBackupVersion));
  (void)log_err(ctx, housekeeping(ctx));
  // The copy is created empty first, so that it is the owner's alone from the start.
  {
    // SQLite takes an empty file for a new, empty database, so the later ATTACH accepts it.
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      co_return fail(Error(fmt::format("cannot create {}: {}", dest_text, std::strerror(errno)))
                         .context("failed to attach backup database"));
    ::close(fd);
  }
  co_return copy_database(ctx, dest_text, passphrase);
}

async::Task<void> write_backup_file(Context& ctx, fs::path dir, std::string passphrase,
                                    std::shared_ptr<ImexJobs> jobs) {
  // Taken once, so that the date in the names and the stored backup_time agree.
  const int64_t now = unix_time_now();
  AV_CO_TRY(std::string addr, ctx.get_configured_addr());
  // Lambdas go to coroutines as named values: g++ 12 destroys a temporary one twice.
  auto next_path = [&] { return get_next_backup_path(dir, addr, now); };
  AV_CO_TRY(BackupPaths paths, co_await jobs->run(std::move(next_path)));
  // Shared with the blocking job, so that an abandoned run still removes them when the job
  // has ended.
  auto db_guard = std::make_shared<TempPathGuard>(paths.db);
  auto part_guard = std::make_shared<TempPathGuard>(paths.part);
  AV_CO_CHECK_CTX(co_await export_database(ctx, paths.db, passphrase, now),
                  "could not export database");
  log_info(ctx, fmt::format("Backup '{}' to '{}'.", ctx.get_dbfile().string(), paths.tar.string()));
  ContextRef keep = ctx.shared_from_this();
  // Captures by value, since the job may outlive this coroutine; keep holds the account alive for
  // it.
  auto job = [keep, paths, dir, db_guard, part_guard, jobs]() -> Result<void> {
    AV_TRY(auto file, FileWriter::create(paths.part));
    AV_TRY(auto listing, BlobDirContents::list(*keep));
    AV_TRY(uint64_t total, backup_total_size(*keep, paths.db, listing));
    AV_CHECK_CTX(export_backup_stream(*keep, paths.db, listing, file, total, jobs->cancelled()),
                 "Exporting backup to file failed");
    // On the disk before it gets its final name: a crash leaves a whole .tar or a .tar.part.
    AV_CHECK_CTX(file.finish(), "Exporting backup to file failed");
    // The last look at the flag: write_cb sees it only while blocks are written, and a cancel
    // after the rename no longer stops the backup.
    if (jobs->cancelled().load()) return fail("canceled");
    std::error_code ec;
    fs::rename(paths.part, paths.tar, ec);
    if (ec) return fail("cannot rename " + paths.part.string() + ": " + ec.message());
    return sync_folder(dir);
  };
  AV_CO_CHECK(co_await jobs->run(std::move(job)));
  // A failed or canceled job has returned above, so the event names a finished archive.
  ctx.emit_event(event::ImexFileWritten{paths.tar});
  co_return ok();
}

}  // namespace avelin
