#include "blake3/blake3.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "blake3/blake3_impl.hpp"

namespace b3 = avelin::blake3;
using b3::detail::Kernel;
namespace fs = std::filesystem;

namespace {

// The lengths of the published vector set, plus sizes around the batches of whole chunks
// that the hasher takes at once (ending on a batch boundary, where the root is the parent
// of the last two subtrees, and a few bytes past three batches, where the waiting subtrees
// merge before the last chunk) and one large input with a deep tree.
const std::vector<size_t> kLengths = {
    0,     1,     1023,  1024,  1025,  2048,   2049,   3072,   3073,   4096,
    4097,  5120,  5121,  6144,  6145,  7168,   7169,   8192,   8193,   16384,
    16385, 17409, 31744, 65536, 65537, 102400, 131072, 132097, 196613, (1u << 20) + 7};

// The published vectors' input: byte i is i % 251.
std::vector<uint8_t> input(size_t len) {
  std::vector<uint8_t> v(len);
  for (size_t i = 0; i < len; ++i)
    v[i] = uint8_t(i % 251);
  return v;
}

b3::Key vector_key() {
  b3::Key k;
  const std::string text = "whats the Elvish word for friend";
  std::copy(text.begin(), text.end(), k.begin());
  return k;
}
constexpr const char* kContext = "BLAKE3 2019-12-27 16:29:52 test vectors context";
constexpr size_t kXofLen = 131;

std::string hex(std::span<const uint8_t> b) {
  return b3::to_hex(b);
}

std::string xof_hex(const b3::Hasher& h, size_t len, uint64_t seek = 0) {
  std::vector<uint8_t> out(len);
  h.finalize_xof(out, seek);
  return hex(out);
}

// Runs a shell command and returns its standard output.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  return out;
}

// b3sum prints "HEX  PATH" per file; map file name to HEX.
std::map<std::string, std::string> parse_sums(const std::string& text) {
  std::map<std::string, std::string> m;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    size_t sp = line.find("  ");
    if (sp != std::string::npos) m[fs::path(line.substr(sp + 2)).filename()] = line.substr(0, sp);
    pos = nl + 1;
  }
  return m;
}

class Blake3Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v b3sum >/dev/null"), 0) << "b3sum is not installed";
    char tmpl[] = "/tmp/avelin-b3-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (size_t len : kLengths) {
      auto data = input(len);
      std::ofstream(dir_ / std::to_string(len), std::ios::binary)
          .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
      files_ += " " + (dir_ / std::to_string(len)).string();
    }
    auto key = vector_key();
    std::ofstream(dir_ / "key", std::ios::binary)
        .write(reinterpret_cast<const char*>(key.data()), key.size());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::map<std::string, std::string> sums(const std::string& mode) {
    auto m = parse_sums(run("b3sum --length " + std::to_string(kXofLen) + " " + mode + files_));
    EXPECT_EQ(m.size(), kLengths.size()) << mode;
    return m;
  }

  fs::path dir_;
  std::string files_;
};

}  // namespace

