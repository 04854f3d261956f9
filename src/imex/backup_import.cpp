#include "imex/backup_import.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "async/task.hpp"
#include "base/text.hpp"
#include "blob/blob.hpp"
#include "chat/chat_info.hpp"
#include "configure/transports.hpp"
#include "context/context.hpp"
#include "context/import_journal.hpp"
#include "events/events.hpp"
#include "imex/backup_archive.hpp"
#include "imex/backup_export.hpp"
#include "imex/imex_jobs.hpp"
#include "imex/own_key_cache.hpp"
#include "log/log.hpp"
#include "scheduler/scheduler.hpp"
#include "sql/migrations/migrations.hpp"
#include "tools/text_tools.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = 256 * 1024;
// Far above the blobs of any account; every entry, even one skipped, counts, so that an
// archive of tiny entries cannot fill the folder with files (or the disk with their blocks).
constexpr uint64_t kMaxEntries = 1'000'000;

struct ReadState {
  ByteReader* reader;
  const std::atomic<bool>* cancel;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kChunk);
  std::optional<Error> error;
  const std::atomic<bool>* copy_failed = nullptr;  // the database copy's, when it runs
};

la_ssize_t read_cb(struct archive* a, void* client, const void** out) {
  auto* st = static_cast<ReadState*>(client);
  if (st->cancel->load()) {
    st->error = Error("canceled");
    archive_set_error(a, ECANCELED, "canceled");
    return -1;
  }
  if (st->copy_failed && st->copy_failed->load()) {
    // Its error is the one told; the blobs read so far are taken back.
    st->error = Error("the database copy failed");
    archive_set_error(a, ECANCELED, "the database copy failed");
    return -1;
  }
  auto n = st->reader->read(st->buf);
  if (!n) {
    st->error = std::move(n).error();
    archive_set_error(a, EIO, "%s", st->error->to_string().c_str());
    return -1;
  }
  *out = st->buf.data();
  return static_cast<la_ssize_t>(*n);
}

struct ReadFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

Error read_failure(struct archive* a, ReadState& st) {
  if (st.error) return *st.error;
  const char* text = archive_error_string(a);
  return Error(text ? text : "archive read failed");
}

// Where an entry's file goes, or none for an entry that names nothing this import writes:
// only regular files whose path has no absolute start and no parent step.
struct Target {
  std::string file_name;
  bool database = false;
};
std::optional<Target> target_of(const Context& ctx, struct archive_entry* e,
                                std::string_view path) {
  if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e) ||
      archive_entry_symlink(e)) {
    log_warn(ctx, fmt::format("Skipping backup entry {}: not a regular file.", text::quoted(path)));
    return std::nullopt;
  }
  if (path.empty() || path.front() == '/') {
    log_warn(ctx, fmt::format("Skipping backup entry {}: absolute path.", text::quoted(path)));
    return std::nullopt;
  }
  std::string_view last;
  size_t depth = 0;
  for (size_t pos = 0; pos <= path.size();) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (part == "..") {
      log_warn(ctx, fmt::format("Skipping backup entry {}: parent folder in the path.",
                                text::quoted(path)));
      return std::nullopt;
    }
    if (!part.empty() && part != ".") {
      last = part;
      ++depth;
    }
    pos = slash + 1;
  }
  if (last.empty()) {
    log_warn(ctx, "No file name");
    return std::nullopt;
  }
  if (is_backup_database_entry(last)) {
    // Only the top-level database entry is the account's.
    if (depth != 1) return std::nullopt;
    return Target{std::string(last), true};
  }
  if (!BlobObject::from_name(ctx, last)) {
    log_warn(ctx, fmt::format("Skipping backup entry {}: not a blob name.", text::quoted(path)));
    return std::nullopt;
  }
  return Target{std::string(last), false};
}

