// Files of the account's blob folder: stored under names made from their content (so equal
// contents share one file), referred to as "$BLOBDIR/<name>", and images recoded to the
// limits of avatars and messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "ids/viewtype.hpp"
#include "tools/blob_refs.hpp"

namespace avelin {

class Context;

class BlobObject {
 public:
  // A blob reference ("$BLOBDIR/x.png": only the part after the last slash counts) or a
  // bare file name. Fails with "not an acceptable blob name: <name>".
  static Result<BlobObject> from_name(const Context& ctx, std::string_view name);

  // Stores the file at `src` under its content name; the extension comes from
  // `original_name`. A file inside the blob folder is moved, any other is copied. Blocks:
  // asynchronous callers run it on the blocking pool.
  static Result<BlobObject> create_and_deduplicate(const Context& ctx,
                                                   const std::filesystem::path& src,
                                                   const std::filesystem::path& original_name);
  static Result<BlobObject> create_and_deduplicate_from_bytes(const Context& ctx,
                                                              std::span<const uint8_t> data,
                                                              std::string_view original_name);

  // "$BLOBDIR/<name>".
  const std::string& as_name() const { return name_; }
  // The file name alone.
  std::string_view as_file_name() const {
    return std::string_view(name_).substr(kBlobPrefix.size());
  }
  std::filesystem::path to_abs_path() const { return blobdir_ / std::string(as_file_name()); }

  // Rotates by the EXIF orientation and scales and re-encodes the image to the limits; may
  // replace this blob by a new one and change `viewtype` (Image, Sticker or File). Gives the
  // file name to use: `name`, or the blob's own name when none is given, with "jpg" as
  // extension once a PNG or other image became a JPEG. A message image whose check fails
  // and that has no readable EXIF falls back to the view type File, unchanged. Blocks.
  Result<std::string> recode_to_image_size(const Context& ctx, std::optional<std::string> name,
                                           Viewtype& viewtype, uint32_t max_side,
                                           uint64_t max_bytes, bool is_avatar);
  // Recodes to the avatar limits of the account's `media_quality`. Blocks.
  Result<void> recode_to_avatar_size(const Context& ctx);

  friend bool operator==(const BlobObject&, const BlobObject&) = default;

 private:
  BlobObject(std::filesystem::path blobdir, std::string name)
      : blobdir_(std::move(blobdir)), name_(std::move(name)) {}
  static Result<BlobObject> from_acceptable(const Context& ctx, std::string_view file_name);

  std::filesystem::path blobdir_;
  std::string name_;
};

// The blob for a path directly inside the blob folder. Fails with "wrong blobdir: <path>"
// for a path elsewhere, "wrong name" for a name that is not UTF-8 and "bad blob name: <name>"
// for a file in a sub-folder or an unacceptable name.
Result<BlobObject> blob_from_path(const Context& ctx, const std::filesystem::path& path);

// Never empty, never a path, never a device name: the file name to keep from `name`.
std::string sanitize_filename(std::string_view name);

// The regular files of the blob folder (sub-folders and links are logged and skipped), in
// the order the folder lists them. Blocks.
struct BlobDirContents {
  static Result<std::vector<std::filesystem::path>> list(const Context& ctx);
};

// Recodes the own avatar to the configured size; afterwards `blob` names the recoded file.
inline Result<void> selfavatar_recode(BlobObject& blob, const Context& ctx) {
  return blob.recode_to_avatar_size(ctx);
}

}  // namespace avelin
