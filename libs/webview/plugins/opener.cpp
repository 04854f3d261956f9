/*
 * Checks URLs and paths against the allowed patterns and passes what matches to a launcher. Two
 * results come out of a call: the returned one says whether the item was within the scope and
 * handed over, and the callback later says whether the launch worked. The desktop launcher keeps
 * the request on the heap until GIO answers, while the fake records it and answers at once.
 */
#include "webview/plugins/opener.hpp"

#include <gio/gio.h>

#include "base/log.hpp"
#include "webview/protocol.hpp"
#include "webview/ui.hpp"

namespace avelin::webview {

namespace {

// Owns the URI and the callback while the launch is under way; the URI is also needed for the
// messages afterwards.
struct PendingLaunch {
  std::string uri;
  Launched done;
};

void launch_finished(GObject*, GAsyncResult* result, gpointer data) {
  // Takes ownership back from the raw pointer that open_uri sent through the post and GIO, so both
  // outcomes free it.
  std::unique_ptr<PendingLaunch> launch(static_cast<PendingLaunch*>(data));
  GError* error = nullptr;
  Result<void> r = ok();
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    r = fail(error ? std::string(error->message) : "the desktop could not open " + launch->uri);
    if (error) g_error_free(error);
  }
  if (launch->done) return launch->done(std::move(r));
  // Nobody waits for the answer: a refusal must still be found in the log.
  if (!r) plog::write(plog::Level::Warn, "korvel::opener", "could not open " + launch->uri + ": " + r.error().to_string());
}

}  // namespace

void Launcher::reveal(const std::filesystem::path& path, Launched done) {
  // A folder is shown itself; for a file "/a/b.txt" the folder "/a" is opened.
  auto folder = std::filesystem::is_directory(path) ? path : path.parent_path();
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) {
    if (done) done(fail("no folder to show for " + path.string()));
    return;
  }
  // The argument becomes a std::string for the call, so the C string can be freed right after it.
  open_uri(uri, std::move(done));
  g_free(uri);
}

void DesktopLauncher::open_uri(const std::string& uri, Launched done) {
  auto* launch = new PendingLaunch{uri, std::move(done)};
  ui::post([launch] {
    g_app_info_launch_default_for_uri_async(launch->uri.c_str(), nullptr, nullptr, launch_finished, launch);
  });
}

void FakeLauncher::open_uri(const std::string& uri, Launched done) {
  std::optional<std::string> refusal;
  {
    std::lock_guard lk(mu_);
    opened_.push_back(uri);
    refusal = refusal_;
  }
  // Called directly on the caller's thread, after the lock is released, so `done` may use the fake
  // again.
  if (done) done(refusal ? Result<void>(fail(*refusal)) : Result<void>(ok()));
}

void FakeLauncher::refuse_with(std::optional<std::string> refusal) {
  std::lock_guard lk(mu_);
  refusal_ = std::move(refusal);
}

std::vector<std::string> FakeLauncher::opened() const {
  std::lock_guard lk(mu_);
  return opened_;
}

Opener::Opener(std::vector<std::string> url_patterns, std::vector<std::string> path_patterns,
               std::shared_ptr<Launcher> launcher)
    : urls_(std::move(url_patterns)), paths_(std::move(path_patterns)), launcher_(std::move(launcher)) {}

Result<void> Opener::open_url(const std::string& url, Launched done) {
  // Control characters and blanks never belong in a URL handed to another program.
  bool clean = !url.empty();
  // The unsigned type matters: bytes of 0x80 and above, as in UTF-8 text, would be negative in a
  // signed char and be refused as control characters.
  for (unsigned char c : url) clean = clean && c > 0x20 && c != 0x7f;
  bool allowed = false;
  // One matching pattern is enough; an empty list allows nothing.
  for (const auto& p : urls_) allowed = allowed || glob_match(p, url);
  if (!clean || !allowed) return fail("Not allowed to open url " + url);
  launcher_->open_uri(url, std::move(done));
  return ok();
}

Result<std::filesystem::path> Opener::in_scope(const std::filesystem::path& path) const {
  std::error_code ec;
  // The patterns are matched against the resolved path: a link "/pub/x" to "/etc/y" is judged as
  // "/etc/y". That same resolved path is returned for use, and a missing item fails here.
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return fail("Not allowed to open path " + path.string());
  bool allowed = false;
  for (const auto& p : paths_) allowed = allowed || glob_match(p, real.string());
  // The message gives the path as it was asked for, so the caller does not learn where a link
  // leads.
  if (!allowed) return fail("Not allowed to open path " + path.string());
  return real;
}

Result<void> Opener::open_path(const std::filesystem::path& path, Launched done) {
  AV_TRY(auto real, in_scope(path));
  char* uri = g_filename_to_uri(real.c_str(), nullptr, nullptr);
  if (!uri) return fail("Not allowed to open path " + path.string());
  launcher_->open_uri(uri, std::move(done));
  g_free(uri);
  return ok();
}

Result<void> Opener::reveal(const std::filesystem::path& path, Launched done) {
  AV_TRY(auto real, in_scope(path));
  launcher_->reveal(real, std::move(done));
  return ok();
}

}  // namespace avelin::webview
