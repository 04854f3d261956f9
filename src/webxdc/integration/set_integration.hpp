// Installing an app file as the account's map.
#pragma once

#include <filesystem>

#include "async/task_fwd.hpp"

namespace avelin {

class Context;

// Sends the app, hidden and to nobody, into the chat with oneself, marked as the map; the
// sending pipeline checks the archive and records it as `webxdc_integration`.
async::Task<void> set_webxdc_integration(Context& ctx, const std::filesystem::path& file);

}  // namespace avelin
