/*
 * Accepts a path as a blob only when it is a single name below the blob directory, and checks an
 * avatar by reading its first eight bytes without changing it.
 */
#include "blob.hpp"

#include <fstream>

#include "context.hpp"

namespace avelin {

Result<BlobObject> blob_from_path(const Context& ctx, const std::filesystem::path& path) {
  auto rel = path.lexically_relative(ctx.get_blobdir());
  if (rel.empty() || rel.is_absolute()) return fail("wrong name");
  auto it = rel.begin();
  std::string name = it->string();
  // A path outside begins with ".." and the folder itself gives ".".
  if (++it != rel.end() || name.empty() || name == "." || name == "..")
    return fail("bad blob name: " + rel.string());
  return BlobObject{ctx.get_blobdir(), std::move(name)};
}

Result<void> selfavatar_recode(BlobObject& blob, const Context&) {
  std::ifstream in(blob.to_abs_path(), std::ios::binary);
  char head[8] = {};
  if (!in || !in.read(head, sizeof head))
    return fail("cannot read image " + blob.to_abs_path().string());
  return ok();
}

}  // namespace avelin
