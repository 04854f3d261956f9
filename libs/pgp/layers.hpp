// The compression layers of streamed messages. Internal to the engine.
#pragma once

#include <memory>

#include "pgp/stream.hpp"

namespace avelin::pgp {

// A writer that must be finished to complete what it wrote.
class Layer : public Writer {
 public:
  virtual Result<void> finish() = 0;
};

// A compressed data packet (ZLIB) written to `out`, its content written to the layer.
Result<std::unique_ptr<Layer>> deflate_layer(Writer& out);
// Whether the sample shrinks by more than a sixteenth under quick compression.
bool compresses(ByteView sample);

// The content of a compressed data packet whose body is `body` (algorithm octet first),
// refused (TooLarge) beyond `max_out` bytes; `produced` counts what came out.
Result<std::unique_ptr<Source>> inflate_source(Source& body, size_t max_out, size_t& produced);

}  // namespace avelin::pgp
