// Opening an account database: pool, migrations, follow-up repairs.
#include <cstdio>
#include <fstream>

#include "base/text.hpp"
#include "config/support_contact.hpp"
#include "context/context.hpp"
#include "context/debug_logging.hpp"
#include "context/import_journal.hpp"
#include "log/log.hpp"
#include "sql/migrations/migrations.hpp"
#include "sql/sql.hpp"

namespace avelin {

namespace {

// The text a failed update shows, naming where to report it when the deployment says.
std::string migration_error_text(const std::string& chain) {
  std::string text = "Updating Avelin failed. Please send this message to the Avelin developers";
  const SupportContact support = support_contact();
  if (!support.email.empty() && !support.url.empty())
    text += ", either at " + support.email + " or at " + support.url;
  else if (!support.email.empty() || !support.url.empty())
    text += ", at " + support_contact_text(support);
  return text + ".\n\n" + chain;
}

// What a backup import cut short by a crash left in the blob folder: the blobs its journal
// lists when its database never replaced the account's, then (by the import's own names)
// the unpacked database, half-extracted entries and older blobs it had set aside. An aside
// goes back where its name is free; a blob's name comes from its content, so a blob now
// under that name holds the same bytes.
void remove_import_leftovers(Sql& sql, const std::filesystem::path& blobdir) {
  std::error_code ec;
  const auto journal = sql.dbfile().parent_path() / std::string(kImportJournalFile);
  if (std::filesystem::exists(journal, ec)) {
    std::ifstream in(journal, std::ios::binary);
    std::string mark;
    std::getline(in, mark, '\0');
    // A mark that cannot be read keeps the blobs: they may be the account's now.
    auto kept = sql.get_raw_config(kImportJournalKey);
    if (!mark.empty() && kept && *kept == mark) {
      for (std::string name; std::getline(in, name, '\0');)
        if (!name.empty() && name != "." && name != ".." &&
            std::filesystem::path(name).filename() == name)
          std::filesystem::remove(blobdir / name, ec);
    }
    in.close();
    std::filesystem::remove(journal, ec);
  }
  if (auto kept = sql.get_raw_config(kImportJournalKey); kept && *kept)
    (void)sql.set_raw_config(kImportJournalKey, std::nullopt);
  std::filesystem::remove(blobdir / "av_database_backup.sqlite", ec);
  for (const auto& e : std::filesystem::directory_iterator(blobdir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(".")) continue;
    std::error_code step;
    if (name.ends_with(".importing")) {
      std::filesystem::remove(e.path(), step);
    } else if (name.ends_with(".replaced")) {
      const auto original = blobdir / name.substr(1, name.size() - 1 - 9);
      if (std::filesystem::exists(std::filesystem::symlink_status(original, step)))
        std::filesystem::remove(e.path(), step);
      else
        std::filesystem::rename(e.path(), original, step);
    }
  }
}

}  // namespace

Result<void> Sql::open(Context& ctx, std::string passphrase) {
  if (is_open()) {
    log_error(ctx, "Cannot open, database " + text::quoted(dbfile_.string()) + " already opened.");
    return fail("SQL database is already opened.");
  }
  bool encrypted = !passphrase.empty();
  AV_TRY(auto pool, new_pool(dbfile_, std::move(passphrase)));
  {
    std::unique_lock slot(pool_lock_);
    pool_.emplace(std::move(pool));
    epoch_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (auto r = run_migrations_and_fix_avatar(ctx); !r) {
    std::string chain = r.error().to_string();
    log_error(ctx, "Running migrations failed: " + chain);
    std::fprintf(stderr, "Running migrations failed: %s\n", chain.c_str());
    // A new database that failed to be made was rolled back whole: there is no account to
    // open, and the caller hears why.
    if (!table_exists("config").value_or(true)) {
      close();
      return std::unexpected(std::move(r).error());
    }
    ctx.set_migration_error(migration_error_text(chain));
  }
  log_info(ctx, "Opened database " + text::quoted(dbfile_.string()) + ".");
  // The database copy of a transfer offer that a crash ended (its name is the backup
  // archive's database entry).
  std::error_code no_leftover;
  std::filesystem::remove(dbfile_.parent_path() / "av_database_backup.sqlite", no_leftover);
  remove_import_leftovers(*this, ctx.get_blobdir());
  {
    std::unique_lock lock(encrypted_lock_);
    is_encrypted_ = encrypted;
  }
  AV_TRY(auto debug, get_raw_config_u32("debug_logging"));
  if (debug) AV_CHECK(set_debug_logging_xdc(ctx, MsgId{*debug}));
  return ok();
}

}  // namespace avelin