// What a failed import puts back: blobs it moved in, and older blobs it moved aside.
struct BlobMoves {
  const Context& ctx;
  std::vector<fs::path> moved_in;
  std::vector<std::pair<fs::path, fs::path>> set_aside;  // (aside, original)
  bool committed = false;
  ~BlobMoves() {
    std::error_code ec;
    if (committed) {
      for (auto& [aside, _] : set_aside)
        fs::remove(aside, ec);
      return;
    }
    for (auto& p : moved_in) {
      if (!fs::remove(p, ec) && ec)
        log_warn(ctx, fmt::format("Failed to remove {}: {}", p.string(), ec.message()));
    }
    for (auto& [aside, original] : set_aside) {
      fs::rename(aside, original, ec);
      if (ec)
        log_warn(ctx, fmt::format("Failed to restore {}: {}", original.string(), ec.message()));
    }
  }
};

Error sparse_refused(struct archive_entry* e) {
  const char* path = archive_entry_pathname(e);
  return Error("sparse entry " + text::quoted(path ? path : "") + " refused");
}

// The list of the blobs moved in, kept on the disk while the import runs: a killed import
// runs no destructor, and the account's next open takes them away again
// (context/db_open.cpp). Made before the moves, so that it ends after they are taken back.
class ImportJournal {
 public:
  explicit ImportJournal(Context& ctx)
      : ctx_(ctx), path_(ctx.get_dbfile().parent_path() / std::string(kImportJournalFile)) {}
  ImportJournal(const ImportJournal&) = delete;
  ImportJournal& operator=(const ImportJournal&) = delete;
  ~ImportJournal() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    fs::remove(path_, ec);
    // Still there when the backup's database did not replace the account's.
    if (begun_) (void)log_err(ctx_, ctx_.sql.set_raw_config(kImportJournalKey, std::nullopt));
  }

  Result<void> begin() {
    const std::string mark = create_random_id();
    begun_ = true;
    AV_CHECK_CTX(ctx_.sql.set_raw_config(kImportJournalKey, mark), "cannot begin the import");
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return fail(Error(std::strerror(errno)).context("cannot begin the import"));
    return add(mark);
  }
  // Before the blob takes its name.
  Result<void> add(std::string_view name) {
    std::string line(name);
    line.push_back('\0');
    for (std::string_view left = line; !left.empty();) {
      ssize_t n = ::write(fd_, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(Error(std::strerror(errno)).context("cannot note the blob"));
      left.remove_prefix(size_t(n));
    }
    return ok();
  }

 private:
  Context& ctx_;
  fs::path path_;
  int fd_ = -1;
  bool begun_ = false;
};

