/*
 * Hands out bytes that were already taken from a stream before reading on from it, while writes,
 * flushes and closing pass straight through. The layer copies those bytes, so the caller's view
 * need not outlive make_prefixed_stream.
 */
#include "stream/prefixed.hpp"
#include "async/task_fwd.hpp"

#include <algorithm>

namespace avelin::stream {
namespace {
class PrefixedStream final : public Stream, public Layered {
 public:
  PrefixedStream(StreamPtr inner, std::string_view ahead) : inner_(std::move(inner)), ahead_(ahead) {}

  Stream& inner() override { return *inner_; }
  boost::asio::any_io_executor get_executor() override { return inner_->get_executor(); }

  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    if (pos_ < ahead_.size()) {
      // One read never joins both sources: with 5 bytes ahead and room for 8 it returns 5 at once,
      // where filling the rest could wait on the peer.
      size_t n = std::min(buf.size(), ahead_.size() - pos_);
      std::copy_n(ahead_.data() + pos_, n, buf.data());
      pos_ += n;
      if (pos_ == ahead_.size()) ahead_.clear(), ahead_.shrink_to_fit(), pos_ = 0;
      co_return n;
    }
    co_return co_await inner_->read_some(buf);
  }
  async::Task<> write_all(std::span<const uint8_t> data) override {
    co_return co_await inner_->write_all(data);
  }
  async::Task<> flush() override { co_return co_await inner_->flush(); }
  async::Awaitable<void> close() override { co_await inner_->close(); }

 private:
  StreamPtr inner_;
  std::string ahead_;
  size_t pos_ = 0;
};

}  // namespace

StreamPtr make_prefixed_stream(StreamPtr inner, std::string_view ahead) {
  if (ahead.empty()) return inner;
  return std::make_unique<PrefixedStream>(std::move(inner), ahead);
}

}  // namespace avelin::stream
