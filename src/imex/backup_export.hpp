// Writing an account into a backup archive in a folder, and the database copy that goes
// into every archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin {

class Context;
class ImexJobs;

inline constexpr int32_t kBackupVersion = 4;

struct BackupPaths {
  std::filesystem::path db;    // temporary database copy
  std::filesystem::path part;  // archive while it is written
  std::filesystem::path tar;   // finished archive
};

// The three names of the first number 00..63 of which none exists; the date is the UTC
// date of `timestamp`.
Result<BackupPaths> get_next_backup_path(const std::filesystem::path& dir, std::string_view addr,
                                         int64_t timestamp);

// Copies the account's database into `dest` (encrypted with `passphrase`, none when empty)
// after noting the backup time and version in the live account.
async::Task<void> export_database(Context& ctx, std::filesystem::path dest,
                                  std::string passphrase, int64_t timestamp);

// The export mode: one archive under its final name in `dir`, or nothing but an error.
async::Task<void> write_backup_file(Context& ctx, std::filesystem::path dir,
                                    std::string passphrase, std::shared_ptr<ImexJobs> jobs);

}  // namespace avelin
