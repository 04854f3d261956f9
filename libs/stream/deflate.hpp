// Raw DEFLATE in both directions over another stream (IMAP COMPRESS=DEFLATE, RFC 4978).
#pragma once

#include <string_view>

#include "stream/stream.hpp"

namespace avelin::stream {

// Wraps inner. `pending_input` holds bytes already read from inner that belong to the
// compressed stream (read past the COMPRESS completion). Each write is flushed with a sync
// flush, so that every command reaches the server at once.
Result<StreamPtr> make_deflate_stream(StreamPtr inner, std::string_view pending_input = {});

// The stream below a deflate layer, or none when s is not one.
Stream* deflate_inner(Stream& s);

}  // namespace avelin::stream
