#include "files/account_files.hpp"

#include <gio/gio.h>

#include <algorithm>

#include <boost/asio/awaitable.hpp>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "files/content_type.hpp"
#include "files/temp_file.hpp"
#include "util/open_inside.hpp"

namespace avelin::shell {

namespace fs = std::filesystem;

namespace {

struct Names {
  const char* scheme;
  const char* target;
};
Names names(AccountFileKind k) {
  return k == AccountFileKind::Blob ? Names{"avblob", "avelin_korvel_lib::blobs"}
                                    : Names{"avsticker", "avelin_korvel_lib::stickers"};
}

webview::SchemeResponse text_response(int status, std::string_view text, std::string_view origin) {
  webview::SchemeResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers = account_file_headers(origin);
  r.body = webview::Body::text(text);
  return r;
}

// What the type is sniffed from.
constexpr size_t kHeadSize = 512;

// An open file with its length and first bytes (for the type), positioned at its start.
struct Opened {
  std::shared_ptr<GFileInputStream> stream;
  int64_t length = 0;
  std::vector<uint8_t> head;
};

// The folder a request's file must stay in and its path there: a blob in the blob folder,
// a sticker in the account's "stickers" folder, its pack folder included.
std::pair<fs::path, fs::path> folder_and_rest(AccountFileKind kind, const fs::path& file) {
  if (kind == AccountFileKind::Blob) return {file.parent_path(), file.filename()};
  const fs::path pack = file.parent_path();
  return {pack.parent_path().parent_path(), fs::path("stickers") / pack.filename() / file.filename()};
}

Result<Opened> open_file(AccountFileKind kind, const fs::path& path) {
  auto [folder, rest] = folder_and_rest(kind, path);
  AV_TRY(OwnedFd fd, open_regular_file_inside(folder, rest));
  // Opened again through the descriptor, so the stream can seek for byte ranges and is
  // the very file checked above.
  const std::string via = "/proc/self/fd/" + std::to_string(fd.get());
  GFile* file = g_file_new_for_path(via.c_str());
  GError* err = nullptr;
  Opened o;
  o.stream.reset(g_file_read(file, nullptr, &err), [](GFileInputStream* s) {
    if (s) g_object_unref(s);
  });
  g_object_unref(file);
  auto failed = [&]() {
    std::string msg = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    return fail(msg);
  };
  if (!o.stream) return failed();
  GFileInfo* info = g_file_input_stream_query_info(o.stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &err);
  if (!info) return failed();
  o.length = g_file_info_get_size(info);
  g_object_unref(info);
  o.head.resize(size_t(std::min<int64_t>(o.length, kHeadSize)));
  gsize got = 0;
  if (!o.head.empty() &&
      !g_input_stream_read_all(G_INPUT_STREAM(o.stream.get()), o.head.data(), o.head.size(), &got, nullptr, &err))
    return failed();
  o.head.resize(got);
  if (!g_seekable_seek(G_SEEKABLE(o.stream.get()), 0, G_SEEK_SET, nullptr, &err)) return failed();
  return o;
}

// Opens the file and answers with it (run on the blocking pool: the answer goes from here).
void answer_file(AccountFileKind kind, const Names& n, const fs::path& file, const std::string& file_name,
                 webview::Responder& responder, const std::string& origin) {
  auto opened = open_file(kind, file);
  if (!opened) {
    plog::write(plog::Level::Error, n.target,
                std::string(n.scheme) + " loading error: " + opened.error().to_string() + " " +
                    quoted_path(file.native()));
    responder.respond(text_response(500, "failed to load, look inside logfile for more info", origin));
    return;
  }
  webview::SchemeResponse r;
  r.status = 200;
  r.content_type = served_content_type(blob_content_type(opened->head, file_name));
  r.headers = account_file_headers(origin);
  r.body = webview::Body::stream(G_INPUT_STREAM(opened->stream.get()), opened->length);
  responder.respond(std::move(r));
}

}  // namespace

webview::Headers account_file_headers(std::string_view origin) {
  return {{"Content-Security-Policy", kAccountFileCsp},
          {"X-Content-Type-Options", "nosniff"},
          {"Access-Control-Allow-Origin", std::string(origin)},
          // What our page may read of an answer besides the usual few: its range and policy.
          {"Access-Control-Expose-Headers", "Content-Range, Content-Security-Policy, X-Content-Type-Options"}};
}

BlobDirsSource blob_dirs_of(std::shared_ptr<api::RpcApi> api) {
  return [api]() -> async::Awaitable<std::vector<fs::path>> {
    auto dirs = api::shell_facade::blob_dirs(*api);
    co_return co_await std::move(dirs);
  };
}

async::Awaitable<void> serve_account_file(AccountFileKind kind, BlobDirsSource dirs,
                                          webview::SchemeRequest request, webview::Responder responder,
                                          std::string origin) {
  const Names n = names(kind);
  auto decoded = decode_account_file_path(kind, request.path);
  if (!decoded && decoded.error().is(AccountFileError::TooFewPieces)) {
    responder.respond(text_response(400, "failed to parse requested url", origin));
    co_return;
  }
  auto refuse = [&](const Error& e) {
    std::string text = std::string("Failed to build reply for ") + n.scheme + " protocol: " + e.to_string();
    plog::write(plog::Level::Error, n.target, text);
    responder.fail(text);
  };
  if (!decoded) {
    refuse(decoded.error());
    co_return;
  }
  // The accounts are held only while the folders are read.
  std::vector<fs::path> blobdirs = co_await dirs();
  auto path = find_account_file(blobdirs, *decoded);
  if (!path) {
    refuse(path.error());
    co_return;
  }
  // Named before the wait: g++ 12 destroys a lambda made inside a co_await twice.
  auto answer = [kind, n, file = std::move(*path), name = std::move(decoded->file_name),
                 responder = std::move(responder), origin = std::move(origin)]() mutable {
    answer_file(kind, n, file, name, responder, origin);
    return true;
  };
  co_await async::spawn_blocking(std::move(answer));
}

void account_file_protocol(async::Runtime& runtime, AccountFileKind kind, BlobDirsSource dirs,
                           webview::SchemeRequest request, webview::Responder responder, std::string origin) {
  const Names n = names(kind);
  if (request.view_label != "main") {
    std::string text = std::string("prevented other window from accessing ") + n.scheme +
                       ":// scheme (webview label: " + request.view_label + ")";
    plog::write(plog::Level::Error, n.target, text);
    responder.fail(text);
    return;
  }
  async::spawn(runtime, serve_account_file(kind, std::move(dirs), std::move(request), std::move(responder),
                                           std::move(origin)));
}

}  // namespace avelin::shell

