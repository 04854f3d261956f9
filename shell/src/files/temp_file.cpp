/*
 * Keeps one private folder on disk and hands out files in it, working mainly through directory
 * descriptors so that a name swapped underneath does not lead elsewhere. TempFolder::open finds or
 * creates the folder, checks it and empties it before handing it over, so leftovers are gone
 * before the first new file. Writing and copying both go through create_tmp_file, which makes a
 * randomly named sub-folder with one new file in it, and they answer that file's path as text.
 * Deleting takes such a path back and first proves that it lies inside the folder.
 */
#include "files/temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "util/lenient_base64.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempFileTarget = "avelin_korvel_lib::temp_file";

// These names are the whole text of the errors made by temp_error. A new enumerator needs its own
// case, or it would read as "Io".
std::string variant_name(TempFileError k) {
  switch (k) {
    case TempFileError::Io: return "Io";
    case TempFileError::Korvel: return "Korvel";
    case TempFileError::Base64Decode: return "Base64Decode";
    case TempFileError::InvalidFileName: return "InvalidFileName";
    case TempFileError::PathNotValidUtf8: return "PathNotValidUtf8";
    case TempFileError::PathToDeleteOutsideOfTempDir: return "PathToDeleteOutsideOfTempDir";
    case TempFileError::SourcePathOutsideOfBlobsDir: return "SourcePathOutsideOfBlobsDir";
  }
  return "Io";
}

// A version-4 UUID in its lower-case hyphenated form.
std::string new_uuid() {
  unsigned char b[16];
  size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop requests only what
  // is still missing.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) std::abort();  // no random source: nothing sound can go on
    got += size_t(n);
  }
  // The high half of byte 6 is the version and the top two bits of byte 8 are the variant: 0xab in
  // byte 6 becomes 0x4b, 0xff in byte 8 becomes 0xbf. The other 122 bits stay random.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

// Linux file names are plain bytes, so a path is checked before it leaves as text. When this
// fails, the file it names already exists and stays until the next clearing.
Result<std::string> path_text(const fs::path& p) {
  if (!text::is_valid_utf8(p.native())) return fail(temp_error(TempFileError::PathNotValidUtf8));
  return p.native();
}

// Closes its descriptor on early returns. release() passes ownership to the caller and leaves -1,
// which the destructor skips; a copy would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Removes everything inside the folder `dirfd` (owned), never following a link.
Result<size_t> clear_dir_fd(int dirfd) {
  DIR* d = fdopendir(dirfd);
  if (!d) {
    // On success the stream owns dirfd and closedir releases it, so only this path closes it by
    // hand. errno is saved first because close may change it.
    int e = errno;
    ::close(dirfd);
    return fail(temp_io_error(e));
  }
  // The names are collected before anything is deleted, so that removals do not disturb the
  // directory being read.
  std::vector<std::string> names;
  while (dirent* ent = readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int fd = ::dirfd(d);
  size_t count = 0;
  Result<size_t> out = 0;
  for (const auto& n : names) {
    struct stat st;
    // A link is examined as itself: one that points to a directory is not S_ISDIR here and is
    // simply unlinked, its target untouched.
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out = fail(temp_io_error(errno));
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes this fail if the entry was replaced by a link after the fstatat above.
      int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        out = fail(temp_io_error(errno));
        break;
      }
      auto inner = clear_dir_fd(sub);
      if (!inner) {
        out = fail(inner.error());
        break;
      }
      if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) {
        out = fail(temp_io_error(errno));
        break;
      }
    } else if (unlinkat(fd, n.c_str(), 0) != 0) {
      out = fail(temp_io_error(errno));
      break;
    }
    // Entries of this level alone are counted and the inner result is dropped: three sub-folders
    // with one file each give 3, not 6.
    ++count;
  }
  // Failures above leave the loop with break instead of returning, so that the stream and its
  // descriptor are closed here.
  closedir(d);
  if (!out) return out;
  return count;
}

// A folder of ours: a real directory (not a link), owned by us, 0700.
Result<int> open_private_dir(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(temp_io_error(errno == ELOOP ? ENOTDIR : errno));
  Fd guard(fd);
  struct stat st;
  // Owner and mode are read and set through the open descriptor, so they concern the very folder
  // returned, whatever its name points to later. A mode such as 0755 is tightened to 0700; a
  // foreign owner is refused.
  if (fstat(fd, &st) != 0) return fail(temp_io_error(errno));
  if (st.st_uid != geteuid()) return fail(temp_io_error(EPERM));
  if ((st.st_mode & 0777) != 0700 && fchmod(fd, 0700) != 0) return fail(temp_io_error(errno));
  return guard.release();
}

