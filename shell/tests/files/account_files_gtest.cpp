// The account-file schemes in a real web view: what a page of ours can read of an answer,
// byte ranges of a streamed file, and the refusals that end a request with an error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>

#include "async/runtime.hpp"
#include "async/sync.hpp"
#include "async/task.hpp"
#include "files/account_files.hpp"
#include "support/test_window.hpp"
#include "webview/testing.hpp"
#include "webview/webview.hpp"
#include "support/temp_dir.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace wv = avelin::webview;

struct Env {
  fs::path root;
  fs::path blobdir;
  async::Runtime runtime{{.worker_threads = 2}};
  async::RwLock accounts_lock;  // stands for the account manager's lock
};

Env& env() {
  static Env* e = [] {
    auto* e = new Env;
    e->root = testing::process_temp_dir("account-files-gtest");
    e->blobdir = e->root / "accounts" / "0c1d-u1" / "av.db-blobs";
    fs::create_directories(e->blobdir);
    fs::create_directories(e->root / "accounts" / "0c1d-u1" / "stickers" / "pack");
    std::ofstream(e->blobdir / "pic", std::ios::binary) << "\x89PNG\r\n\x1a\n" << std::string(100, 'p');
    std::ofstream(e->blobdir / "page.html") << "<!doctype html><script>parent.pwned = 1</script>";
    std::ofstream(e->blobdir / "drawing.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
    std::string big;
    for (int i = 0; i < 200000; ++i) big += char('a' + i % 26);
    std::ofstream(e->blobdir / "big.bin", std::ios::binary) << big;
    // Larger than the read buffer in front of the file: byte i is i % 251.
    std::string large(700000, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = char(i % 251);
    std::ofstream(e->blobdir / "large.bin", std::ios::binary) << large;
    std::ofstream(e->root / "accounts" / "0c1d-u1" / "stickers" / "pack" / "s.webp") << std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16);
    // Links planted in the folders, to files and a folder outside them.
    const fs::path outside = e->root / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "secret.png", std::ios::binary) << "\x89PNG\r\n\x1a\n" << "outside";
    std::ofstream(outside / "s.webp") << std::string_view("RIFF\0\0\0\0WEBPVP8 ", 16);
    const fs::path stickers = e->root / "accounts" / "0c1d-u1" / "stickers";
    fs::create_symlink(outside / "secret.png", e->blobdir / "link.png");
    fs::create_symlink(outside, stickers / "linked");
    fs::create_symlink(outside / "s.webp", stickers / "pack" / "l.webp");
    fs::create_directory(e->blobdir / "folder");
    e->runtime.start();
    return e;
  }();
  return *e;
}

BlobDirsSource dirs() {
  return []() -> async::Awaitable<std::vector<fs::path>> {
    auto guard = co_await env().accounts_lock.read();
    co_return std::vector<fs::path>{env().blobdir};
  };
}

wv::App& app() {
  static wv::App& a = testing::test_app(
      "org.avelin.ShellFilesTest",
      {{"tpage", testing::blank_page("files")},
       {"tblob", [](wv::SchemeRequest req, wv::Responder r) {
          account_file_protocol(env().runtime, AccountFileKind::Blob, dirs(), std::move(req), std::move(r),
                                "tpage://localhost");
        }},
       {"tsticker", [](wv::SchemeRequest req, wv::Responder r) {
          account_file_protocol(env().runtime, AccountFileKind::Sticker, dirs(), std::move(req), std::move(r),
                                "tpage://localhost");
        }}});
  return a;
}

std::unique_ptr<testing::OpenedWindow> open(const std::string& label) {
  return testing::open_page(app(), label, "tpage://localhost/index.html");
}

json::value eval(wv::View& v, const std::string& body) { return testing::eval_json(v, body); }

// fetch() from the page: status, the headers we care for and the body's length and start,
// or the text of the network error.
const char* kFetch = R"(
  const get = async (url, headers) => {
    try {
      const r = await fetch(url, {headers: headers || {}});
      const b = new Uint8Array(await r.arrayBuffer());
      return {status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
              nosniff: r.headers.get('x-content-type-options'), range: r.headers.get('content-range'),
              length: b.length, start: String.fromCharCode(...b.slice(0, 4))};
    } catch (e) { return {error: String(e)}; }
  };
)";

TEST(AccountFileSchemes, AnswersAreInertAndReadableByOurPageOnly) {
  auto o = open("main");
  auto pic = eval(*o->view, std::string(kFetch) + "return await get('tblob://localhost/0c1d-u1/pic');");
  EXPECT_EQ(pic.at("status"), json::value(200));
  EXPECT_EQ(pic.at("type"), json::value("image/png"));
  EXPECT_EQ(pic.at("csp"), json::value("sandbox; default-src 'none'"));
  EXPECT_EQ(pic.at("nosniff"), json::value("nosniff"));
  EXPECT_EQ(pic.at("length"), json::value(108));

  auto html = eval(*o->view, std::string(kFetch) + "return await get('tblob://localhost/0c1d-u1/page.html');");
  EXPECT_EQ(html.at("type"), json::value("text/plain"));
  auto svg = eval(*o->view, std::string(kFetch) + "return await get('tblob://localhost/0c1d-u1/drawing.svg');");
  EXPECT_EQ(svg.at("type"), json::value("image/svg+xml"));
  EXPECT_EQ(svg.at("csp"), json::value("sandbox; default-src 'none'"));

  auto sticker = eval(*o->view, std::string(kFetch) + "return await get('tsticker://localhost/0c1d-u1/pack/s.webp');");
  EXPECT_EQ(sticker.at("status"), json::value(200));
  EXPECT_EQ(sticker.at("type"), json::value("image/webp"));
}

