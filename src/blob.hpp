// Blob references (first version: what opening the database needs for the own avatar).
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace avelin {

class Context;

struct BlobObject {
  std::filesystem::path blobdir;
  std::string name;
  std::filesystem::path to_abs_path() const { return blobdir / name; }
};

// A path directly inside the account's blob directory as a blob reference.
Result<BlobObject> blob_from_path(const Context& ctx, const std::filesystem::path& path);

// Recodes the own avatar to the configured size; afterwards `blob` names the recoded file.
// This first version checks that the image can be read and keeps it as it is.
Result<void> selfavatar_recode(BlobObject& blob, const Context& ctx);

}  // namespace avelin
