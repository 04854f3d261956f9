// The backup archive: a GNU tar stream holding the database copy first, then every blob
// as "blobs_backup/$BLOBDIR/<name>", then the end marker. The file export and the transfer
// write it, the file import and the transfer receiver read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "imex/byte_io.hpp"

namespace avelin {

class Context;

inline constexpr std::string_view kDbBackupName = "av_database_backup.sqlite";
inline constexpr std::string_view kBlobsBackupFolder = "blobs_backup";

// The database copy's size plus that of every blob of the listing (file contents only).
Result<uint64_t> backup_total_size(const Context& ctx, const std::filesystem::path& db_copy,
                                   const std::vector<std::filesystem::path>& listing);

// Writes the archive into `sink` through the progress writer (last reported value 1).
// Blocks; ends with "canceled" once `cancel` is set.
Result<void> export_backup_stream(const Context& ctx, const std::filesystem::path& db_copy,
                                  const std::vector<std::filesystem::path>& listing,
                                  ByteWriter& sink, uint64_t total,
                                  const std::atomic<bool>& cancel);

bool is_backup_database_entry(std::string_view file_name);

}  // namespace avelin
