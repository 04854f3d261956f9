/*
 * Wraps POSIX file descriptors as byte readers and writers that turn failed calls into error
 * results, and adds a write buffer, a folder sync and progress counting. A descriptor belongs to
 * one reader or writer at a time and is closed by its destructor, unless `finish` has already
 * closed it. Buffered bytes reach the inner writer only through `flush`, so the caller has to
 * flush before finishing the file below.
 */
#include "imex/byte_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "context/context.hpp"
#include "events/events.hpp"

namespace avelin {

namespace {

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", what, path.string(), std::generic_category().message(err)));
}

}  // namespace

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error("cannot open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Keep errno now, because close may overwrite it before the message is built.
    int err = errno;
    ::close(fd);
    return fail(os_error("cannot read the size of", path, err));
  }
  return FileReader(fd, static_cast<uint64_t>(st.st_size));
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> FileReader::read(std::span<uint8_t> buf) {
  // Loops only to retry a read interrupted by a signal; a short read goes back to the caller as it
  // is.
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(std::string("read failed: ") + std::strerror(errno));
  }
}

Result<FileWriter> FileWriter::create(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error("cannot create", path, errno));
  // A file that was there before keeps its mode through O_TRUNC.
  (void)::fchmod(fd, 0600);
  return FileWriter(fd);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> FileWriter::write(std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("write failed: ") + std::strerror(errno));
    }
    // write may take fewer bytes than asked, so go on with the rest.
    data = data.subspan(static_cast<size_t>(n));
  }
  return ok();
}

Result<void> FileWriter::finish() {
  if (::fsync(fd_) != 0) return fail(std::string("fsync failed: ") + std::strerror(errno));
  // Give up the descriptor before closing it, so that the destructor does not close it again even
  // when close reports an error. After a failed fsync it is still held and the destructor closes
  // it.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(std::string("close failed: ") + std::strerror(errno));
  return ok();
}

Result<void> BufferedByteWriter::write(std::span<const uint8_t> data) {
  // Flushing first keeps the byte order. With a capacity of 8 and 5 bytes held, a write of 4 sends
  // the 5 and holds the 4; a following write of 8 sends those 4, then passes straight through.
  if (buf_.size() + data.size() > capacity_) AV_CHECK(flush());
  if (data.size() >= capacity_) return inner_.write(data);
  buf_.insert(buf_.end(), data.begin(), data.end());
  return ok();
}

Result<void> BufferedByteWriter::flush() {
  if (buf_.empty()) return ok();
  AV_CHECK(inner_.write(buf_));
  buf_.clear();
  return ok();
}

Result<void> sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error("cannot open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error("cannot sync", dir, err));
  return ok();
}

void ImexProgressCounter::add(uint64_t n) {
  // Stops at the largest value instead of wrapping, so progress cannot fall back.
  done_ = n > std::numeric_limits<uint64_t>::max() - done_ ? std::numeric_limits<uint64_t>::max()
                                                           : done_ + n;
  if (total_ == 0) return;
  // 128-bit product: a count near the largest value must not wrap.
  unsigned __int128 p = static_cast<unsigned __int128>(done_) * 1000 / total_;
  // For a total of 2000, 1000 bytes give 500, while 2000 bytes give 1000 and are reported as 999.
  // A count beyond the total also stays at 999.
  uint16_t value = p > 999 ? 999 : static_cast<uint16_t>(p);
  if (value > last_) {
    last_ = value;
    ctx_.emit_event(event::ImexProgress{value});
  }
}

}  // namespace avelin
