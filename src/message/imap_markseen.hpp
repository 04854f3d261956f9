// Queueing \Seen flags for the server copies of a message (first version of the IMAP
// subsystem's call).
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace avelin {

class Context;

Result<void> markseen_on_imap_table(Context& ctx, std::string_view rfc724_mid);

}  // namespace avelin
