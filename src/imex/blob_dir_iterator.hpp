// The blob files of one listing of the blob folder, as blob references; the backup export
// and the transfer provider walk the folder this way.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "blob/blob.hpp"

namespace avelin {

class Context;

class BlobDirIterator {
 public:
  BlobDirIterator(const Context& ctx, const std::vector<std::filesystem::path>& listing)
      : ctx_(ctx), listing_(listing) {}
  // The next valid blob; a path that is none is warned about and skipped.
  std::optional<BlobObject> next();

 private:
  const Context& ctx_;
  const std::vector<std::filesystem::path>& listing_;
  size_t pos_ = 0;
};

}  // namespace avelin
