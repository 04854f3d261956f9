// Serving account files to the main window: "avblob://localhost/<account>/<file>" and
// "avsticker://localhost/<account>/<pack>/<file>".
//
// The answers are pages of our own origin, so they are made inert: a sandbox policy with
// nothing allowed, no type sniffing, no cross-origin grant, and HTML, XML and scripts as
// plain text. Files are streamed (with byte ranges), never read whole; the accounts are
// read only to find the file's folder and let go before the file is opened. A refusal ends
// the request with an error.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "files/blob_path.hpp"
#include "webview/webview.hpp"

namespace avelin {
namespace api {
class RpcApi;
}
namespace async {
class Runtime;
}
}  // namespace avelin

namespace avelin::shell {

inline constexpr const char* kAccountFileCsp = "sandbox; default-src 'none'";
// The main window's pages: the one origin that may read the answers from scripts.
inline constexpr const char* kMainPageOrigin = "korvel://localhost";

// The blob folders of all accounts in their stored order; taken under the accounts' read
// lock, which is let go when this returns.
using BlobDirsSource = std::function<async::Awaitable<std::vector<std::filesystem::path>>()>;
BlobDirsSource blob_dirs_of(std::shared_ptr<api::RpcApi> api);

// The headers every answer of these schemes carries; `origin` may read them from scripts.
webview::Headers account_file_headers(std::string_view origin = kMainPageOrigin);

// Answers one request (run as a task of its own).
async::Awaitable<void> serve_account_file(AccountFileKind kind, BlobDirsSource dirs,
                                          webview::SchemeRequest request, webview::Responder responder,
                                          std::string origin = kMainPageOrigin);

// The scheme handler: refuses requests of every view but "main", else starts the serving
// task on `runtime` and returns.
void account_file_protocol(async::Runtime& runtime, AccountFileKind kind, BlobDirsSource dirs,
                           webview::SchemeRequest request, webview::Responder responder,
                           std::string origin = kMainPageOrigin);

}  // namespace avelin::shell
