/*
 * Lays raw DEFLATE over an inner stream. Writes are compressed and sync-flushed before they go
 * down; reads inflate the bytes held in raw_ and ask the inner stream for more only when those
 * yield nothing. Each direction has its own zlib state, kept for the life of the stream because
 * later data may refer back to earlier data. make_deflate_stream runs init before it hands the
 * layer out, and reads and writes rely on that.
 */
#include "stream/deflate.hpp"
#include "async/task_fwd.hpp"

#include <zlib.h>

#include <vector>


namespace avelin::stream {
namespace {
class DeflateStream final : public Stream, public Layered {
 public:
  explicit DeflateStream(StreamPtr inner) : inner_(std::move(inner)) {}
  ~DeflateStream() override {
    // The flags tell which states init has set up, so a failure at the second one frees only the
    // first.
    if (inflate_ready_) inflateEnd(&in_);
    if (deflate_ready_) deflateEnd(&out_);
  }

  Result<void> init(std::string_view pending) {
    // Negative window bits mean raw DEFLATE, without zlib header or checksum; 15 gives a window of
    // 32 KiB.
    if (inflateInit2(&in_, -15) != Z_OK) return fail(StreamErrc::Io, "inflateInit2 failed");
    inflate_ready_ = true;
    if (deflateInit2(&out_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      return fail(StreamErrc::Io, "deflateInit2 failed");
    }
    deflate_ready_ = true;
    raw_.assign(pending.begin(), pending.end());
    return ok();
  }

  Stream& inner() override { return *inner_; }
  boost::asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  async::Awaitable<void> close() override { co_await inner_->close(); }

  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    if (buf.empty()) co_return size_t{0};
    while (true) {
      if (raw_pos_ < raw_.size()) {
        in_.next_in = raw_.data() + raw_pos_;
        in_.avail_in = static_cast<uInt>(raw_.size() - raw_pos_);
        in_.next_out = buf.data();
        in_.avail_out = static_cast<uInt>(buf.size());
        int rc = inflate(&in_, Z_SYNC_FLUSH);
        // inflate may stop early when buf is full. With 100 bytes held and 40 left over, raw_pos_
        // becomes 60 and the next read goes on there.
        raw_pos_ = raw_.size() - in_.avail_in;
        if (raw_pos_ == raw_.size()) raw_.clear(), raw_pos_ = 0;
        size_t produced = buf.size() - in_.avail_out;
        if (rc == Z_STREAM_END) ended_ = true;
        // Z_BUF_ERROR only says that no progress was possible without more input or room, so it is
        // not taken for corrupt data.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
          co_return fail(StreamErrc::Deflate,
                         std::string("inflate failed: ") + (in_.msg ? in_.msg : "corrupt data"));
        }
        // Input can be used up without giving output. Returning 0 then would read as the end of
        // the stream, so the loop fetches more.
        if (produced > 0) co_return produced;
      }
      if (ended_) co_return size_t{0};
      chunk_.resize(16384);
      AV_CO_TRY(size_t n, co_await inner_->read_some(chunk_));
      if (n == 0) co_return size_t{0};
      raw_.insert(raw_.end(), chunk_.begin(), chunk_.begin() + n);
    }
  }

  async::Task<> write_all(std::span<const uint8_t> data) override {
    std::vector<uint8_t> out;
    out_.next_in = const_cast<Bytef*>(data.data());
    out_.avail_in = static_cast<uInt>(data.size());
    // A completely filled output buffer may mean that zlib holds more, so the loop goes on until
    // room is left, even with all input taken. For 1000 bytes each turn adds 756 bytes of room.
    do {
      size_t have = out.size();
      out.resize(have + data.size() / 2 + 256);
      out_.next_out = out.data() + have;
      out_.avail_out = static_cast<uInt>(out.size() - have);
      int rc = deflate(&out_, Z_SYNC_FLUSH);
      if (rc != Z_OK && rc != Z_BUF_ERROR) co_return fail(StreamErrc::Io, "deflate failed");
      out.resize(out.size() - out_.avail_out);
    } while (out_.avail_in > 0 || out_.avail_out == 0);
    AV_CO_CHECK(co_await inner_->write_all(out));
    co_return ok();
  }

  async::Task<> flush() override { co_return co_await inner_->flush(); }

 private:
  StreamPtr inner_;
  z_stream in_{};
  z_stream out_{};
  bool inflate_ready_ = false;
  bool deflate_ready_ = false;
  bool ended_ = false;
  std::vector<uint8_t> raw_;
  size_t raw_pos_ = 0;
  std::vector<uint8_t> chunk_;
};

}  // namespace

Result<StreamPtr> make_deflate_stream(StreamPtr inner, std::string_view pending_input) {
  auto s = std::make_unique<DeflateStream>(std::move(inner));
  AV_CHECK(s->init(pending_input));
  return StreamPtr(std::move(s));
}

Stream* deflate_inner(Stream& s) {
  auto* d = dynamic_cast<DeflateStream*>(&s);
  return d ? &d->inner() : nullptr;
}

}  // namespace avelin::stream
