// A backup archive comes from a file the user picked or from another device: reading it into
// the test account must never crash, and whatever the archive holds, the import leaves no
// temporary file and no unpacked database in the blob folder.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>

#include "fuzz_account.hpp"
#include "imex/backup_import.hpp"
#include "imex/byte_io.hpp"

namespace {

// The archive in small reads, so that entries cross read boundaries.
class MemoryReader final : public avelin::ByteReader {
 public:
  explicit MemoryReader(std::span<const uint8_t> data) : data_(data) {}
  avelin::Result<size_t> read(std::span<uint8_t> buf) override {
    size_t n = std::min({buf.size(), data_.size() - pos_, size_t{4096}});
    if (n) std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& ctx = avelin::fuzz::account();
  MemoryReader reader({data, size});
  std::atomic<bool> cancel{false};
  auto r = avelin::import_backup_stream(ctx, reader, size, "", cancel);
  if (!r) avelin::fuzz::check(!r.error().to_string().empty());
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(ctx.get_blobdir(), ec)) {
    const std::string name = e.path().filename().string();
    avelin::fuzz::check(!name.starts_with(".") && name != "av_database_backup.sqlite");
    avelin::fuzz::check(!e.is_symlink(ec));
  }
  avelin::fuzz::sweep_blobs(ctx);
  return 0;
}
