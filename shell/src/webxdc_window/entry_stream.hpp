// An app archive's entry as a stream for the engine: read in pieces as the engine asks for
// them, so an answer never holds the whole entry, and seekable forward for byte ranges.
#pragma once

#include <gio/gio.h>

#include <memory>

#include "api/shell_facade_types.hpp"

namespace avelin::shell {

// A new stream (one reference, the caller's) over `entry`. `hold` is kept until the stream
// is closed or freed: what bounds the reads in flight. Reads beyond `length`, the length the
// answer announced, fail.
GInputStream* entry_stream_new(WebxdcEntryReader entry, uint64_t length,
                               std::shared_ptr<void> hold);

}  // namespace avelin::shell
