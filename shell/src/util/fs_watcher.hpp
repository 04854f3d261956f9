// A folder watcher with a quiet time: changes to the folder or anything below it (created,
// written, moved, deleted) are gathered until `debounce` has passed without a new one, then
// reported in one call. Runs on a thread of its own until destroyed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.hpp"

namespace avelin::shell {

class FolderWatcher {
 public:
  // `changed` runs on the watcher's thread.
  static Result<std::unique_ptr<FolderWatcher>> watch(const std::filesystem::path& folder,
                                                      std::chrono::milliseconds debounce,
                                                      std::function<void()> changed);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  struct Impl;
  explicit FolderWatcher(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace avelin::shell
