// Attachment names are chosen by peers, blob references are read from the database: a cleaned
// name is always one plain file name, and a reference resolves inside the blob folder or is
// refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "blob/blob.hpp"
#include "fuzz_check.hpp"
#include "tools/blob_refs.hpp"

using avelin::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string clean = avelin::sanitize_filename(text);
  check(avelin::is_acceptable_blob_name(clean));
  check(clean.front() != '.');
  check(clean.size() <= 255 + 4);

  const fs::path dir = "/accounts/acc/av.db-blobs";
  if (auto abs = avelin::resolve_blobdir_path(dir, std::string(text))) {
    if (text.starts_with("$BLOBDIR/") || text.starts_with("$BLOBDIR\\")) {
      auto below = avelin::path_below(dir, *abs);
      check(below.has_value() && !below->empty());
    } else {
      check(*abs == fs::path(std::string(text)));
    }
  }
  return 0;
}
