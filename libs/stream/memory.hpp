// A stream over bytes in memory, for tests and fuzz targets of the layers above: reads
// give the peer's bytes in pieces of at most `chunk`, then the end of the stream; writes
// go to `written` (owned by the caller, so that they can be read after the stream is gone).
#pragma once

#include <algorithm>
#include <string>

#include "async/task_fwd.hpp"
#include "stream/stream.hpp"

namespace avelin::stream {

class MemoryStream final : public Stream {
 public:
  MemoryStream(boost::asio::any_io_executor ex, std::string peer, size_t chunk = 1 << 20,
               std::string* written = nullptr)
      : ex_(std::move(ex)),
        peer_(std::move(peer)),
        chunk_(std::max<size_t>(chunk, 1)),
        written_(written ? written : &own_) {}

  boost::asio::any_io_executor get_executor() override { return ex_; }
  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    size_t n = std::min({buf.size(), peer_.size() - pos_, chunk_});
    std::copy_n(peer_.data() + pos_, n, buf.data());
    pos_ += n;
    co_return n;
  }
  async::Task<> write_all(std::span<const uint8_t> data) override {
    written_->append(reinterpret_cast<const char*>(data.data()), data.size());
    co_return ok();
  }

 private:
  boost::asio::any_io_executor ex_;
  std::string peer_;
  size_t pos_ = 0;
  size_t chunk_;
  std::string own_;
  std::string* written_;
};

}  // namespace avelin::stream
