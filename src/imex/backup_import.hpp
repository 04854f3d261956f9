// Reading a backup archive into an account that is not in use yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "imex/byte_io.hpp"

namespace avelin {

class Context;
class ImexJobs;
class Sql;

// The import mode for an archive file.
async::Task<void> import_backup(Context& ctx, std::filesystem::path archive,
                                std::string passphrase, std::shared_ptr<ImexJobs> jobs);

// Reads one archive from `reader` into the account: blobs into the blob folder, the
// database in place of the account's. Blocks; ends with "canceled" once `cancel` is set.
Result<void> import_backup_stream(Context& ctx, ByteReader& reader, uint64_t total,
                                  const std::string& passphrase, const std::atomic<bool>& cancel);

// Replaces the account's database content by that of `path`. The backup is checked first
// (passphrase, a schema, a version this program reads): a refused one changes nothing.
// `before_commit` runs inside the transaction, after the copy: its failure rolls it back.
Result<void> import_database(Context& ctx, const std::filesystem::path& path,
                             const std::string& passphrase,
                             const std::function<Result<void>()>& before_commit = {});

// Refuses a database written by a newer backup format.
Result<void> check_backup_version(const Context& ctx);

}  // namespace avelin
