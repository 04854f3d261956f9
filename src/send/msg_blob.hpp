// Making the attachment of an outgoing message ready: view type from name and content,
// webxdc and vCard checks, image recoding to the media-quality limits, MIME type, size and
// the file name the mail carries.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "message/message.hpp"

namespace avelin {

class Context;

// The message's file must already be a blob ("$BLOBDIR/..."); nothing is copied from
// elsewhere. Changes the message in memory; a message that has a row gets its parameters
// written back once its size is known. Blocks (file reads, recoding).
Result<void> prepare_msg_blob(Context& ctx, Message& msg);

// The name a photo, video or voice message is sent under: "image_2024-03-05_14-07-09.jpg"
// and the like; other entry types keep `name`.
std::string outgoing_file_name(Viewtype entry_type, const std::string& name, int64_t timestamp);

}  // namespace avelin
