#include "files/file_dialogs.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstring>

#include "async/channel.hpp"
#include "base/log.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileDialogsTarget = "avelin_korvel_lib::file_dialogs";

bool has(const std::vector<std::string>& v, std::string_view p) {
  return std::find(v.begin(), v.end(), p) != v.end();
}

std::string describe(const OpenDialogArgs& a) {
  std::string s = "title: " + (a.title ? "Some(\"" + *a.title + "\")" : std::string("None"));
  s += "filters: [";
  for (const auto& f : a.filters) {
    s += "{name: \"" + f.name + "\", extensions: [";
    for (const auto& e : f.extensions) s += "\"" + e + "\",";
    s += "]},";
  }
  s += "]properties: [";
  for (const auto& p : a.properties) s += p + ",";
  s += "]defaultPath: " + (a.default_path ? "Some(\"" + *a.default_path + "\")" : std::string("None"));
  return s;
}

using Paths = std::optional<std::vector<fs::path>>;

// Asks the dialog and waits for its answer without holding a thread.
async::Awaitable<Result<Paths>> ask(std::shared_ptr<webview::FileDialogs> dialogs,
                                    std::shared_ptr<webview::Window> parent,
                                    webview::FileDialogRequest request, std::string dropped_warning) {
  auto [tx, rx] = async::Oneshot<Paths>::make();
  auto sender = std::make_shared<async::Oneshot<Paths>::Sender>(std::move(tx));
  dialogs->ask(request, parent, [sender, dropped_warning](std::vector<fs::path> paths) {
    Paths answer;
    if (!paths.empty()) answer = std::move(paths);
    if (!sender->send(std::move(answer))) plog::write(plog::Level::Warn, kFileDialogsTarget, dropped_warning);
  });
  auto got = co_await rx.receive();
  if (!got) co_return fail("the sender dropped");
  co_return std::move(*got);
}

}  // namespace

Result<webview::FileDialogRequest> open_dialog_request(const OpenDialogArgs& a) {
  webview::FileDialogRequest r;
  r.kind = webview::FileDialogRequest::Open;
  if (a.title) r.title = *a.title;
  if (a.default_path) r.default_path = *a.default_path;
  r.filters = a.filters;
  const bool multi = has(a.properties, "multiSelections");
  if (has(a.properties, "openFile")) {
    r.multiple = multi;
  } else if (has(a.properties, "openDirectory")) {
    r.folders = true;
    r.multiple = multi;
  } else {
    return fail("Open Properties missing, must contain one of OpenFile or OpenDirectory");
  }
  return r;
}

async::Awaitable<Result<std::vector<std::string>>> show_open_file_dialog(
    std::shared_ptr<webview::FileDialogs> dialogs, std::shared_ptr<webview::Window> parent,
    OpenDialogArgs args) {
  plog::write(plog::Level::Info, kFileDialogsTarget, "show_open_file_dialog\n\n" + describe(args));
  AV_CO_TRY(auto request, open_dialog_request(args));
  std::string warning = "show_open_file_dialog: receiver dropped";
  AV_CO_TRY(Paths paths, co_await ask(dialogs, parent, request, warning));
  std::vector<std::string> out;
  if (!paths) {
    plog::write(plog::Level::Info, kFileDialogsTarget, "User aborted open dialog");
    co_return out;
  }
  for (const auto& p : *paths) out.push_back(p.native());
  co_return out;
}

async::Awaitable<Result<void>> download_file(std::shared_ptr<webview::FileDialogs> dialogs,
                                             std::shared_ptr<webview::Window> parent, fs::path source,
                                             std::string filename) {
  webview::FileDialogRequest request;
  request.kind = webview::FileDialogRequest::Save;
  // A bare name: the dialog proposes it in its own starting folder.
  request.default_path = fs::path(filename).filename();
  std::string warning = "download_file: receiver dropped";
  AV_CO_TRY(Paths target, co_await ask(dialogs, parent, request, warning));
  if (!target) {
    plog::write(plog::Level::Info, kFileDialogsTarget, "User aborted save-file dialog");
    co_return ok();
  }
  std::error_code ec;
  fs::copy_file(source, target->front(), fs::copy_options::overwrite_existing, ec);
  if (ec) co_return fail(std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")");
  co_return ok();
}

}  // namespace avelin::shell
