// Settings files: JSON objects of values by key ("config.json"). One shared store per file,
// so every part of the program sees the same values; changes are saved after a short quiet
// time, whole or not at all (temporary file, fsync, rename).
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace avelin::webview {

class SettingsStore {
 public:
  struct Options {
    std::chrono::milliseconds debounce{200};
    // Test seam: called while a save has written only part of the temporary file.
    std::function<void()> mid_save;
    // For a file the program can make again (window geometry): one that is not a JSON object
    // opens empty and is replaced by the next save, instead of failing every open for good.
    bool replace_unparsable = false;
  };
  // The store of `file` (created empty when missing); the same object for the same file
  // while it is in use. A file that is not a JSON object fails to open and stays untouched,
  // unless the options say to replace it.
  static Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& file,
                                                     Options options);
  static Result<std::shared_ptr<SettingsStore>> open(const std::filesystem::path& file);
  ~SettingsStore();  // saves what is pending

  std::optional<boost::json::value> get(std::string_view key) const;
  bool has(std::string_view key) const;
  void set(std::string_view key, boost::json::value value);
  bool remove(std::string_view key);
  void clear();
  std::vector<std::string> keys() const;
  boost::json::object entries() const;
  size_t length() const;

  // Saves now (and cancels the pending debounced save).
  Result<void> save();
  // Sets `key` (removes it for none) and saves at once, for a change someone waits to hear
  // the outcome of. A failed save gives the key its old value back, so that what is read is
  // what the file keeps, and fails with the save's error. Whether the key was there before.
  Result<bool> put_saved(std::string_view key, std::optional<boost::json::value> value);
  // Reads the file again, dropping unsaved changes.
  Result<void> reload();
  const std::filesystem::path& path() const { return path_; }

  SettingsStore(std::filesystem::path path, Options options);

 private:
  void changed();
  void run();

  std::filesystem::path path_;
  Options options_;
  mutable std::mutex mu_;
  boost::json::object values_;
  bool dirty_ = false;
  bool stop_ = false;
  std::chrono::steady_clock::time_point due_;
  std::condition_variable cv_;
  std::mutex save_mu_;  // one writer of the file at a time
  std::thread worker_;
};

// Writes `bytes` to `file` so that a reader sees the old or the new content, never a part:
// a temporary file beside it (0600), fsync, rename, fsync of the folder.
Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view bytes,
                                   const std::function<void()>& mid_write = {});
// Removes the temporary files that saves of `file` killed half way left beside it: regular
// files of exactly the names those saves make, nothing else. How many went. For the start of
// the program, before anything saves the file.
size_t remove_leftover_temporaries(const std::filesystem::path& file);

}  // namespace avelin::webview
