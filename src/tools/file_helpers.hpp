// File helpers that accept blob references ("$BLOBDIR/name"). Plain blocking calls;
// asynchronous callers put them on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin {

// What the file helpers need of an account: its blob folder (for "$BLOBDIR" paths), its
// warning log and the `DeletedBlobFile` event. Unset functions fall back to the process
// log and to nothing.
struct FileEnv {
  std::filesystem::path blobdir;
  std::function<void(std::string_view text, const std::source_location& loc)> warn;
  std::function<void(std::string_view path)> deleted_blob_file;
};

// A path whose first component is "$BLOBDIR" with that component replaced by the blob
// folder; any other path unchanged. A "$BLOBDIR" path that is only the prefix, or that
// climbs out with "..", is refused.
Result<std::filesystem::path> resolve_file_path(const FileEnv& env,
                                                const std::filesystem::path& path);

Result<std::vector<uint8_t>> read_file(const FileEnv& env, const std::filesystem::path& path);
// Creates the file (0600) or replaces its content; missing folders are not created.
Result<void> write_file(const FileEnv& env, const std::filesystem::path& path,
                        std::span<const uint8_t> bytes);
// Deletes one regular file (never a folder) and reports `DeletedBlobFile` with the path as
// given.
Result<void> delete_file(const FileEnv& env, const std::filesystem::path& path);
Result<uint64_t> get_filebytes(const FileEnv& env, const std::filesystem::path& path);

}  // namespace avelin
