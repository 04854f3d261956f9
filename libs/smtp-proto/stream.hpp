// The byte stream an SMTP client talks over: the shared stream layer (plain TCP, TLS, a
// proxied connection or a test double). Time limits belong to the stream.
#pragma once

#include "stream/stream.hpp"

namespace avelin::smtp_proto {

using stream::Stream;
using stream::StreamPtr;

}  // namespace avelin::smtp_proto