// Extracts one entry's data into `to` with libarchive's guarded extraction.
Result<void> extract_to(struct archive* in, ReadState& st, struct archive_entry* e,
                        const fs::path& to) {
  std::unique_ptr<struct archive, WriteFree> disk(archive_write_disk_new());
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                 ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_UNLINK);
  std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> copy(
      archive_entry_clone(e), archive_entry_free);
  archive_entry_set_pathname(copy.get(), to.c_str());
  archive_entry_set_perm(copy.get(), 0600);
  archive_entry_set_filetype(copy.get(), AE_IFREG);
  auto disk_failure = [&] {
    const char* t = archive_error_string(disk.get());
    return Error(t ? t : "cannot write the file");
  };
  if (archive_write_header(disk.get(), copy.get()) != ARCHIVE_OK) return fail(disk_failure());
  // Only the bytes the archive holds are written, one after the other: a hole (a sparse
  // entry whose map comes with its data) would become a file far larger than the archive,
  // and the next export would write it out in full.
  la_int64_t written = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(read_failure(in, st));
    if (offset != written) return fail(sparse_refused(e));
    if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK)
      return fail(disk_failure());
    written += static_cast<la_int64_t>(size);
  }
  // A hole at the end shows only as a size larger than the data.
  if (archive_entry_size_is_set(e) && archive_entry_size(e) != written)
    return fail(sparse_refused(e));
  if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) return fail(disk_failure());
  if (archive_write_close(disk.get()) != ARCHIVE_OK) return fail(disk_failure());
  struct stat info {};
  if (::lstat(to.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail("extracted entry is not a regular file");
  return ok();
}

// `on_database` runs once the database entry is unpacked.
template <class F>
Result<void> read_archive(Context& ctx, ReadState& st, BlobMoves& moves, ImportJournal& journal,
                          F&& on_database) {
  std::unique_ptr<struct archive, ReadFree> a(archive_read_new());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open2(a.get(), &st, nullptr, read_cb, nullptr, nullptr) != ARCHIVE_OK)
    return fail(read_failure(a.get(), st).context("Failed to get archive entries"));
  const fs::path blobdir = ctx.get_blobdir();
  for (uint64_t entries = 0;; ++entries) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return fail(read_failure(a.get(), st).context("Failed to get next entry"));
    if (entries == kMaxEntries)
      return fail(Error(fmt::format("the backup holds more than {} entries", kMaxEntries))
                      .context("Failed to get next entry"));
    const char* raw_path = archive_entry_pathname(e);
    if (!raw_path) return fail(Error("entry without a path").context("Failed to get entry path"));
    auto target = target_of(ctx, e, raw_path);
    if (!target) {
      if (archive_read_data_skip(a.get()) != ARCHIVE_OK)
        return fail(read_failure(a.get(), st).context("Failed to get next entry"));
      continue;
    }
    // A sparse entry's map in its header: refused before anything is written.
    if (archive_entry_sparse_count(e) > 0)
      return fail(sparse_refused(e).context("Failed to unpack file"));
    if (target->database) {
      AV_CHECK_CTX(extract_to(a.get(), st, e, blobdir / target->file_name),
                   "Failed to unpack file");
      on_database();
      continue;
    }
    const fs::path to = blobdir / target->file_name;
    // These temporary names, and the unpacked database's, are cleaned up when an account
    // opens after a crash (context/db_open.cpp).
    const fs::path part = blobdir / ("." + target->file_name + ".importing");
    // Listed before it exists: an entry that breaks off half-written goes again too.
    moves.moved_in.push_back(part);
    AV_CHECK_CTX(extract_to(a.get(), st, e, part), "Failed to unpack file");
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) {
      fs::path aside = blobdir / ("." + target->file_name + ".replaced");
      fs::rename(to, aside, ec);
      if (ec) return fail(Error(ec.message()).context("Failed to move file to blobdir"));
      moves.set_aside.emplace_back(aside, to);
    }
    // Noted only now: until the older blob is aside, its name is not the import's to remove.
    AV_CHECK_CTX(journal.add(target->file_name), "Failed to move file to blobdir");
    fs::rename(part, to, ec);
    if (ec) return fail(Error(ec.message()).context("Failed to move file to blobdir"));
    moves.moved_in.back() = to;
  }
  return ok();
}

// Empties `main` and copies the attached `backup` into it, inside the caller's transaction.
// A virtual table's shadow tables go with it, hence IF EXISTS.
Result<void> replace_main(Connection& c) {
  AV_TRY(auto drops,
         c.query_list(
             "SELECT format('DROP %s IF EXISTS main.\"%w\"', type, name) FROM main.sqlite_master "
             "WHERE type IN ('view', 'table') AND name != 'sqlite_sequence'",
             {}, [](const Row& row) { return row.get<std::string>(0); }));
  for (const auto& drop : drops)
    AV_CHECK_CTX(c.execute_batch(drop), "failed to empty the database");
  // The one table that cannot go; the export adds the backup's counters to those it finds.
  AV_TRY(auto counters,
         c.query_value<int64_t>("SELECT 1 FROM main.sqlite_master WHERE name = 'sqlite_sequence'"));
  if (counters)
    AV_CHECK_CTX(c.execute("DELETE FROM main.sqlite_sequence"), "failed to empty the database");
  auto copied = c.query_row("SELECT sqlcipher_export('main', 'backup')", {},
                            [](const Row&) -> Result<int> { return 0; });
  if (!copied)
    return fail(
        std::move(copied).error().context("failed to import from attached backup database"));
  return ok();
}