TEST(AccountFileSchemes, FilesAreStreamedWithByteRanges) {
  auto o = open("main");
  auto part = eval(*o->view, std::string(kFetch) +
                                 "return await get('tblob://localhost/0c1d-u1/big.bin', {Range: 'bytes=26-125'});");
  EXPECT_EQ(part.at("status"), json::value(206));
  EXPECT_EQ(part.at("range"), json::value("bytes 26-125/200000"));
  EXPECT_EQ(part.at("length"), json::value(100));
  EXPECT_EQ(part.at("start"), json::value("abcd"));
  auto whole = eval(*o->view, std::string(kFetch) + "return await get('tblob://localhost/0c1d-u1/big.bin');");
  EXPECT_EQ(whole.at("length"), json::value(200000));
  // The accounts were let go once the file was found.
  EXPECT_TRUE(env().accounts_lock.try_write());

  // A file larger than the read buffer, whole and in ranges before, across and after the
  // buffer's end: every byte where it belongs.
  struct Case {
    const char* range;  // "" for the whole file
    int status, first, length;
  };
  for (const Case& c : {Case{"", 200, 0, 700000}, Case{"bytes=0-99", 206, 0, 100},
                        Case{"bytes=262000-263000", 206, 262000, 1001},
                        Case{"bytes=400000-", 206, 400000, 300000}, Case{"bytes=-10", 206, 699990, 10}}) {
    SCOPED_TRACE(c.range);
    auto r = eval(*o->view, std::string("const r = await fetch('tblob://localhost/0c1d-u1/large.bin', {headers: ") +
                                (*c.range ? std::string("{Range: '") + c.range + "'}" : std::string("{}")) +
                                "}); const b = new Uint8Array(await r.arrayBuffer());"
                                "return {status: r.status, length: b.length,"
                                " right: b.every((x, i) => x === (" + std::to_string(c.first) + " + i) % 251)};");
    EXPECT_EQ(r, (json::value{{"status", c.status}, {"length", c.length}, {"right", true}}));
  }
}

TEST(AccountFileSchemes, FailuresAndRefusals) {
  auto o = open("main");
  auto missing = eval(*o->view, std::string(kFetch) +
                                    "const r = await fetch('tblob://localhost/0c1d-u1/gone.png');"
                                    "return {status: r.status, text: await r.text()};");
  EXPECT_EQ(missing, (json::value{{"status", 500}, {"text", "failed to load, look inside logfile for more info"}}));
  auto few = eval(*o->view, "const r = await fetch('tblob://localhost/0c1d-u1');"
                            "return {status: r.status, text: await r.text()};");
  EXPECT_EQ(few, (json::value{{"status", 400}, {"text", "failed to parse requested url"}}));
  // Refusals end the request with an error at once (nothing waits for ever).
  // (A bare %2E%2E never arrives: the URL parser resolves it first.)
  for (const char* url : {"tblob://localhost/0c1d-u1/a%2F..%2F..", "tblob://localhost/nobody/pic",
                          "tblob://localhost/0c1d-u1/%FF", "tsticker://localhost/0c1d-u1/a%2F..%2F../s.webp"}) {
    SCOPED_TRACE(url);
    auto r = eval(*o->view, std::string(kFetch) + "return await get('" + url + "');");
    EXPECT_TRUE(r.as_object().contains("error")) << json::serialize(r);
  }
}

// Only a regular file inside its folder is served: links to the outside, of a blob, a
// sticker pack or a sticker, are not followed, and a folder is no file.
TEST(AccountFileSchemes, LinksAreNotFollowed) {
  auto o = open("main");
  for (const char* url : {"tblob://localhost/0c1d-u1/link.png", "tsticker://localhost/0c1d-u1/linked/s.webp",
                          "tsticker://localhost/0c1d-u1/pack/l.webp", "tblob://localhost/0c1d-u1/folder"}) {
    SCOPED_TRACE(url);
    auto r = eval(*o->view, std::string(kFetch) + "return await get('" + url + "');");
    EXPECT_EQ(r.at("status"), json::value(500)) << json::serialize(r);
  }
}

TEST(AccountFileSchemes, OtherWindowsAreRefused) {
  auto o = open("html-window:1-mail");
  auto r = eval(*o->view, std::string(kFetch) + "return await get('tblob://localhost/0c1d-u1/pic');");
  EXPECT_TRUE(r.as_object().contains("error")) << json::serialize(r);
}

}  // namespace
}  // namespace avelin::shell