// Tries the given runtime directory, else XDG_RUNTIME_DIR, else a new folder below the temporary
// directory. A runtime path that is relative or not this user's directory leads to the last
// choice. Once it is accepted, a failure inside it is returned without trying elsewhere. The
// caller owns the descriptor in the result.
Result<std::pair<fs::path, int>> find_folder(const TempFolderOptions& o) {
  fs::path runtime = o.runtime_dir;
  if (runtime.empty()) {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    if (env && *env) runtime = env;
  }
  if (!runtime.empty() && runtime.is_absolute()) {
    struct stat st;
    // The runtime directory itself must be ours, else another user could swap our folder.
    if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
      fs::path folder = runtime / TMP_FOLDER_NAME;
      plog::write(plog::Level::Info, kTempFileTarget, "using temp folder at " + quoted_path(folder.native()));
      // EEXIST is the normal case after an earlier run; open_private_dir then decides whether what
      // is there may be used.
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(temp_io_error(errno));
      AV_TRY(int fd, open_private_dir(folder));
      return std::pair{folder, fd};
    }
  }
  fs::path base = o.system_tmp_dir;
  if (base.empty()) {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) return fail(Error::coded(TempFileError::Korvel, "Korvel(" + ec.message() + ")"));
  }
  // mkdtemp replaces the six X in place, so this must be a writable string and holds the real name
  // only after the call.
  std::string templ = (base / (std::string(TMP_FOLDER_NAME) + "-XXXXXX")).native();
  if (!mkdtemp(templ.data())) return fail(temp_io_error(errno));
  fs::path folder = templ;
  plog::write(plog::Level::Info, kTempFileTarget, "using temp folder at " + quoted_path(folder.native()));
  AV_TRY(int fd, open_private_dir(folder));
  return std::pair{folder, fd};
}

}  // namespace

// ENOENT, number 2 on Linux, reads "Io(No such file or directory (os error 2))".
Error temp_io_error(int errnum) {
  return Error::coded(TempFileError::Io, "Io(" + std::string(std::strerror(errnum)) +
                                             " (os error " + std::to_string(errnum) + "))");
}

Error temp_error(TempFileError kind) { return Error::coded(kind, variant_name(kind)); }

// ---- files -----------------------------------------------------------------------------

TempFile::TempFile(TempFile&& o) noexcept : path(std::move(o.path)), fd(std::exchange(o.fd, -1)) {}
TempFile& TempFile::operator=(TempFile&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    path = std::move(o.path);
    fd = std::exchange(o.fd, -1);
  }
  return *this;
}
TempFile::~TempFile() {
  if (fd >= 0) ::close(fd);
}

Result<void> TempFile::write_all(std::string_view bytes) {
  // write may accept only part of the bytes; the rest is offered again until nothing is left.
  // Empty content writes nothing and succeeds.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(temp_io_error(errno));
    bytes.remove_prefix(size_t(n));
  }
  return ok();
}

Result<void> TempFile::close() {
  // The descriptor is given up before closing, so the destructor cannot close that number again
  // even if this fails. A second call finds -1 and succeeds.
  int f = std::exchange(fd, -1);
  if (f >= 0 && ::close(f) != 0) return fail(temp_io_error(errno));
  return ok();
}

// ---- the folder ------------------------------------------------------------------------

Result<std::shared_ptr<TempFolder>> TempFolder::open(TempFolderOptions options) {
  AV_TRY(auto found, find_folder(options));
  // From here the object owns the descriptor, so a failing clear() closes it through the
  // destructor.
  auto folder = std::make_shared<TempFolder>(std::move(found.first), found.second);
  AV_TRY(size_t n, folder->clear());
  (void)n;
  return folder;
}

TempFolder::~TempFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> TempFolder::clear() {
  struct stat st;
  if (lstat(path_.c_str(), &st) != 0 && errno == ENOENT) {
    plog::write(plog::Level::Warn, kTempFileTarget,
                "tmp folder does not exist at: " + quoted_path(path_.native()));
    return size_t(0);
  }
  // Through our own descriptor, so a folder swapped for a link under the same name is not
  // followed either.
  int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(temp_io_error(errno));
  // clear_dir_fd closes the descriptor it is given, hence the freshly opened one; passing fd_
  // would leave the folder unusable afterwards.
  AV_TRY(size_t n, clear_dir_fd(fd));
  plog::write(plog::Level::Info, kTempFileTarget, "cleared " + std::to_string(n) + " items from tmp folder");
  return n;
}

