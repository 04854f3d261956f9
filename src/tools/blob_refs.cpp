#include "tools/blob_refs.hpp"

#include <optional>

namespace avelin {

namespace fs = std::filesystem;

bool is_acceptable_blob_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<fs::path> path_below(const fs::path& dir, const fs::path& path) {
  fs::path d = fs::absolute(dir).lexically_normal();
  fs::path p = fs::absolute(path).lexically_normal();
  auto di = d.begin(), pi = p.begin();
  // A trailing separator shows as a last empty component; it changes nothing here.
  auto skip_empty = [](fs::path::iterator& it, const fs::path& of) {
    while (it != of.end() && it->empty())
      ++it;
  };
  for (;;) {
    skip_empty(di, d);
    skip_empty(pi, p);
    if (di == d.end()) break;
    if (pi == p.end() || *di != *pi) return std::nullopt;
    ++di;
    ++pi;
  }
  fs::path rest;
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) rest /= *pi;
  return rest;
}

Result<fs::path> resolve_blobdir_path(const fs::path& blobdir, const fs::path& path) {
  const std::string& s = path.native();
  std::string rest;
  if (s == "$BLOBDIR") {
    rest.clear();
  } else if (s.starts_with("$BLOBDIR/")) {
    rest = s.substr(9);
  } else if (s.starts_with("$BLOBDIR\\")) {
    // References written on Windows: the backslashes are separators there.
    rest = s.substr(9);
    for (char& c : rest)
      if (c == '\\') c = '/';
  } else {
    return path;
  }
  // Normalised before the test, so that "a/../.." cannot pass as a name below the folder.
  // "$BLOBDIR//x" is "$BLOBDIR/x" to the system: drop the extra separators rather than
  // let the rest count as absolute (where ".." would stop at the root).
  size_t start = rest.find_first_not_of('/');
  rest.erase(0, start == std::string::npos ? rest.size() : start);
  fs::path rel = fs::path(rest).lexically_normal();
  bool inside = !rel.empty() && rel != ".";
  for (const auto& part : rel)
    if (part == "..") inside = false;
  if (!inside) return fail("not an acceptable blob name: " + path.string());
  return blobdir / rel;
}

}  // namespace avelin
