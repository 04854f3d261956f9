// A Stream over any Asio byte stream (a TCP socket, most often). TLS goes through tls.hpp,
// which works over any Stream.
#pragma once

#include "stream/asio_stream.hpp"
#include "stream/stream.hpp"

namespace avelin::smtp_proto {

using stream::AsioStream;
using stream::make_stream;

}  // namespace avelin::smtp_proto
