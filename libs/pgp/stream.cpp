#include "pgp/stream.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace avelin::pgp {

namespace {

std::unexpected<Error> io_fail(std::string_view what) {
  return fail(Errc::Crypto, fmt::format("{}: {}", what, std::strerror(errno)));
}

}  // namespace

Result<size_t> MemorySource::read(std::span<uint8_t> out) {
  size_t n = std::min(out.size(), data_.size() - pos_);
  if (n) std::memcpy(out.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<void> MemorySource::rewind() {
  pos_ = 0;
  return ok();
}

Result<void> BytesWriter::write(ByteView data) {
  out_.insert(out_.end(), data.begin(), data.end());
  return ok();
}

Result<void> BytesWriter::restart() {
  out_.clear();
  return ok();
}

Result<FileSource> FileSource::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_fail(fmt::format("cannot open {}", path));
  return FileSource(fd);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FileSource::read(std::span<uint8_t> out) {
  while (true) {
    ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return io_fail("read failed");
  }
}

Result<void> FileSource::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) return io_fail("cannot read the input again");
  return ok();
}

std::optional<uint64_t> FileSource::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Result<FileWriter> FileWriter::create(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_fail(fmt::format("cannot create {}", path));
  return FileWriter(fd);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> FileWriter::write(ByteView data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_fail("write failed");
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return ok();
}

Result<void> FileWriter::restart() {
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
    return io_fail("cannot write the output again");
  return ok();
}

Result<void> read_exact(Source& in, std::span<uint8_t> out) {
  while (!out.empty()) {
    AV_TRY(size_t n, in.read(out));
    if (n == 0) return malformed("truncated packet data");
    out = out.subspan(n);
  }
  return ok();
}

// ---- packet framing ----

Result<void> PacketWriter::flush_partial() {
  // kPartialChunk is 2^16: the partial length octet 224 + 16.
  Bytes head;
  if (!partial_) head.push_back(static_cast<uint8_t>(0xC0 | static_cast<uint8_t>(tag_)));
  head.push_back(224 + 16);
  partial_ = true;
  AV_CHECK(out_.write(head));
  AV_CHECK(out_.write(ByteView(buf_).first(kPartialChunk)));
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(kPartialChunk));
  return ok();
}

Result<void> PacketWriter::write(ByteView data) {
  // Whole chunks straight from the input when nothing is buffered.
  while (buf_.empty() && data.size() > kPartialChunk) {
    Bytes head;
    if (!partial_) head.push_back(static_cast<uint8_t>(0xC0 | static_cast<uint8_t>(tag_)));
    head.push_back(224 + 16);
    partial_ = true;
    AV_CHECK(out_.write(head));
    AV_CHECK(out_.write(data.first(kPartialChunk)));
    data = data.subspan(kPartialChunk);
  }
  buf_.insert(buf_.end(), data.begin(), data.end());
  // A chunk goes out only once more follows: the last part must have a definite length.
  while (buf_.size() > kPartialChunk)
    AV_CHECK(flush_partial());
  return ok();
}

Result<void> PacketWriter::finish() {
  Bytes head;
  if (!partial_) head.push_back(static_cast<uint8_t>(0xC0 | static_cast<uint8_t>(tag_)));
  write_length(head, buf_.size());
  AV_CHECK(out_.write(head));
  AV_CHECK(out_.write(buf_));
  buf_.clear();
  return ok();
}

Result<std::optional<PacketHead>> read_packet_head(Source& in) {
  uint8_t h = 0;
  AV_TRY(size_t got, in.read(std::span(&h, 1)));
  if (got == 0) return std::optional<PacketHead>{};
  if (!(h & 0x80)) return malformed(fmt::format("invalid packet header byte 0x{:02X}", h));
  PacketHead p;
  uint8_t b[4];
  if (h & 0x40) {
    p.tag = h & 0x3F;
    AV_CHECK(read_exact(in, std::span(b, 1)));
    uint8_t l0 = b[0];
    if (l0 < 192) {
      p.length = l0;
    } else if (l0 < 224) {
      AV_CHECK(read_exact(in, std::span(b, 1)));
      p.length = ((size_t{l0} - 192) << 8) + b[0] + 192;
    } else if (l0 == 255) {
      AV_CHECK(read_exact(in, std::span(b, 4)));
      p.length = size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3];
    } else {
      p.length = size_t{1} << (l0 & 0x1F);
      p.partial = true;
    }
  } else {
    p.tag = (h >> 2) & 0x0F;
    switch (h & 3) {
      case 0:
        AV_CHECK(read_exact(in, std::span(b, 1)));
        p.length = b[0];
        break;
      case 1:
        AV_CHECK(read_exact(in, std::span(b, 2)));
        p.length = size_t{b[0]} << 8 | b[1];
        break;
      case 2:
        AV_CHECK(read_exact(in, std::span(b, 4)));
        p.length = size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3];
        break;
      default:
        p.indeterminate = true;
    }
  }
  if (p.tag == 0) return malformed("packet with reserved tag 0");
  return std::optional<PacketHead>{p};
}

Result<size_t> BodySource::read(std::span<uint8_t> out) {
  if (out.empty()) return size_t{0};
  if (to_end_) return in_.read(out);
  while (left_ == 0) {
    if (!partial_) return size_t{0};
    // The next part's length.
    uint8_t b[4];
    AV_CHECK(read_exact(in_, std::span(b, 1)));
    uint8_t l0 = b[0];
    partial_ = false;
    if (l0 < 192) {
      left_ = l0;
    } else if (l0 < 224) {
      AV_CHECK(read_exact(in_, std::span(b, 1)));
      left_ = ((size_t{l0} - 192) << 8) + b[0] + 192;
    } else if (l0 == 255) {
      AV_CHECK(read_exact(in_, std::span(b, 4)));
      left_ = size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3];
    } else {
      left_ = size_t{1} << (l0 & 0x1F);
      partial_ = true;
    }
  }
  AV_TRY(size_t n, in_.read(out.first(std::min(out.size(), left_))));
  if (n == 0) return malformed("packet body runs past the end of the data");
  left_ -= n;
  return n;
}

Result<Bytes> BodySource::read_all(size_t max) {
  Bytes out;
  uint8_t buf[4096];
  while (true) {
    AV_TRY(size_t n, read(buf));
    if (n == 0) return out;
    if (out.size() + n > max) return fail(Errc::TooLarge, "packet too large");
    out.insert(out.end(), buf, buf + n);
  }
}

Result<void> BodySource::skip() {
  uint8_t buf[16384];
  while (true) {
    AV_TRY(size_t n, read(buf));
    if (n == 0) return ok();
  }
}

}  // namespace avelin::pgp
