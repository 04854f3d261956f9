// The byte stream the client talks over: the shared stream layer (TCP, TLS, a proxied
// stream, or the deflate layer of COMPRESS).
#pragma once

#include "stream/stream.hpp"

namespace avelin::imap_proto {

using stream::Stream;
using stream::StreamPtr;

}  // namespace avelin::imap_proto