// The random sub-folder lets files of the same name exist side by side while each keeps its
// requested name.
Result<TempFile> TempFolder::create_tmp_file(std::string_view name) {
  if (has_parent_component(name)) return fail(temp_error(TempFileError::InvalidFileName));
  const std::string id = new_uuid();
  if (::mkdirat(fd_, id.c_str(), 0700) != 0) return fail(temp_io_error(errno));
  auto file_name = final_file_name(name);
  // The empty sub-folder stays until the next clearing, as every partial step does.
  if (!file_name) return fail(temp_error(TempFileError::InvalidFileName));
  int sub = ::openat(fd_, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) return fail(temp_io_error(errno));
  Fd guard(sub);
  int f = ::openat(sub, file_name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (f < 0) return fail(temp_io_error(errno));
  return TempFile(path_ / id / *file_name, f);
}

Result<std::string> TempFolder::write_temp_file_from_base64(std::string_view name,
                                                            std::string_view base64) {
  // Decoding comes first, so malformed text leaves no sub-folder behind.
  auto bytes = decode_lenient_base64(base64);
  if (!bytes)
    return fail(Error::coded(TempFileError::Base64Decode,
                             "Base64Decode(" + std::string(bytes.error().outermost()) + ")"));
  return write_temp_file(name, *bytes);
}

Result<std::string> TempFolder::write_temp_file(std::string_view name, std::string_view content) {
  AV_TRY(TempFile f, create_tmp_file(name));
  AV_CHECK(f.write_all(content));
  // Closed explicitly because the destructor would swallow an error from close.
  AV_CHECK(f.close());
  return path_text(f.path);
}

Result<std::string> TempFolder::copy_blob_file(std::string_view file_name, const fs::path& source,
                                               std::string_view accounts_dir) {
  // A check of the text alone: the source must be "<accounts_dir>/<account>/av.db-blobs/<file>".
  const fs::path blobdir = source.parent_path();
  const fs::path account = blobdir.parent_path();
  const fs::path accounts = account.parent_path();
  // With accounts_dir "/d/accounts", the source "/d/accounts/a1/av.db-blobs/x.png" passes. The
  // comparison is literal, so an accounts_dir ending in a slash would not match.
  if (!source.has_parent_path() || source.filename().empty() || blobdir.filename() != "av.db-blobs" ||
      !blobdir.has_parent_path() || account.filename().empty() || !account.has_parent_path() ||
      accounts.native() != accounts_dir || source.filename() == "..")
    return fail(temp_error(TempFileError::SourcePathOutsideOfBlobsDir));
  AV_TRY(TempFile f, create_tmp_file(file_name));
  AV_CHECK(f.close());
  std::error_code ec;
  // overwrite_existing is needed because create_tmp_file has already made the empty target.
  fs::copy_file(source, f.path, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(temp_io_error(ec.value()));
  return path_text(f.path);
}

Result<void> TempFolder::remove_temp_file(const fs::path& path) {
  std::error_code ec;
  fs::path root = fs::canonical(path_, ec);
  if (ec) return fail(temp_io_error(ec.value()));
  // A missing file fails here with Io, before anything else is looked at.
  fs::path target = fs::canonical(path, ec);
  if (ec) return fail(temp_io_error(ec.value()));
  // Both paths are canonical, so links and ".." are resolved before comparing. For the root
  // "/r/t", "/r/t/id/a.txt" gives "id/a.txt", "/r/x" gives "../x" and is refused, and the root
  // itself gives "." and is refused.
  fs::path rel = target.lexically_relative(root);
  if (!target.has_parent_path() || rel.empty() || rel == "." || *rel.begin() == "..")
    return fail(temp_error(TempFileError::PathToDeleteOutsideOfTempDir));
  // Walk down from our own descriptor without following links, then unlink the last name.
  std::vector<std::string> parts;
  for (const auto& c : rel) parts.push_back(c.native());
  int dir = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail(temp_io_error(errno));
  Fd guard(dir);
  // Stops before the last part, so guard ends up holding the folder that contains the file. Each
  // step closes the level above it.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(guard.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(temp_io_error(errno));
    ::close(guard.fd);
    guard.fd = next;
  }
  // Without AT_REMOVEDIR this fails on a directory, so a sub-folder cannot be removed this way.
  if (::unlinkat(guard.fd, parts.back().c_str(), 0) != 0) return fail(temp_io_error(errno));
  return ok();
}

}  // namespace avelin::shell
