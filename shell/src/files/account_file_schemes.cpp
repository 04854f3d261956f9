// The avblob and avsticker schemes of the main context.
#include "files/account_files.hpp"
#include "schemes/registry.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"

namespace avelin::shell {

namespace {

void serve(AccountFileKind kind, ShellState& s, webview::SchemeRequest req, webview::Responder r) {
  // Both are dereferenced further down, so they must exist first; until they do, the request is
  // answered with an error rather than left open.
  if (!s.avelin || !s.runtime) {
    r.fail("the accounts are not loaded yet");
    return;
  }
  // Passes on a source of the blob folders, not the folders: the serving task awaits it, so this
  // handler reads no accounts itself.
  account_file_protocol(*s.runtime, kind, blob_dirs_of(s.avelin->api()), std::move(req), std::move(r));
}

const SchemeRegistration blobs{"avblob", [](ShellState& s, webview::SchemeRequest req, webview::Responder r) {
  serve(AccountFileKind::Blob, s, std::move(req), std::move(r));
}};
const SchemeRegistration stickers{"avsticker", [](ShellState& s, webview::SchemeRequest req, webview::Responder r) {
  serve(AccountFileKind::Sticker, s, std::move(req), std::move(r));
}};

}  // namespace
}  // namespace avelin::shell
