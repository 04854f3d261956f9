/*
 * Opens a file below a folder with openat2, so that the kernel applies the link and containment
 * rules during the path walk itself. The folder's descriptor anchors that walk, and the opened
 * file is then tested for its type and set back to blocking reads. Both descriptors sit in
 * OwnedFd, so an early return closes whatever is open.
 */
#include "util/open_inside.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace avelin::shell {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // release() leaves -1 in the source, so a descriptor has one owner to close it.
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OwnedFd> open_regular_file_inside(const std::filesystem::path& folder,
                                         const std::filesystem::path& relative) {
  if (relative.empty() || relative.is_absolute()) return fail("not a path inside the folder");
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(std::string("cannot open the folder: ") + std::strerror(errno));
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // no wait on a FIFO planted there
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do
    fd = ::syscall(SYS_openat2, dir.get(), relative.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  // ELOOP answers to RESOLVE_NO_SYMLINKS, EXDEV to RESOLVE_BENEATH.
  if (fd < 0) {
    if (errno == ELOOP) return fail("refused: a symbolic link on the way");
    if (errno == EXDEV) return fail("refused: the path leaves its folder");
    return fail(std::strerror(errno));
  }
  OwnedFd file{static_cast<int>(fd)};
  struct stat st {};
  // Asks the open descriptor, not the path, which may name another file by now.
  if (::fstat(file.get(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("refused: not a regular file");
  // Reads from here on block as usual.
  int fl = ::fcntl(file.get(), F_GETFL);
  if (fl >= 0) ::fcntl(file.get(), F_SETFL, fl & ~O_NONBLOCK);
  return file;
}

}  // namespace avelin::shell
