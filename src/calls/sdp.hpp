// The little the core reads of a call's SDP offer: whether it asks for video.
#pragma once

#include <string_view>

#include "base/error.hpp"

namespace avelin {

// True when a media description of the offer has the media type "video". Text that is no
// session description fails with "Failed to parse SDP" and the reason as its cause.
Result<bool> parse_call_sdp(std::string_view text);

}  // namespace avelin
