#include "imex/imex.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "async/task.hpp"
#include "context/context.hpp"
#include "context/ongoing_stop.hpp"
#include "e2ee/key.hpp"
#include "events/events.hpp"
#include "imex/backup_export.hpp"
#include "imex/backup_import.hpp"
#include "imex/imex_jobs.hpp"
#include "imex/key_transfer.hpp"
#include "log/log.hpp"
#include "scheduler/scheduler.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

bool is_export(ImexMode m) {
  return m == ImexMode::ExportSelfKeys || m == ImexMode::ExportBackup;
}

// Creates the folder with its missing parents, each new one for the owner alone.
Result<void> create_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir, ec))) return ok();
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return fail(std::generic_category().message(errno));
  }
  return ok();
}

async::Task<void> imex_inner(Context& ctx, ImexMode what, fs::path path, std::string passphrase,
                             std::shared_ptr<ImexJobs> jobs) {
  log_info(ctx, fmt::format("{} path: {}", is_export(what) ? "Export" : "Import", path.string()));
  if (!ctx.sql.is_open()) co_return fail("Database not opened.");
  ctx.emit_event(event::ImexProgress{1});
  if (is_export(what)) {
    auto key = co_await self_public_key(ctx);
    if (!key)
      co_return fail(std::move(key).error().context(
          "Cannot create private key or private key not available"));
    AV_CO_TRY(fs::path abs, get_abs_path(ctx, path));
    path = abs;
    auto mkdir = [abs] { return create_folder(abs); };
    auto made = co_await jobs->run(std::move(mkdir));
    if (!made) {
      log_warn(ctx, fmt::format("Cannot create directory \"{}\": {}", abs.string(),
                                made.error().to_string()));
      co_return made;
    }
  }
  ContextRef keep = ctx.shared_from_this();
  switch (what) {
    case ImexMode::ExportSelfKeys: {
      auto job = [keep, path, passphrase] { return export_self_keys(*keep, path, passphrase); };
      co_return co_await jobs->run(std::move(job));
    }
    case ImexMode::ImportSelfKeys: {
      auto job = [keep, path, passphrase] { return import_self_keys(*keep, path, passphrase); };
      co_return co_await jobs->run(std::move(job));
    }
    case ImexMode::ExportBackup:
      co_return co_await write_backup_file(ctx, path, passphrase, jobs);
    case ImexMode::ImportBackup:
      co_return co_await import_backup(ctx, path, passphrase, jobs);
  }
  co_return fail("unknown import/export mode");
}

}  // namespace

async::Task<void> imex(Context& ctx, ImexMode what, fs::path path,
                       std::optional<std::string> passphrase) {
  AV_CO_TRY(auto stop, ctx.alloc_ongoing());
  struct FreeOngoing {
    Context& ctx;
    ~FreeOngoing() { ctx.free_ongoing(); }
  };
  Result<void> result = ok();
  {
    FreeOngoing slot{ctx};
    auto paused = co_await ctx.scheduler().pause(ctx);
    if (!paused) co_return fail(std::move(paused).error());
    auto jobs = ImexJobs::create();
    auto raced = co_await async::race(
        imex_inner(ctx, what, std::move(path), passphrase.value_or(""), jobs), stop->stopped());
    if (raced.index() == 0) {
      result = std::move(std::get<0>(raced));
      // Once the user asked for a stop, a failure that comes before the race sees the stop is
      // reported as the stop.
      if (!result && stop->stop_requested()) result = fail("canceled");
    } else {
      jobs->cancel();
      result = fail("canceled");
    }
    // Work an abandoned run left on the blocking pool ends before the account is let go.
    co_await jobs->drain();
    paused->release();
  }
  if (!result) {
    log_error(ctx, "IMEX failed to complete: " + result.error().to_string());
    ctx.emit_event(event::ImexProgress{0});
  } else {
    log_info(ctx, "IMEX successfully completed");
    ctx.emit_event(event::ImexProgress{1000});
  }
  co_return result;
}

}  // namespace avelin
