// The one entry of every import and export of an account's data: backup archives and the
// own keys. It runs as the account's ongoing process with its I/O paused, and always ends
// with a final progress event (1000 for success, 0 for failure or a stop).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "async/task_fwd.hpp"
#include "base/error.hpp"

namespace avelin {

class Context;

enum class ImexMode : uint32_t {
  ExportSelfKeys = 1,
  ImportSelfKeys = 2,
  ExportBackup = 11,
  ImportBackup = 12,
};

// The path is a folder for the export modes, a file for the backup import, a file or a
// folder for the key import. The passphrase encrypts the backup's database and protects
// exported secret keys (none when absent or empty).
async::Task<void> imex(Context& ctx, ImexMode what, std::filesystem::path path,
                       std::optional<std::string> passphrase);

}  // namespace avelin
