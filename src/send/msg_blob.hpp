// Making the attachment of an outgoing message ready: view type from name and content,
// webxdc and vCard checks, image recoding to the media-quality limits, MIME type, size and
// the file name the mail carries.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "message/message.hpp"
#include "message/send_msg.hpp"

namespace avelin {

class Context;

// `prepare_msg_blob`, which makes the message's file ready, is declared with `send_msg`
// ("message/send_msg.hpp").

// The name a photo, video or voice message is sent under: "image_2024-03-05_14-07-09.jpg"
// and the like; other entry types keep `name`.
std::string outgoing_file_name(Viewtype entry_type, const std::string& name, int64_t timestamp);

}  // namespace avelin
