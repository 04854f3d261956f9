/*
 * Repeats read_some until the buffer is full, since one read may give fewer bytes than asked; an
 * empty buffer succeeds without reading.
 */
#include "stream/stream.hpp"
#include "async/task_fwd.hpp"

namespace avelin::stream {

async::Task<> read_exact(Stream& s, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    AV_CO_TRY(size_t n, co_await s.read_some(buf.subspan(got)));
    if (n == 0) co_return fail(StreamErrc::Io, "the peer closed the connection");
    got += n;
  }
  co_return ok();
}

}  // namespace avelin::stream
