// The own keys as ASCII-armoured files: written into a folder, read from a file or from
// every ".asc" file of a folder.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace avelin {

class Context;

// Two files per stored key pair, "public-key-..." and "private-key-...". A non-empty
// passphrase protects the secret key in its file. Blocks.
Result<void> export_self_keys(Context& ctx, const std::filesystem::path& dir,
                              const std::string& passphrase);
// Every key read becomes the default key. Blocks.
Result<void> import_self_keys(Context& ctx, const std::filesystem::path& path,
                              const std::string& passphrase);
// Reads, checks and stores one secret key as the default key; a protected key is opened
// with the passphrase. Blocks.
Result<void> set_self_key(Context& ctx, const std::filesystem::path& path,
                          const std::string& passphrase);
// The same for the armoured key as text.
Result<void> set_self_key_from_armor(Context& ctx, std::string_view text,
                                     const std::string& passphrase);

// The address as one file-name piece (a "/" would make it a path).
std::string file_name_piece(std::string_view addr);

}  // namespace avelin
