// Adapts any Boost.Asio async stream (ip::tcp::socket, ssl::stream<...>, ...) to Stream.
#pragma once

#include "stream/asio_stream.hpp"
#include "stream/stream.hpp"

namespace avelin::imap_proto {

using stream::AsioStream;
using stream::make_stream;

}  // namespace avelin::imap_proto