// Runs `f` with foreign key checks off: dropping a table would otherwise delete its rows
// one by one to check them. The pragma does nothing inside a transaction, so it wraps one.
template <class F>
Result<void> without_foreign_keys(Connection& c, F&& f) {
  AV_CHECK(c.execute_batch("PRAGMA foreign_keys = OFF"));
  Result<void> r = f();
  auto restored = c.execute_batch("PRAGMA foreign_keys = ON");
  if (r && !restored)
    return fail(std::move(restored).error().context("failed to restore foreign keys"));
  return r;
}

}  // namespace

Result<void> check_backup_version(const Context& ctx) {
  AV_TRY(auto version, ctx.sql.get_raw_config_int("backup_version"));
  if (version && *version >= 5) return fail("Backup too new, please update Avelin");
  return ok();
}

Result<void> import_database(Context& ctx, const fs::path& path, const std::string& passphrase,
                             const std::function<Result<void>()>& before_commit) {
  std::string path_text = path.string();
  if (!text::is_valid_utf8(path_text))
    return fail("path " + text::quoted(text::repair_utf8(path_text)) + " is not valid unicode");
  // Attaching a missing file would create an empty database, and the copy would then
  // empty the account.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail("the backup holds no database");
  [[maybe_unused]] sql::BlockingSection section;
  // No config value read before the import is served after it.
  ConfigCacheWriter cache(ctx.sql);
  cache.clear();
  auto r = ctx.sql.call_write([&](Connection& c) -> Result<void> {
    if (auto attached = c.execute("ATTACH DATABASE ? AS backup KEY ?", {path_text, passphrase});
        !attached) {
      // The engine reads the first page when it attaches: a key that does not open the
      // file shows here.
      if (attached.error().to_string().find("file is not a database") != std::string::npos)
        return fail("backup passphrase is not correct");
      return fail(std::move(attached).error().context("failed to attach backup database"));
    }
    auto work = [&]() -> Result<void> {
      auto tables = c.query_row("SELECT count(*) FROM backup.sqlite_master", {},
                                [](const Row& row) { return row.get<int64_t>(0); });
      if (!tables) return fail("backup passphrase is not correct");
      if (*tables == 0) return fail("the backup's database is empty");
      // The version is read before anything is replaced: a newer backup leaves the account.
      auto version = c.query_value<std::string>(
          "SELECT value FROM backup.config WHERE keyname='backup_version'");
      if (!version) return fail(std::move(version).error());
      if (*version) {
        auto v = text::parse_int<int32_t>(**version);
        if (v && *v >= 5) return fail("Backup too new, please update Avelin");
      }
      // Dropping the account's tables and copying the backup's in happen in one
      // transaction: a crash at any moment leaves the old database or the whole new one.
      return without_foreign_keys(c, [&] {
        return Sql::run_transaction(c, [&](Connection& c) -> Result<void> {
          AV_CHECK(replace_main(c));
          return before_commit ? before_commit() : ok();
        });
      });
    };
    Result<void> result = work();
    auto detached = c.execute("DETACH DATABASE backup");
    if (result && !detached)
      return fail(std::move(detached).error().context("failed to detach backup database"));
    return result;
  });
  // The own key may have changed with the database.
  forget_own_keys(ctx);
  return r;
}

namespace {

// The database copy on a thread of its own, so that it runs while the blobs after the
// database entry unpack; it commits only once they are all in place (or rolls back), so
// that the account holds the old data or all of the new.
class DatabaseCopy {
 public:
  DatabaseCopy(Context& ctx, fs::path db, const std::string& passphrase)
      : ctx_(ctx), db_(std::move(db)), passphrase_(passphrase), blobs_in_(blobs_.get_future()) {}
  ~DatabaseCopy() { (void)finish(false); }

