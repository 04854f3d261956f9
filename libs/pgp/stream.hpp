// Byte streams for messages too large to hold in memory: a Source to read from and a Writer
// to write to, over memory or files, and the packet framing of streamed bodies (partial
// body lengths). The streaming encrypt and decrypt are in message.hpp.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "pgp/packet.hpp"

namespace avelin::pgp {

class Source {
 public:
  virtual ~Source() = default;
  // Up to out.size() bytes; 0 only at the end.
  virtual Result<size_t> read(std::span<uint8_t> out) = 0;
  // Back to the start, where the source allows it.
  virtual Result<void> rewind() { return unsupported("the input cannot be read again"); }
  // The whole size, where it is known.
  virtual std::optional<uint64_t> size() const { return std::nullopt; }
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<void> write(ByteView data) = 0;
  // Forgets what was written, where the writer allows it.
  virtual Result<void> restart() { return unsupported("the output cannot be written again"); }
};

class MemorySource : public Source {
 public:
  explicit MemorySource(ByteView data) : data_(data) {}
  Result<size_t> read(std::span<uint8_t> out) override;
  Result<void> rewind() override;
  std::optional<uint64_t> size() const override { return data_.size(); }

 private:
  ByteView data_;
  size_t pos_ = 0;
};

class BytesWriter : public Writer {
 public:
  explicit BytesWriter(Bytes& out) : out_(out) {}
  Result<void> write(ByteView data) override;
  Result<void> restart() override;

 private:
  Bytes& out_;
};

// A file read from the start (the descriptor is owned and closed).
class FileSource : public Source {
 public:
  static Result<FileSource> open(const std::string& path);
  FileSource(FileSource&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileSource& operator=(FileSource&&) = delete;
  ~FileSource() override;
  Result<size_t> read(std::span<uint8_t> out) override;
  Result<void> rewind() override;
  std::optional<uint64_t> size() const override;

 private:
  explicit FileSource(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A file created or truncated; restart() truncates it again.
class FileWriter : public Writer {
 public:
  static Result<FileWriter> create(const std::string& path);
  FileWriter(FileWriter&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter() override;
  Result<void> write(ByteView data) override;
  Result<void> restart() override;

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads exactly out.size() bytes; Malformed when the source ends first.
Result<void> read_exact(Source& in, std::span<uint8_t> out);

// ---- packet framing of streams ----

// A packet whose length is not known in advance: its body in partial lengths of
// kPartialChunk, the rest with a definite length at finish(). A body that fits in one
// chunk is written as one packet with a definite length.
class PacketWriter : public Writer {
 public:
  static constexpr size_t kPartialChunk = 64 * 1024;
  PacketWriter(Writer& out, Tag tag) : out_(out), tag_(tag) {}
  Result<void> write(ByteView data) override;
  Result<void> finish();

 private:
  Result<void> flush_partial();
  Writer& out_;
  Tag tag_;
  Bytes buf_;
  bool partial_ = false;
};

// The header of a packet read from a stream: its tag and how its body is framed.
struct PacketHead {
  uint8_t tag = 0;
  Tag kind() const { return static_cast<Tag>(tag); }
  size_t length = 0;           // of the body, or of its first part
  bool partial = false;        // more parts follow
  bool indeterminate = false;  // old format: the body runs to the end of the input
};
// The next packet header; nullopt at the end of the input.
Result<std::optional<PacketHead>> read_packet_head(Source& in);

// The body of a packet, across partial lengths.
class BodySource : public Source {
 public:
  BodySource(Source& in, const PacketHead& head)
      : in_(in), left_(head.length), partial_(head.partial), to_end_(head.indeterminate) {}
  Result<size_t> read(std::span<uint8_t> out) override;
  // The whole body, refused beyond `max` bytes.
  Result<Bytes> read_all(size_t max);
  // Reads what is left of the body.
  Result<void> skip();

 private:
  Source& in_;
  size_t left_;
  bool partial_;
  bool to_end_;
};

}  // namespace avelin::pgp
