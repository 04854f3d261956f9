// Opening a file below a folder so that no symbolic link, on any component, takes the open
// elsewhere: what a request names is answered only with a regular file inside its folder.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace avelin::shell {

// An open descriptor, closed with the object.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// Opens `relative` below `folder` for reading. The folder itself is taken as it stands; from
// there no component may be a symbolic link or "..", and the last must be a regular file.
Result<OwnedFd> open_regular_file_inside(const std::filesystem::path& folder,
                                         const std::filesystem::path& relative);

}  // namespace avelin::shell
