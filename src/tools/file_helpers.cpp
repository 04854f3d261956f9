/*
 * Reads, writes, deletes and measures files named by a plain path or a blob reference. Each
 * operation first resolves its argument through resolve_file_path and then makes its system calls
 * on the result, while warnings and the deletion event show the path as the caller gave it. Failed
 * reads and writes are logged as well as returned; get_filebytes only returns its error.
 */
#include "tools/file_helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "tools/blob_refs.hpp"

namespace avelin {

namespace fs = std::filesystem;

namespace {

// The default argument is evaluated where warn is called, so the log points into the helper that
// failed and not here.
void warn(const FileEnv& env, std::string_view text,
          std::source_location loc = std::source_location::current()) {
  if (env.warn)
    env.warn(text, loc);
  else
    plog::warn(text, loc);
}

std::string os_error_text(int err) {
  return std::system_category().message(err);
}

}  // namespace

Result<fs::path> resolve_file_path(const FileEnv& env, const fs::path& path) {
  return resolve_blobdir_path(env.blobdir, path);
}

Result<std::vector<uint8_t>> read_file(const FileEnv& env, const fs::path& path) {
  AV_TRY(fs::path abs, resolve_file_path(env, path));
  auto failed = [&](int err) -> Result<std::vector<uint8_t>> {
    std::string e = os_error_text(err);
    warn(env, "Cannot read \"" + path.string() + "\" or file is empty: " + e);
    return fail(std::move(e));
  };
  int fd = ::open(abs.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  std::vector<uint8_t> out;
  struct stat st {};
  // Only a hint that spares reallocations: the loop still reads until end of file, whatever size
  // was reported.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

Result<void> write_file(const FileEnv& env, const fs::path& path, std::span<const uint8_t> bytes) {
  AV_TRY(fs::path abs, resolve_file_path(env, path));
  auto failed = [&](int err) -> Result<void> {
    std::string e = os_error_text(err);
    warn(env, "Cannot write " + text::uint_text(bytes.size()) + " bytes to \"" + path.string() +
                  "\": " + e);
    return fail(std::move(e));
  };
  // O_TRUNC empties an existing file at the open; the mode 0600, less the umask, counts only for a
  // file created here.
  int fd = ::open(abs.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failed(err);
    }
    // write may take fewer bytes than offered, so the next round continues after those already
    // taken.
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so success depends on this result too.
  if (::close(fd) != 0) return failed(errno);
  return ok();
}

Result<void> delete_file(const FileEnv& env, const fs::path& path) {
  AV_TRY(fs::path abs, resolve_file_path(env, path));
  std::error_code ec;
  auto status = fs::status(abs, ec);
  if (!fs::exists(status)) return fail("path " + abs.string() + " does not exist");
  if (!fs::is_regular_file(status)) {
    warn(env, "refusing to delete non-file " + path.string() + ".");
    return fail("not a file: \"" + path.string() + "\"");
  }
  // Made valid UTF-8 for the event and the error text, as a path may hold other bytes.
  std::string shown = text::repair_utf8(path.string());
  if (::unlink(abs.c_str()) != 0)
    return fail(Error(os_error_text(errno)).context("cannot delete " + shown));
  if (env.deleted_blob_file) env.deleted_blob_file(shown);
  return ok();
}

Result<uint64_t> get_filebytes(const FileEnv& env, const fs::path& path) {
  AV_TRY(fs::path abs, resolve_file_path(env, path));
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) return fail(os_error_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace avelin
