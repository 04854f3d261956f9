// The stored MIME text of a message: brotli-compressed in `msgs.mime_headers` with
// `mime_compressed` 1; rows of older versions hold the plain text and are compressed the
// first time they are read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "message/message.hpp"

namespace avelin {

// One brotli stream (window 22, quality 6, or 4 above 1,000,000 bytes); empty stays empty.
Result<std::vector<uint8_t>> buf_compress(std::span<const uint8_t> bytes);
// The inverse; an empty input gives an empty output. Undecodable data is "Invalid Data".
Result<std::vector<uint8_t>> buf_uncompress(std::span<const uint8_t> bytes);

// The stored MIME text, uncompressed; zero bytes when none is stored.
Result<std::vector<uint8_t>> get_mime_headers(Context& ctx, MsgId id);

}  // namespace avelin
