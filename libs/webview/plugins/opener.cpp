#include "webview/plugins/opener.hpp"

#include <gio/gio.h>

#include "webview/protocol.hpp"
#include "webview/ui.hpp"

namespace avelin::webview {

void DesktopLauncher::open_uri(const std::string& uri) {
  ui::post([uri] { g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr); });
}

void DesktopLauncher::reveal(const std::filesystem::path& path) {
  auto folder = std::filesystem::is_directory(path) ? path : path.parent_path();
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return;
  open_uri(uri);
  g_free(uri);
}

void FakeLauncher::open_uri(const std::string& uri) {
  std::lock_guard lk(mu_);
  opened_.push_back(uri);
}

void FakeLauncher::reveal(const std::filesystem::path& path) {
  std::lock_guard lk(mu_);
  opened_.push_back("reveal:" + path.string());
}

std::vector<std::string> FakeLauncher::opened() const {
  std::lock_guard lk(mu_);
  return opened_;
}

Opener::Opener(std::vector<std::string> url_patterns, std::vector<std::string> path_patterns,
               std::shared_ptr<Launcher> launcher)
    : urls_(std::move(url_patterns)), paths_(std::move(path_patterns)), launcher_(std::move(launcher)) {}

Result<void> Opener::open_url(const std::string& url) {
  // Control characters and blanks never belong in a URL handed to another program.
  bool clean = !url.empty();
  for (unsigned char c : url) clean = clean && c > 0x20 && c != 0x7f;
  bool allowed = false;
  for (const auto& p : urls_) allowed = allowed || glob_match(p, url);
  if (!clean || !allowed) return fail("Not allowed to open url " + url);
  launcher_->open_uri(url);
  return ok();
}

Result<std::filesystem::path> Opener::in_scope(const std::filesystem::path& path) const {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return fail("Not allowed to open path " + path.string());
  bool allowed = false;
  for (const auto& p : paths_) allowed = allowed || glob_match(p, real.string());
  if (!allowed) return fail("Not allowed to open path " + path.string());
  return real;
}

Result<void> Opener::open_path(const std::filesystem::path& path) {
  AV_TRY(auto real, in_scope(path));
  char* uri = g_filename_to_uri(real.c_str(), nullptr, nullptr);
  if (!uri) return fail("Not allowed to open path " + path.string());
  launcher_->open_uri(uri);
  g_free(uri);
  return ok();
}

Result<void> Opener::reveal(const std::filesystem::path& path) {
  AV_TRY(auto real, in_scope(path));
  launcher_->reveal(real);
  return ok();
}

}  // namespace avelin::webview
