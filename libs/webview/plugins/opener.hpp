// Opens URLs and files with the desktop's default programs, within a scope: URLs only when
// they match one of the allowed patterns ("https://*", "mailto:*"), files only when their
// canonical path (symbolic links and ".." resolved) matches one of the allowed path
// patterns. The launching itself is behind Launcher, with a recording fake.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace avelin::webview {

class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual void open_uri(const std::string& uri) = 0;
  // Shows the item in the file manager (its folder where that is all it can do).
  virtual void reveal(const std::filesystem::path& path) = 0;
};

// The desktop's default handlers (GIO), asynchronous.
class DesktopLauncher : public Launcher {
 public:
  void open_uri(const std::string& uri) override;
  void reveal(const std::filesystem::path& path) override;
};

class FakeLauncher : public Launcher {
 public:
  void open_uri(const std::string& uri) override;
  void reveal(const std::filesystem::path& path) override;
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

class Opener {
 public:
  Opener(std::vector<std::string> url_patterns, std::vector<std::string> path_patterns,
         std::shared_ptr<Launcher> launcher);
  // Fails with "Not allowed to open url " + url outside the scope.
  Result<void> open_url(const std::string& url);
  // Fails with "Not allowed to open path " + path outside the scope or when it is missing.
  Result<void> open_path(const std::filesystem::path& path);
  Result<void> reveal(const std::filesystem::path& path);

 private:
  Result<std::filesystem::path> in_scope(const std::filesystem::path& path) const;
  std::vector<std::string> urls_, paths_;
  std::shared_ptr<Launcher> launcher_;
};

}  // namespace avelin::webview
