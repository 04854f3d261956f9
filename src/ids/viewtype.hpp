// The view types of messages, as stored in the `type` column: beside the message record
// ("message/message.hpp"), the blob folder's image recoding reads them too.
#pragma once

#include <cstdint>

namespace avelin {

enum class Viewtype : uint32_t {
  Unknown = 0,
  Text = 10,
  Image = 20,
  Gif = 21,
  Sticker = 23,
  Audio = 40,
  Voice = 41,
  Video = 50,
  File = 60,
  Call = 71,
  Webxdc = 80,
  Vcard = 90,
};

}  // namespace avelin
