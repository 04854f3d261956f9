// Opens URLs and files with the desktop's default programs, within a scope: URLs only when
// they match one of the allowed patterns ("https://*", "mailto:*"), files only when their
// canonical path (symbolic links and ".." resolved) matches one of the allowed path
// patterns. The launching itself is behind Launcher, with a recording fake. A launch that
// the desktop refuses (no program for the type or scheme, a program that cannot start) is
// told to the caller's callback; without one it is logged.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace avelin::webview {

// Called once the desktop has taken the item or refused it, with the desktop's reason.
using Launched = std::function<void(Result<void>)>;

class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual void open_uri(const std::string& uri, Launched done) = 0;
  void open_uri(const std::string& uri) { open_uri(uri, {}); }
  // Shows the item in the file manager (its folder where that is all it can do).
  void reveal(const std::filesystem::path& path, Launched done = {});
};

// The desktop's default handlers (GIO), asynchronous; `done` is called on the UI thread.
class DesktopLauncher : public Launcher {
 public:
  using Launcher::open_uri;
  void open_uri(const std::string& uri, Launched done) override;
};

// Records what it is handed; a launch fails with `refusal` while one is set.
class FakeLauncher : public Launcher {
 public:
  using Launcher::open_uri;
  void open_uri(const std::string& uri, Launched done) override;
  void refuse_with(std::optional<std::string> refusal);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::optional<std::string> refusal_;
};

class Opener {
 public:
  Opener(std::vector<std::string> url_patterns, std::vector<std::string> path_patterns,
         std::shared_ptr<Launcher> launcher);
  // Fails with "Not allowed to open url " + url outside the scope; the launch itself is
  // told to `done`.
  Result<void> open_url(const std::string& url, Launched done = {});
  // Fails with "Not allowed to open path " + path outside the scope or when it is missing.
  Result<void> open_path(const std::filesystem::path& path, Launched done = {});
  Result<void> reveal(const std::filesystem::path& path, Launched done = {});

 private:
  Result<std::filesystem::path> in_scope(const std::filesystem::path& path) const;
  std::vector<std::string> urls_, paths_;
  std::shared_ptr<Launcher> launcher_;
};

}  // namespace avelin::webview
