// Checking that a file is a webxdc app archive before it is sent.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace avelin {

class Context;

// A zip archive with an "index.html" entry, whatever the file's suffix. Fails with
// "<path> is not a valid webxdc file" after a warning that says why; an error opening the
// file is returned as it is. Blocks.
Result<void> check_webxdc_archive(const Context& ctx, const std::filesystem::path& path);

}  // namespace avelin
