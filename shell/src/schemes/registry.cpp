/*
 * Keeps one process-wide map from URL scheme to handler, filled by SchemeRegistration objects and
 * read under the same mutex. A second registration of a scheme ends the process instead of
 * replacing the first.
 */
#include "schemes/registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace avelin::shell {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, ShellSchemeHandler, std::less<>> handlers;
};
// The static is built on first use, so registration objects in other files find it ready whatever
// order their initialisers run in.
Registry& registry() {
  static Registry r;
  return r;
}

void not_implemented(ShellState&, webview::SchemeRequest, webview::Responder r) {
  r.respond({.status = 501, .content_type = "text/plain",
             .headers = {{"Content-Security-Policy", "sandbox; default-src 'none'"},
                         {"X-Content-Type-Options", "nosniff"}},
             .body = webview::Body::text("not implemented yet")});
}

}  // namespace

SchemeRegistration::SchemeRegistration(std::string scheme, ShellSchemeHandler handler) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  if (r.handlers.contains(scheme)) {
    std::fprintf(stderr, "scheme registered twice: %s\n", scheme.c_str());
    std::abort();
  }
  r.handlers.emplace(std::move(scheme), std::move(handler));
}

ShellSchemeHandler scheme_handler(std::string_view scheme) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  // Returned as a copy, so the caller runs the handler without holding the lock.
  if (auto it = r.handlers.find(scheme); it != r.handlers.end()) return it->second;
  return not_implemented;
}

bool has_scheme_handler(std::string_view scheme) {
  auto& r = registry();
  std::lock_guard lk(r.mu);
  return r.handlers.contains(scheme);
}

}  // namespace avelin::shell
