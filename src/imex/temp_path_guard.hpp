// A file that goes away with its owner: temporary copies and partial archives.
#pragma once

#include <filesystem>
#include <memory>
#include <system_error>

namespace avelin {

class TempPathGuard {
 public:
  explicit TempPathGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempPathGuard(const TempPathGuard&) = delete;
  TempPathGuard& operator=(const TempPathGuard&) = delete;
  ~TempPathGuard() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);  // nothing there, or not removable: nothing to do
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The shared form: the file goes with its last holder.
using SharedTempPath = std::shared_ptr<TempPathGuard>;

}  // namespace avelin