  void start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      result_ = import_database(ctx_, db_, passphrase_, [this]() -> Result<void> {
        if (!blobs_in_.get()) return fail("the blobs could not be unpacked");
        return ok();
      });
      if (!result_) failed_ = true;
    });
  }
  bool started() const { return thread_.joinable() || finished_; }
  const std::atomic<bool>& failed() const { return failed_; }

  // Tells the copy whether the blobs are in, and waits for its end.
  Result<void> finish(bool blobs_in) {
    if (!finished_) {
      blobs_.set_value(blobs_in);
      finished_ = true;
    }
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  Context& ctx_;
  fs::path db_;
  const std::string& passphrase_;
  std::promise<bool> blobs_;
  std::future<bool> blobs_in_;
  std::thread thread_;
  std::atomic<bool> failed_{false};
  bool finished_ = false;
  Result<void> result_ = fail("the database was not copied");
};

}  // namespace

Result<void> import_backup_stream(Context& ctx, ByteReader& reader, uint64_t total,
                                  const std::string& passphrase, const std::atomic<bool>& cancel) {
  imex_progress_reader progress(reader, total, ctx, 1);
  ImportJournal journal(ctx);
  AV_CHECK(journal.begin());
  BlobMoves moves{ctx, {}, {}, false};
  const fs::path db = ctx.get_blobdir() / std::string(kDbBackupName);
  // Declared after the moves: a copy still running when this returns ends before they are
  // taken back.
  DatabaseCopy copy(ctx, db, passphrase);
  ReadState st{&progress, &cancel, std::vector<uint8_t>(kChunk), std::nullopt, &copy.failed()};
  Result<void> result = read_archive(ctx, st, moves, journal, [&] { copy.start(); });
  if (result && !copy.started()) copy.start();  // an archive without it fails there
  const bool copy_stopped_us = !result && copy.failed();
  Result<void> copied = copy.finish(bool(result));
  if (result || copy_stopped_us) {
    result = context(std::move(copied), "cannot import unpacked database");
    if (result) result = check_backup_version(ctx);
    if (result) result = ctx.set_config(Config::BccSelf, "1");
  }
  std::error_code ec;
  if (!fs::remove(db, ec) && ec) log_warn(ctx, "cannot remove unpacked database: " + ec.message());
  if (!result) return result;
  moves.committed = true;
  // Progress only rises: the reader may have reached 999 already.
  if (progress.last_reported() < 999) ctx.emit_event(event::ImexProgress{999});
  result = run_migrations_and_fix_avatar(ctx);
  ctx.emit_event(event::AccountsItemChanged{});
  if (result) (void)log_err(ctx, delete_and_reset_all_device_msgs(ctx));
  return result;
}

async::Task<void> import_backup(Context& ctx, fs::path archive, std::string passphrase,
                                std::shared_ptr<ImexJobs> jobs) {
  AV_CO_TRY(bool configured, is_configured(ctx));
  if (configured) co_return fail("Cannot import backups to accounts in use.");
  const bool running = co_await ctx.scheduler().is_running();
  if (running) co_return fail("cannot import backup, IO is running");
  ContextRef keep = ctx.shared_from_this();
  auto job = [keep, archive, passphrase, jobs]() -> Result<void> {
    AV_TRY(auto file, FileReader::open(archive));
    log_info(*keep, fmt::format("Import {} ({} bytes) to {}.", text::quoted(archive.string()),
                                file.size(), text::quoted(keep->get_dbfile().string())));
    return import_backup_stream(*keep, file, file.size(), passphrase, jobs->cancelled());
  };
  co_return co_await jobs->run(std::move(job));
}

}  // namespace avelin
