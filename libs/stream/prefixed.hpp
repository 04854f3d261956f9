// A stream that first gives back bytes already read from the stream below (read ahead by a
// layer that framed its own answer, such as a proxy handshake), then reads on from it.
#pragma once

#include <string>
#include <string_view>

#include "stream/stream.hpp"

namespace avelin::stream {

// `ahead` empty gives `inner` back unchanged.
StreamPtr make_prefixed_stream(StreamPtr inner, std::string_view ahead);

}  // namespace avelin::stream