TEST(Blake3, KnownDigests) {
  EXPECT_EQ(hex(b3::hash(std::string_view())),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(hex(b3::hash(std::string_view("abc"))),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // The first bytes of the published extended outputs for the empty input.
  EXPECT_EQ(xof_hex(b3::Hasher(), 40).substr(64), "e00f03e7b69af26b");
  EXPECT_EQ(hex(b3::keyed_hash(vector_key(), {})),
            "92b2b75604ed3c761f9d6f62392c8a9227ad0ea3f09573e783f1498a4ed60d26");
}

// Every kernel this machine has, narrowest first; the widest is restored at the end.
std::vector<Kernel> kernels() {
  std::vector<Kernel> k;
  for (Kernel c : {Kernel::Portable, Kernel::Avx2, Kernel::Avx512})
    if (c <= b3::detail::best_kernel()) k.push_back(c);
  return k;
}
struct KernelLimit {
  explicit KernelLimit(Kernel k) { b3::detail::limit_kernel(k); }
  ~KernelLimit() { b3::detail::limit_kernel(Kernel::Avx512); }
};

// Every mode, at every length of the vector set, against b3sum's 131-byte output, with every
// kernel.
TEST_F(Blake3Peer, MatchesB3sumInEveryMode) {
  auto plain = sums("");
  auto keyed = sums("--keyed <" + (dir_ / "key").string());
  auto derived = sums("--derive-key '" + std::string(kContext) + "'");
  for (auto [kernel, len] : [] {
         std::vector<std::pair<Kernel, size_t>> v;
         for (Kernel k : kernels())
           for (size_t len : kLengths)
             v.emplace_back(k, len);
         return v;
       }()) {
    SCOPED_TRACE(::testing::Message() << "kernel " << int(kernel) << ", " << len << " bytes");
    KernelLimit limit(kernel);
    auto data = input(len);
    auto name = std::to_string(len);
    b3::Hasher h;
    h.update(data);
    EXPECT_EQ(xof_hex(h, kXofLen), plain[name]);
    EXPECT_EQ(hex(b3::hash(data)), plain[name].substr(0, 64));

    EXPECT_EQ(xof_hex(b3::Hasher::keyed(vector_key()).update(data), kXofLen), keyed[name]);
    EXPECT_EQ(hex(b3::keyed_hash(vector_key(), data)), keyed[name].substr(0, 64));

    EXPECT_EQ(xof_hex(b3::Hasher::derive_key(kContext).update(data), kXofLen), derived[name]);
    std::vector<uint8_t> dk(kXofLen);
    b3::derive_key(kContext, data, dk);
    EXPECT_EQ(hex(dk), derived[name]);
  }
}

// A large file of random bytes, read in 64 KiB pieces as the blob store does and in one
// piece, against b3sum on the same file, with every kernel.
TEST(Blake3, LargeFileMatchesB3sumWithEveryKernel) {
  ASSERT_EQ(std::system("command -v b3sum >/dev/null"), 0) << "b3sum is not installed";
  char tmpl[] = "/tmp/avelin-b3-big-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> data((size_t(48) << 20) + 12345);
  uint64_t x = 0x9E3779B97F4A7C15;
  for (auto& b : data) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = uint8_t(x);
  }
  ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
  close(fd);
  std::string expected = run(std::string("b3sum --no-names ") + tmpl).substr(0, 64);
  unlink(tmpl);
  for (Kernel k : kernels()) {
    KernelLimit limit(k);
    b3::Hasher h;
    for (size_t off = 0; off < data.size(); off += 65536)
      h.update(std::span(data).subspan(off, std::min<size_t>(65536, data.size() - off)));
    EXPECT_EQ(hex(h.finalize()), expected) << int(k);
    EXPECT_EQ(hex(b3::hash(data)), expected) << int(k);
  }
}

// Feeding the input in pieces of awkward sizes, which cross block and chunk boundaries at
// every offset, gives the one-shot digest; finalizing does not disturb further input.
TEST(Blake3, StreamingInOddPiecesMatchesOneShot) {
  const std::vector<size_t> pieces = {1,     7, 63, 64, 65, 1023, 1024, 1025, 3000, 17 * 1024 + 3,
                                      65536, 0};
  for (size_t len : kLengths) {
    SCOPED_TRACE(len);
    auto data = input(len);
    const auto expected = b3::hash(data);
    for (size_t start = 0; start < pieces.size(); ++start) {
      b3::Hasher h;
      size_t pos = 0, i = start;
      while (pos < len) {
        size_t n = std::min(pieces[i++ % pieces.size()], len - pos);
        h.update(std::span(data).subspan(pos, n));
        pos += n;
        if (i % 3 == 0) (void)h.finalize();
      }
      ASSERT_EQ(hex(h.finalize()), hex(expected)) << "pieces from " << start;
    }
  }
}

TEST(Blake3, ExtendedOutputSeeksAndResets) {
  auto data = input(5121);
  b3::Hasher h;
  h.update(data);
  std::string full = xof_hex(h, 1000);
  for (uint64_t seek : {0, 1, 63, 64, 65, 200, 511}) {
    EXPECT_EQ(xof_hex(h, 300, seek), full.substr(2 * seek, 600)) << seek;
  }
  h.reset();
  EXPECT_EQ(hex(h.finalize()), hex(b3::hash(std::string_view())));
  auto keyed = b3::Hasher::keyed(vector_key());
  keyed.update(data);
  keyed.reset();
  EXPECT_EQ(hex(keyed.finalize()), hex(b3::keyed_hash(vector_key(), {})));
}
