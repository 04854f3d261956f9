// Synchronous byte readers and writers for the archive code, which runs on the blocking
// pool: files, and the progress accounting that wraps either side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace avelin {

class Context;

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to buf.size() bytes; 0 at the end.
  virtual Result<size_t> read(std::span<uint8_t> buf) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  virtual Result<void> write(std::span<const uint8_t> data) = 0;
};

// A file opened for reading; its length as the open file reports it.
class FileReader final : public ByteReader {
 public:
  static Result<FileReader> open(const std::filesystem::path& path);
  FileReader(FileReader&& o) noexcept : fd_(std::exchange(o.fd_, -1)), size_(o.size_) {}
  FileReader& operator=(FileReader&&) = delete;
  ~FileReader() override;
  Result<size_t> read(std::span<uint8_t> buf) override;
  uint64_t size() const { return size_; }

 private:
  FileReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// A new file, readable by its owner only; `finish` puts its bytes on the disk.
class FileWriter final : public ByteWriter {
 public:
  static Result<FileWriter> create(const std::filesystem::path& path);
  FileWriter(FileWriter&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter() override;
  Result<void> write(std::span<const uint8_t> data) override;
  Result<void> finish();

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  int fd_;
};

// Gathers small writes into pieces of `capacity` bytes for a sink whose every write costs
// (a stream reached from another thread); `flush` sends the rest.
class BufferedByteWriter final : public ByteWriter {
 public:
  BufferedByteWriter(ByteWriter& inner, size_t capacity) : inner_(inner), capacity_(capacity) {
    buf_.reserve(capacity);
  }
  Result<void> write(std::span<const uint8_t> data) override;
  Result<void> flush();

 private:
  ByteWriter& inner_;
  size_t capacity_;
  std::vector<uint8_t> buf_;
};

// Makes a rename or new file inside `dir` last through a crash.
Result<void> sync_folder(const std::filesystem::path& dir);

// The share of `total` that the bytes passed stand for, as ImexProgress 2..999 events,
// each sent only when it rises above the last one. A total of 0 reports nothing.
class ImexProgressCounter {
 public:
  ImexProgressCounter(const Context& ctx, uint64_t total, uint16_t last_reported = 1)
      : ctx_(ctx), total_(total), last_(last_reported) {}
  void add(uint64_t n);
  uint16_t last_reported() const { return last_; }

 private:
  const Context& ctx_;
  uint64_t total_;
  uint64_t done_ = 0;
  uint16_t last_;
};

class imex_progress_reader final : public ByteReader {
 public:
  imex_progress_reader(ByteReader& inner, uint64_t total, const Context& ctx,
                       uint16_t last_reported = 1)
      : inner_(inner), counter_(ctx, total, last_reported) {}
  Result<size_t> read(std::span<uint8_t> buf) override {
    AV_TRY(size_t n, inner_.read(buf));
    counter_.add(n);
    return n;
  }
  uint16_t last_reported() const { return counter_.last_reported(); }

 private:
  ByteReader& inner_;
  ImexProgressCounter counter_;
};

class imex_progress_writer final : public ByteWriter {
 public:
  imex_progress_writer(ByteWriter& inner, uint64_t total, const Context& ctx,
                       uint16_t last_reported = 1)
      : inner_(inner), counter_(ctx, total, last_reported) {}
  Result<void> write(std::span<const uint8_t> data) override {
    AV_CHECK(inner_.write(data));
    counter_.add(data.size());
    return ok();
  }

 private:
  ByteWriter& inner_;
  ImexProgressCounter counter_;
};

}  // namespace avelin
