/*
 * Walks a borrowed path list once, moving past each entry before judging it, so a bad path cannot
 * stall the loop.
 */
#include "imex/blob_dir_iterator.hpp"

#include "log/log.hpp"

namespace avelin {

std::optional<BlobObject> BlobDirIterator::next() {
  while (pos_ < listing_.size()) {
    auto blob = blob_from_path(ctx_, listing_[pos_++]);
    if (blob) return std::move(*blob);
    log_warn(ctx_, blob.error().to_string());
  }
  return std::nullopt;
}

}  // namespace avelin
