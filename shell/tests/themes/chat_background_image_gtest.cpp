// The avchatbgimage scheme in a real web view: the pictures the main page shows, and the
// refusals that end a request with an error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <cstdio>
#include <fstream>

#include "async/runtime.hpp"
#include "chat_background_image.hpp"
#include "state/shell_state.hpp"
#include "support/test_window.hpp"
#include "webview/testing.hpp"
#include "webview/webview.hpp"
#include "support/temp_dir.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace wv = avelin::webview;

// `state` holds a pointer to `runtime` once set up, so the two stay together in one object that is
// not moved.
struct BackgroundEnv {
  async::Runtime runtime{{.worker_threads = 2}};
  ShellState state;
};

// Built when the first picture request reaches a handler, then kept for the whole process and not
// deleted. Its folder comes from process_temp_dir for the same reason: it must outlast each test.
BackgroundEnv& background_env() {
  static BackgroundEnv* e = [] {
    auto* e = new BackgroundEnv;
    e->state.paths.data_dir = testing::process_temp_dir("chat-bg-gtest");
    fs::path dir = e->state.paths.data_dir / "background";
    fs::create_directories(dir);
    // A 1x1 lossless WebP picture.
    const unsigned char webp[] = {0x52, 0x49, 0x46, 0x46, 0x1a, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38,
                                  0x4c, 0x0d, 0x00, 0x00, 0x00, 0x2f, 0x00, 0x00, 0x00, 0x10, 0x07, 0x10, 0x11, 0x11,
                                  0x88, 0x88, 0xfe, 0x07, 0x00};
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // request can read it. Its width of 1 is what the tests look for.
    std::ofstream(dir / "background_Ab3dEf9h.webp", std::ios::binary)
        .write(reinterpret_cast<const char*>(webp), sizeof webp);
    std::ofstream(dir / "background_page.html") << "<script>parent.pwned = 1</script>";
    // The drawing is 2 wide, which tells it apart from the 1-wide WebP in the results.
    std::ofstream(dir / "background_drawing.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><script>top.pwned = 1</script></svg>)";
    // A link in the folder to a picture outside it.
    std::ofstream(e->state.paths.data_dir / "outside.webp", std::ios::binary)
        .write(reinterpret_cast<const char*>(webp), sizeof webp);
    // The target is the same valid picture, so a refusal of the link cannot come from its bytes.
    fs::create_symlink(e->state.paths.data_dir / "outside.webp", dir / "background_link.webp");
    e->runtime.start();
    e->state.runtime = &e->runtime;
    return e;
  }();
  return *e;
}

// The static reference registers the schemes once, before the first view loads. Pages from tbgpage
// have another origin than tbg pictures, while tbgown serves both its page and the pictures, so
// scripts there can read the answers.
wv::App& background_app() {
  static wv::App& a = testing::test_app(
      "org.avelin.ShellBackgroundTest",
      {{"tbgpage", testing::blank_page("bg")},
       {"tbg", [](wv::SchemeRequest req, wv::Responder r) {
          chat_background_image_protocol(background_env().state, std::move(req), std::move(r));
        }},
       // a page of the scheme's own origin, which may read the answers' headers
       {"tbgown", [page = testing::blank_page("own")](wv::SchemeRequest req, wv::Responder r) {
          // Only the page itself is answered here; other paths go on to the picture handler.
          if (req.path == "/index.html") return page(std::move(req), std::move(r));
          chat_background_image_protocol(background_env().state, std::move(req), std::move(r));
        }}});
  return a;
}

// The label matters beyond naming the window: the last test gets a different answer under another
// one.
std::unique_ptr<testing::OpenedWindow> open(const std::string& label) {
  return testing::open_page(background_app(), label, "tbgpage://localhost/index.html");
}

json::value run(wv::View& v, const std::string& body) { return testing::eval_json(v, body); }

// As the chat view uses it: a picture's width, or "error".
json::value picture(wv::View& v, const std::string& url) {
  // Both outcomes resolve the promise, so a refused picture gives the value "error" and not a
  // failed script.
  return run(v, "return await new Promise(done => { const i = new Image(); i.onload = () => done(i.naturalWidth);"
                " i.onerror = () => done('error'); i.src = '" + url + "'; });");
}

TEST(ChatBackgroundScheme, ServesTheLastPathPiece) {
  auto o = open("main");
  // The encoded slash in the third URL counts as a separator too: "x%2Fbackground_Ab3dEf9h.webp"
  // ends in the same last piece as the others.
  for (const char* url : {"tbg://localhost/background_Ab3dEf9h.webp", "tbg://localhost/a/b/background_Ab3dEf9h.webp",
                          "tbg://localhost/x%2Fbackground_Ab3dEf9h.webp"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(picture(*o->view, url), json::value(1));
  }
  // No cross-origin grant: scripts of another origin cannot read the bytes.
  auto read = run(*o->view, "try { await fetch('tbg://localhost/background_Ab3dEf9h.webp'); return 'read'; }"
                            " catch (e) { return 'refused'; }");
  // An image element may show a picture of another origin without a grant, but fetch needs one and
  // rejects, so the script ends in its catch.
  EXPECT_EQ(read, json::value("refused"));
}

// A picture opened as a page (an SVG can hold scripts) runs nothing, and its type stays.
TEST(ChatBackgroundScheme, AnswersAreInert) {
  auto o = testing::open_page(background_app(), "main", "tbgown://localhost/index.html");
  for (const char* name : {"background_drawing.svg", "background_Ab3dEf9h.webp"}) {
    SCOPED_TRACE(name);
    // The array holds status, content type, policy and sniffing header, in that order, for the
    // checks by index below.
    auto h = run(*o->view, "const r = await fetch('tbgown://localhost/" + std::string(name) +
                               "'); return [r.status, r.headers.get('content-type'),"
                               " r.headers.get('content-security-policy'), r.headers.get('x-content-type-options')];");
    EXPECT_EQ(h.at(0), json::value(200));
    // The sandbox directive without allowances stops scripts when the answer is opened as a
    // document, and default-src 'none' stops it loading anything.
    EXPECT_EQ(h.at(2), json::value("sandbox; default-src 'none'"));
    EXPECT_EQ(h.at(3), json::value("nosniff"));
  }
  EXPECT_EQ(run(*o->view, "return (await fetch('tbgown://localhost/background_drawing.svg')).headers.get('content-type');"),
            json::value("image/svg+xml"));
  // The policy must not keep the drawing from showing as an image, so its width of 2 still has to
  // come back.
  EXPECT_EQ(picture(*o->view, "tbgown://localhost/background_drawing.svg"), json::value(2));
}

TEST(ChatBackgroundScheme, RefusalsEndTheRequest) {
  auto o = open("main");
  // In order: an encoded "..", a name with no file, an empty last piece, a byte that is not valid
  // UTF-8, a file that is no picture, and a link leading out of the folder.
  for (const char* url : {"tbg://localhost/%2E%2E", "tbg://localhost/missing.webp", "tbg://localhost/",
                          "tbg://localhost/%FF", "tbg://localhost/background_page.html",
                          "tbg://localhost/background_link.webp"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(picture(*o->view, url), json::value("error"));
  }
  // The URL is one that gives 1 in a window labelled "main", so the label alone makes the
  // difference here.
  auto other = open("html-window:1-mail");
  EXPECT_EQ(picture(*other->view, "tbg://localhost/background_Ab3dEf9h.webp"), json::value("error"));
}

}  // namespace
}  // namespace avelin::shell
