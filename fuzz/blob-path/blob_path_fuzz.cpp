// A request path of avblob or avsticker (the first byte picks the scheme): a served file
// lies directly in the account's blob folder, or in a pack of its stickers folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/blob_path.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace avelin::shell;
  namespace fs = std::filesystem;
  if (size == 0) return 0;
  const AccountFileKind kind = data[0] & 1 ? AccountFileKind::Sticker : AccountFileKind::Blob;
  std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::vector<fs::path> dirs = {"/a/accounts/u1/av.db-blobs", "/a/accounts/u2/av.db-blobs"};
  auto req = decode_account_file_path(kind, path);
  if (!req) {
    check(!req.error().to_string().empty());
    return 0;
  }
  check(!req->file_name.empty() && req->file_name != ".." && req->file_name != ".");
  check(req->file_name.find('/') == std::string::npos && req->file_name.find('\\') == std::string::npos);
  auto file = find_account_file(dirs, *req);
  if (!file) return 0;
  const fs::path normal = file->lexically_normal();
  if (kind == AccountFileKind::Blob) {
    check(normal.parent_path() == dirs[0] || normal.parent_path() == dirs[1]);
  } else {
    const fs::path pack = normal.parent_path();
    check(pack.parent_path() == "/a/accounts/u1/stickers" || pack.parent_path() == "/a/accounts/u2/stickers");
    check(pack.filename() == req->pack);
  }
  check(normal.filename() == req->file_name);
  return 0;
}
