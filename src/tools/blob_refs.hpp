// Blob references: the text "$BLOBDIR/" followed by the name of a file in the account's
// blob folder. These are the only rules by which a reference or a path becomes a file of the
// blob folder; the file helpers and the blob objects both use them, so that no reference
// can name a file outside the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin {

inline constexpr std::string_view kBlobPrefix = "$BLOBDIR/";

// A name a blob file may have: no slash, backslash or NUL, and not "", "." or "..".
bool is_acceptable_blob_name(std::string_view name);

// A path whose first component is "$BLOBDIR" (followed by "/" or "\") with that component
// replaced by `blobdir`; any other path unchanged. The remainder is normalised first and
// must name something below the folder: "$BLOBDIR", "$BLOBDIR/." and anything that climbs
// out with ".." are refused.
Result<std::filesystem::path> resolve_blobdir_path(const std::filesystem::path& blobdir,
                                                   const std::filesystem::path& path);

// The part of `path` below `dir`, both normalised first (so "dir/../x" is not below it);
// none when `path` does not lie below `dir` or is `dir` itself.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& dir,
                                                const std::filesystem::path& path);

}  // namespace avelin
