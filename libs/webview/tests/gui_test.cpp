// The framework in a real GTK program under Xvfb (tests/desktop-env.sh): pages on a test
// scheme, the command channel and its refusals, channels to pages, the scheme router's
// answers, the safe defaults and the window calls.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "async/runtime.hpp"
#include "base/sanitizers.hpp"
#include "async/task.hpp"
#include "webview/internal.hpp"
#include "webview/plugins/clipboard.hpp"
#include "webview/plugins/window_state.hpp"
#include "webview/testing.hpp"
#include "webview/webview.hpp"

namespace wv = avelin::webview;
namespace json = boost::json;
using wv::testing::eval_wait;
using wv::testing::pump_until;
using wv::testing::pump_within;

namespace {

// One page server for the test scheme: path -> (type, body, extra headers); records the
// requests it saw.
struct Site {
  struct Page {
    std::string type;
    std::string body;
    wv::Headers headers;
  };
  // Guards `pages` and `seen`, which add() and serve() both touch. `file` is outside it: app()
  // sets it once, before a view exists that could ask for it.
  std::mutex mu;
  std::map<std::string, Page> pages;
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;  // path, Range
  std::filesystem::path file;

  // The path is host plus path without the scheme, such as "app/hello.html", since serve() looks
  // pages up in that form. Adding a path again replaces its page.
  void add(std::string path, std::string type, std::string body, wv::Headers h = {}) {
    std::lock_guard lk(mu);
    pages[std::move(path)] = {std::move(type), std::move(body), std::move(h)};
  }
  // Chooses the answer by the end of the path: the special endings first, then a page of the map,
  // else 404. Each way of answering is one that a test checks from the page's side.
  void serve(wv::SchemeRequest req, wv::Responder r) {
    std::string key = req.uri.substr(req.uri.find("://") + 3);  // host + path
    auto q = key.find('?');
    if (q != std::string::npos) key.resize(q);
    {
      std::lock_guard lk(mu);
      seen.emplace_back(key, req.header("Range"));
    }
    // Returning destroys the responder unused. The page's fetch has to fail then rather than wait,
    // which SchemeAnswersRangesTypesAndFailures checks.
    if (key.ends_with("/dropped")) return;  // the responder goes without an answer
    if (key.ends_with("/throws")) throw std::runtime_error("handler failed");
    if (key.ends_with("/clip.bin")) {
      // A file body, answered from another thread as a handler that reads files would.
      std::thread([r = std::move(r), path = file]() mutable {
        // The thread owns the responder and a copy of the path, because serve() has returned by
        // the time this may run. Nothing joins the thread.
        r.respond({.status = 200, .content_type = "application/octet-stream", .headers = {},
                   .body = wv::Body::file(path)});
      }).detach();
      return;
    }
    if (key.ends_with("/unsized.bin")) {
      // A stream whose length the handler does not know.
      GFile* f = g_file_new_for_path(file.c_str());
      // Opens the stream before answering, so the file must exist. The GFile is needed no longer
      // once the stream is open and is released at once.
      GFileInputStream* in = g_file_read(f, nullptr, nullptr);
      g_object_unref(f);
      // The length -1 stands for unknown. Without a length no range can be worked out, so even a
      // request with a Range header is expected to get status 200 and the whole body.
      r.respond({.status = 200, .content_type = "application/octet-stream", .headers = {},
                 .body = wv::Body::stream(G_INPUT_STREAM(in), -1)});
      g_object_unref(in);
      return;
    }
    Page p;
    {
      std::lock_guard lk(mu);
      auto it = pages.find(key);
      if (it == pages.end()) return r.respond({.status = 404, .content_type = "text/plain", .headers = {},
                                               .body = wv::Body::text("not found")});
      // Copied so that the lock is released before a found page is answered and a later add()
      // cannot change the body under way.
      p = it->second;
    }
    // Gives the whole body with status 200 even when the request carries a Range header. The 206
    // and 416 answers that the tests see for these pages are therefore made by the framework, not
    // here.
    r.respond({.status = 200, .content_type = p.type, .headers = p.headers, .body = wv::Body::text(p.body)});
  }
};

// Built at the first call and shared by the scheme handlers of the main context and of the
// download test's own context, so both serve the same pages.
Site& site() {
  static Site s;
  return s;
}

// Falls back to the working directory when AVELIN_BINARY_DIR is unset. A folder that exists
// already is no error, so tests can call this repeatedly.
std::filesystem::path out_dir() {
  const char* b = std::getenv("AVELIN_BINARY_DIR");
  auto dir = std::filesystem::path(b ? b : ".") / "test-output" / "webview";
  std::filesystem::create_directories(dir);
  return dir;
}

// Counts over the whole program run and is not reset. AllowedSchemesFilterBlocksEveryOtherScheme
// expects exactly 0 and then 1, so another test that loads from "tother" would upset it.
std::atomic<int> other_scheme_requests{0};

// Commands of the tests, granted below by label.
std::vector<wv::Channel> g_channels;
// Guards g_channels, which the "subscribe" command fills. The tests that take a channel from it
// expect exactly one entry, so a test whose page subscribes must empty the list before it ends.
std::mutex g_channels_mu;

// The lambda runs once, at the first call, and sets up grants, commands, schemes and pages before
// a test can open a window. The application is not deleted, so it outlives the tests and all of
// them share its labels and contexts.
wv::App& app() {
  static wv::App* a = [] {
    auto* app = new wv::App({.application_id = "org.avelin.WebviewTest", .data_folder = {}});
    // Ends the program instead of failing one test, as the tests that follow need the same
    // application.
    if (auto started = app->start(); !started) {
      std::fprintf(stderr, "the application did not start: %s\n", started.error().to_string().c_str());
      std::abort();
    }
    // The labels in the tests are chosen to fit these patterns: "hello*" covers "hello", "hello-2"
    // and "hello-blank" but not "main2", which therefore serves as the window without a grant.
    wv::Acl acl;
    acl.grant("greet", {.windows = {"hello*"}, .views = {}});
    // Granted but unknown to the handler below, so that "not found" can be told apart from "not
    // allowed by ACL".
    acl.grant("nope", {.windows = {"hello*"}, .views = {}});
    acl.grant("silent", {.windows = {"hello*"}, .views = {}});
    // Granted by view label alone. open() gives the view of "hello-2" no label of its own, yet the
    // call is expected to pass, so such a view has to count under its window's label.
    acl.grant("later", {.windows = {}, .views = {"hello*"}});
    acl.grant("subscribe", {.windows = {"chan*"}, .views = {}});
    // Fits "html-window:1-2-header" and not "html-window:1-2-mail", two views of one window, so
    // the window's label cannot decide the grant.
    acl.grant("header_only", {.windows = {}, .views = {"html-window:*-header"}});
    app->set_acl(std::move(acl));
    // Returning true means the command was taken, whether or not it is answered yet. False means
    // there is no such command, and the page's call is rejected with "Command nope not found".
    app->set_command_handler([](wv::CommandCall& call) {
      if (call.name == "greet") {
        // A missing name becomes "?". The arguments must be an object and the name a string, since
        // as_object() and as_string() throw otherwise.
        auto name = call.args.as_object().contains("name") ? call.args.at("name") : json::value("?");
        call.reply.resolve(json::object{{"text", "Hello, " + std::string(name.as_string())},
                                        {"window", call.window_label}});
        return true;
      }
      // Taken but not answered: the reply is dropped unused, and the page's promise must then be
      // rejected with "Command silent was not answered" instead of staying open.
      if (call.name == "silent") return true;
      if (call.name == "header_only") {
        // Resolves with the caller's view label, so the test sees which view got through as well
        // as that one did.
        call.reply.resolve(json::string(call.view_label));
        return true;
      }  // takes the call and never answers
      // The reply moves into the thread, so the handler returns before the answer exists. The
      // lambda is mutable because resolve() acts on the captured reply.
      if (call.name == "later") {
        // Answered from a thread of its own.
        std::thread([reply = std::move(call.reply)]() mutable { reply.resolve(42); }).detach();
        return true;
      }
      if (call.name == "subscribe") {
        auto ch = call.channel("channel");
        if (!ch) {
          call.reply.reject(json::string(ch.error().to_string()));
          return true;
        }
        // The channel is stored before the call is resolved. A test that has awaited the page's
        // `subscribed` promise can therefore rely on finding it in g_channels.
        std::lock_guard lk(g_channels_mu);
        g_channels.push_back(*ch);
        call.reply.resolve(nullptr);
        return true;
      }
      return false;
    });
    auto ctx = app->main_context();
    ctx->register_scheme("test", [](wv::SchemeRequest req, wv::Responder r) {
      site().serve(std::move(req), std::move(r));
    });
    // A second scheme of the context, which counts the requests that reach it.
    ctx->register_scheme("tother", [](wv::SchemeRequest, wv::Responder r) {
      other_scheme_requests.fetch_add(1);
      r.respond({.status = 200, .content_type = "text/plain", .headers = {}, .body = wv::Body::text("other")});
    });
    // HOME must be set, as a path cannot be made from a null pointer. The file holds 50000 times
    // 'c' and then "end", 50003 bytes in all, and the range checks rest on these numbers.
    site().file = std::filesystem::path(std::getenv("HOME")) / "clip.bin";
    std::ofstream(site().file, std::ios::binary) << std::string(50000, 'c') << "end";
    // The script stands in the head and blocks parsing, so its message listener is in place before
    // the iframe is loaded and can post its result.
    site().add("app/hello.html", "text/html",
               "<!doctype html><html><head><script src='/hello.js'></script></head>"
               "<body style='font: 32px sans-serif; background: #fff'><h1 id=out>waiting</h1>"
               "<iframe src='test://other/frame.html'></iframe></body></html>");
    // Keeps both promises on `window`, where the scripts that eval() runs later can await them,
    // however early or late the answers come.
    site().add("app/hello.js", "text/javascript",
               "window.answer = __avelin.invoke('greet', {name: 'page'});"
               "window.answer.then(a => { document.getElementById('out').textContent = a.text; });"
               "window.frameResult = new Promise(r => addEventListener('message', e => r(e.data)));");
    // The host "other" differs from "app", which makes this frame cross-origin to the page that
    // embeds it.
    site().add("other/frame.html", "text/html",
               "<!doctype html><script src='/frame.js'></script>");
    // Tries three ways to a command from the foreign frame: a bootstrap object of its own, the
    // parent's object, which throws across origins, and the bare message handler without a key.
    // The parent receives what came of each.
    site().add("other/frame.js", "text/javascript",
               "(async () => {"
               " const out = {bootstrap: typeof window.__avelin};"
               " try { out.parent = typeof parent.__avelin.invoke; } catch (e) { out.parent = 'blocked'; }"
               " const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.avelin;"
               " if (h) { try { const t = await h.postMessage(JSON.stringify({cmd: 'greet', args: {}}));"
               "   out.direct = JSON.parse(t).err; } catch (e) { out.direct = 'threw'; } }"
               " else out.direct = 'no handler';"
               " parent.postMessage(out, '*'); })();");
    site().add("app/chan.html", "text/html",
               "<!doctype html><script src='/chan.js'></script>");
    // Collects messages in order of arrival. The script runs again on a reload, which gives the
    // new page an empty list and a new subscription.
    site().add("app/chan.js", "text/javascript",
               "window.received = [];"
               "window.subscribed = __avelin.invoke('subscribe', {channel: new __avelin.Channel(m => received.push(m))});");
    // The external script comes first because it is allowed by 'self' and installs the violation
    // listener. With the inline script before it, the violation could be reported with nobody
    // listening.
    site().add("app/csp.html", "text/html",
               "<!doctype html><html><head><script src='/csp.js'></script>"
               "<script>window.inlineRan = true;</script></head><body>csp</body></html>",
               {{"Content-Security-Policy", "default-src 'self'; script-src 'self'"}});
    site().add("app/csp.js", "text/javascript",
               "window.violated = new Promise(r => document.addEventListener("
               "'securitypolicyviolation', e => r(e.violatedDirective)));");
    site().add("app/style.css", "text/css", "body { color: red }");
    site().add("app/plain.html", "text/html", "<!doctype html><p>plain</p>");
    site().add("app/dl.html", "text/html",
               "<!doctype html><a id=a href='/file.bin' download>get</a>");
    // 100000 bytes, so the last valid offset is 99999. The attachment header marks the answer as a
    // download when the link of dl.html is followed.
    site().add("app/file.bin", "application/octet-stream", std::string(100000, 'x'),
               {{"Content-Disposition", "attachment; filename=file.bin"}});
    return app;
  }();
  return *a;
}

struct Opened {
  std::shared_ptr<wv::Window> window;
  std::shared_ptr<wv::View> view;
};

// A window with one view, waited for until its page finished loading.
Opened open(const std::string& label, const std::string& url, wv::ViewOptions vo = {}) {
  auto w = app().create_window({.label = label, .width = 640, .height = 400, .title = label, .icon = {},
                                .visible = true});
  EXPECT_TRUE(w) << (w ? "" : w.error().to_string());
  // Shared with the callback, which stays registered on the view after open() has returned. A
  // reference to a local would dangle at the next load, such as the reload in the channel test.
  auto loaded = std::make_shared<bool>(false);
  // With no URL the view has no page to load on its own. navigate() starts the load after the
  // callback is registered, so its end cannot be missed.
  vo.url.clear();
  auto v = (*w)->add_view(std::move(vo));
  EXPECT_TRUE(v);
  (*v)->on_load_finished([loaded](const std::string&, bool) { *loaded = true; });
  (*v)->navigate(url);
  pump_until([&] { return *loaded; });
  return {*w, *v};
}

// Waits for Destroyed because a label is free only once its window is gone, and because
// NewWindowsAndPermissionRequestsAreRefused counts the windows still open. The wait also keeps
// `gone` alive for the handler that refers to it.
void close_now(Opened& o) {
  bool gone = false;
  o.window->on_event([&](wv::WindowEvent& e) { gone = gone || e.kind == wv::WindowEvent::Destroyed; });
  o.window->destroy();
  pump_until([&] { return gone; });
}

// A failed script is recorded and gives a null value, so the test goes on and its comparison fails
// as well unless null is what it expects.
json::value eval(wv::View& v, const std::string& body) {
  auto r = eval_wait(v, body);
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : json::value();
}

}  // namespace

TEST(WebviewGui, HelloPageAnswersACommandAndIsKeptAsPng) {
  auto o = open("hello", "test://app/hello.html");
  auto answer = eval(*o.view, "return await window.answer;");
  EXPECT_EQ(answer, (json::value{{"text", "Hello, page"}, {"window", "hello"}}));
  // Wait for the page to show the answer, then keep a picture of it.
  EXPECT_EQ(eval(*o.view, "await window.answer; await new Promise(requestAnimationFrame);"
                          "return document.getElementById('out').textContent;"),
            json::value("Hello, page"));
  auto png = wv::testing::snapshot_wait(*o.view);
  ASSERT_TRUE(png) << png.error().to_string();
  // Bytes 1 to 3 of a PNG file spell "PNG". The size is checked first, with ASSERT, so that
  // reading them stays within the data.
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
  std::ofstream(out_dir() / "hello.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  close_now(o);
}

TEST(WebviewGui, CommandChannelRefusesAndAnswersEveryCallOnce) {
  // The first two windows load the same page and differ in label, so the ACL alone explains their
  // different answers. The third has a granted label but a page that is not on a registered
  // scheme.
  auto granted = open("hello-2", "test://app/hello.html");
  auto other = open("main2", "test://app/hello.html");
  auto blank = open("hello-blank", "about:blank");
  struct Case {
    const char* what;
    wv::View* view;
    const char* script;
    json::value expected;
  };
  // The refusals show the order of the checks: "unknown_cmd" has neither grant nor handler and is
  // expected to stop at the ACL, while "nope" passes it and fails for want of a handler. For the
  // message that is no JSON, the start of the error alone is compared, as a boolean.
  Case cases[] = {
      {"ungranted label", other.view.get(),
       "try { await __avelin.invoke('greet', {name: 'x'}); return 'ran'; } catch (e) { return e; }",
       "Command greet not allowed by ACL"},
      {"missing key", granted.view.get(),
       "const h = window.webkit.messageHandlers.avelin;"
       "return JSON.parse(await h.postMessage(JSON.stringify({cmd: 'greet', args: {}}))).err;",
       "Command greet refused: invalid invoke key"},
      {"wrong key", granted.view.get(),
       "const h = window.webkit.messageHandlers.avelin;"
       "return JSON.parse(await h.postMessage(JSON.stringify({cmd: 'greet', key: 'AAAAAAAAAAAAAAAAAAAA', args: {}}))).err;",
       "Command greet refused: invalid invoke key"},
      {"not JSON", granted.view.get(),
       "const h = window.webkit.messageHandlers.avelin;"
       "return JSON.parse(await h.postMessage('{')).err.startsWith('Invalid command message');",
       true},
      {"granted, no handler", granted.view.get(),
       "try { await __avelin.invoke('nope'); return 'ran'; } catch (e) { return e; }",
       "Command nope not found"},
      {"no grant at all", granted.view.get(),
       "try { await __avelin.invoke('unknown_cmd'); return 'ran'; } catch (e) { return e; }",
       "Command unknown_cmd not allowed by ACL"},
      {"handler drops the reply", granted.view.get(),
       "try { await __avelin.invoke('silent'); return 'ran'; } catch (e) { return e; }",
       "Command silent was not answered"},
      {"answer from another thread, grant by view label", granted.view.get(),
       "return await __avelin.invoke('later');", 42},
      {"granted label, page not on an own scheme", blank.view.get(),
       "try { await __avelin.invoke('greet'); return 'ran'; } catch (e) { return e; }",
       "Command greet refused: the page is not local content"},
      {"cross-origin frame", granted.view.get(), "return await window.frameResult;",
       json::value{{"bootstrap", "undefined"}, {"parent", "blocked"},
                   {"direct", "Command greet refused: invalid invoke key"}}},
  };
  // EXPECT lets the remaining cases run after a failure, and `what` names the one that failed.
  for (auto& c : cases) EXPECT_EQ(eval(*c.view, c.script), c.expected) << c.what;
  close_now(granted);
  close_now(other);
  close_now(blank);
}

TEST(WebviewGui, AViewWithoutCommandsHasNoMessageHandlers) {
  wv::ViewOptions vo;
  vo.commands = false;
  auto o = open("bare", "test://app/plain.html", vo);
  // Also `window.webkit` has to be absent, not just the `__avelin` object: a page without commands
  // must find no raw message handler to post to.
  EXPECT_EQ(eval(*o.view, "return [typeof window.webkit, typeof window.__avelin];"),
            (json::array{"undefined", "undefined"}));
  close_now(o);
}

// Painted without the GL compositor, a page still runs, paints its frames and reaches the
// screen; views have the compositor unless they are made without it.
TEST(WebviewGui, AViewWithoutGlCompositingStillPaints) {
  for (bool gl : {false, true}) {
    SCOPED_TRACE(gl);
    wv::ViewOptions vo;
    vo.gl_compositing = gl;
    auto o = open(gl ? "hello-gl" : "hello-nogl", "test://app/hello.html", vo);
    EXPECT_EQ(wv::testing::describe(*o.view).at("gl_compositing"), json::value(gl));
    // Waiting for an animation frame makes this depend on frames being produced. If none came, the
    // script would not return and eval_wait would fail after its minute.
    EXPECT_EQ(eval(*o.view, "await window.answer; await new Promise(requestAnimationFrame);"
                            "return document.getElementById('out').textContent;"),
              json::value("Hello, page"));
    // The callback refers to these two locals, which is sound because the loop below does not end
    // before it has run. painted() reports an error after its time limit, so a missing frame ends
    // the wait too.
    bool done = false;
    avelin::Result<void> shown = avelin::ok();
    wv::testing::painted(*o.view, [&](avelin::Result<void> r) {
      shown = std::move(r);
      done = true;
    });
    pump_until([&] { return done; });
    EXPECT_TRUE(shown) << shown.error().to_string();
    close_now(o);
  }
}

TEST(WebviewGui, ChannelMessagesArriveInOrderAndNeverReachTheNextPage) {
  auto o = open("chan", "test://app/chan.html");
  EXPECT_EQ(eval(*o.view, "return await window.subscribed;"), json::value(nullptr));
  wv::Channel ch;
  {
    // Takes the page's channel and empties the list, so that a later subscription is the sole
    // entry again.
    std::lock_guard lk(g_channels_mu);
    ASSERT_EQ(g_channels.size(), 1u);
    ch = g_channels.back();
    g_channels.clear();
  }
  // The checks below are written for the default: they compare with 10000 and use the indexes
  // 10000 and 10001 for the messages that follow.
  const int kCount = std::getenv("KCOUNT") ? std::atoi(std::getenv("KCOUNT")) : 10000;
  std::atomic<int> okays{0}, failures{0};
  // Sent from a thread that is not the GTK thread.
  std::thread([&] {
    // The GTK thread is held in join() while this loop runs, so send() must queue and return. If
    // it waited for the GTK loop, neither thread could go on.
    for (int i = 0; i < kCount; ++i)
      ch.send(json::serialize(json::value{{"n", i}}),
              [&](avelin::Result<void> r) { (r ? okays : failures)++; });
  }).join();
  // Ends when every send has reported, delivered or failed, so send() has to call its callback
  // exactly once per message.
  pump_until([&] { return okays + failures == kCount; });
  EXPECT_EQ(failures.load(), 0);
  // Message i carries n = i, so one check of the array finds a message that is lost, doubled or
  // out of order.
  EXPECT_EQ(eval(*o.view, "return received.length === 10000 && received.every((m, i) => m.n === i);"),
            json::value(true));

  // Page data stays data: a payload that would break out of a spliced script.
  const std::string nasty = R"({"s":"'); window.pwned = 1; ('\"</script>"})";
  bool sent = false;
  ch.send(nasty, [&](avelin::Result<void> r) { sent = r.has_value(); });
  pump_until([&] { return sent; });
  // The numbered messages fill the indexes 0 to 9999, which puts this one at 10000. It must arrive
  // with its text unchanged and without having run.
  EXPECT_EQ(eval(*o.view, "return [received[10000].s, typeof window.pwned];"),
            (json::array{"'); window.pwned = 1; ('\"</script>", "undefined"}));

  // A text that is not UTF-8 (or holds a NUL) fails its send; the channel goes on.
  const std::string texts[] = {"\"\xff\"", std::string("\"a\0b\"", 5),
                               std::string("\"abcdefghijklm\0nop\"", 19), "\"abcdefgh\xe4\"",
                               "{\"after\":\"abcdefgh\xc3\xa4\xf0\x9f\x98\x80\"}"};
  // An empty entry means no answer yet, as distinct from a send that failed. The two texts with a
  // NUL are built with explicit lengths, 5 and 19, since a plain literal would end at the NUL.
  std::vector<std::optional<bool>> taken(std::size(texts));
  for (size_t i = 0; i < taken.size(); ++i)
    ch.send(texts[i], [&, i](avelin::Result<void> r) { taken[i] = r.has_value(); });
  // Waits for the last text alone and so counts on answers coming in the order of the sends. An
  // earlier one still open would show up as an empty entry in the comparison.
  pump_until([&] { return taken.back().has_value(); });
  EXPECT_EQ(taken, (std::vector<std::optional<bool>>{false, false, false, false, true}));
  // 10000 numbered messages, the quoted script and the one valid text make 10002. The four refused
  // texts have left no gap.
  EXPECT_EQ(eval(*o.view, "return [received.length, received[10001]];"),
            (json::array{10002, {{"after", "abcdefgh\xc3\xa4\xf0\x9f\x98\x80"}}}));

  // Sends racing a reload: each either reached the old page or failed; the new page has
  // none of them, and sends made after the reload fail.
  auto reloaded = std::make_shared<bool>(false);
  o.view->on_load_finished([reloaded](const std::string&, bool) { *reloaded = true; });
  std::atomic<int> done{0}, late_fail{0};
  // The loop is not pumped between these sends, the reload and the next 500, so the messages meet
  // the page change. Either outcome counts, as which ones arrive depends on timing.
  for (int i = 0; i < 500; ++i) ch.send(R"({"late":true})", [&](avelin::Result<void>) { done++; });
  o.view->reload();
  for (int i = 0; i < 500; ++i) ch.send(R"({"late":true})", [&](avelin::Result<void>) { done++; });
  pump_until([&] { return *reloaded && done == 1000; });
  // The old page's channel must stay dead although the view has a live page again. Failures alone
  // are counted, so the wait ends when all 100 were refused.
  for (int i = 0; i < 100; ++i) ch.send(R"({"late":true})", [&](avelin::Result<void> r) { late_fail += !r; });
  pump_until([&] { return late_fail == 100; });
  // Awaiting the new page's subscription makes sure its script has run. That also put a new
  // channel into g_channels, which is why the list is emptied below.
  EXPECT_EQ(eval(*o.view, "await window.subscribed; return received.length;"), json::value(0));
  {
    std::lock_guard lk(g_channels_mu);
    g_channels.clear();
  }
  close_now(o);
}

// Resident kilobytes of this process (the program's side of the engine).
long gui_rss_kib() {
  // Reads the line "VmRSS:   51234 kB": substr(6) drops the label, and stol skips the spaces and
  // stops at the unit, giving 51234. Without such a line the result is 0.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(WebviewGui, SentChannelMessagesAreFreedOnceDelivered) {
  if (avelin::kAddressSanitizer)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory back; its leak check covers this";
  auto o = open("chan", "test://app/chan.html");
  EXPECT_EQ(eval(*o.view, "return await window.subscribed;"), json::value(nullptr));
  wv::Channel ch;
  {
    std::lock_guard lk(g_channels_mu);
    ASSERT_EQ(g_channels.size(), 1u);
    ch = g_channels.back();
    g_channels.clear();
  }
  // 40 messages of 2 MiB, each as large as a long chat's item list, one after another; the
  // page drops each. What they took in this process must come back: kept, they are 160 MiB.
  const std::string big = json::serialize(json::value(std::string(2 << 20, 'x')));
  // Waits for delivery and then empties the page's array, so one message at a time is in flight
  // and the page holds none when the next is sent.
  auto send_one = [&] {
    bool sent = false;
    ch.send(big, [&](avelin::Result<void> r) { sent = true; EXPECT_TRUE(r.has_value()); });
    pump_until([&] { return sent; });
    EXPECT_EQ(eval(*o.view, "received.length = 0; return true;"), json::value(true));
  };
  // The first message is sent before measuring, so that memory set up once at first use is not
  // counted as growth. malloc_trim returns freed heap to the system, which the resident size would
  // otherwise still include.
  send_one();
  malloc_trim(0);
  const long start = gui_rss_kib();
  for (int i = 0; i < 40; ++i) send_one();
  malloc_trim(0);
  // The limit is 40 MiB in KiB. One kept copy of each message would already be 40 × 2 MiB = 80
  // MiB, so a leak stands clear of ordinary variation.
  EXPECT_LT(gui_rss_kib() - start, 40 * 1024);
  close_now(o);
}

TEST(WebviewGui, ContentSecurityPolicyFromTheSchemeIsEnforced) {
  auto o = open("csp", "test://app/csp.html");
  // Compares the start of the directive because an engine may report the more specific
  // "script-src-elem". `inlineRan` stays undefined when the inline script was blocked, which gives
  // false.
  auto r = eval(*o.view, "const d = await window.violated; return [window.inlineRan === true, d.startsWith(\"script-src\")];");
  EXPECT_EQ(r, (json::array{false, true}));
  close_now(o);
}

TEST(WebviewGui, SchemeAnswersRangesTypesAndFailures) {
  auto o = open("fetch", "test://app/plain.html");
  auto r = eval(*o.view, R"(
    const out = {};
    let res = await fetch('/style.css');
    out.css = res.headers.get('content-type');
    res = await fetch('/file.bin', {headers: {Range: 'bytes=10-19'}});
    out.part = [res.status, res.headers.get('content-range'), (await res.text()).length];
    res = await fetch('/file.bin', {headers: {Range: 'bytes=100000-'}});
    out.beyond = [res.status, res.headers.get('content-range')];
    res = await fetch('/clip.bin', {headers: {Range: 'bytes=49998-'}});
    out.file_tail = [res.status, res.headers.get('content-range'), await res.text()];
    res = await fetch('/clip.bin', {headers: {Range: 'bytes=100-199'}});
    out.file_mid = [res.status, (await res.text()).length];
    res = await fetch('/clip.bin');
    out.file_whole = [res.status, (await res.text()).length];
    res = await fetch('/unsized.bin', {headers: {Range: 'bytes=0-9'}});
    const unsized = await res.text();
    out.unsized = [res.status, unsized.length, unsized.slice(-3)];
    for (const p of ['/dropped', '/throws']) {
      try { await fetch(p); out[p] = 'answered'; } catch (e) { out[p] = 'failed'; }
    }
    return out;)");
  EXPECT_EQ(r.at("css"), json::value("text/css"));
  // Both ends of a range are included: 10 to 19 is 10 bytes.
  EXPECT_EQ(r.at("part"), (json::array{206, "bytes 10-19/100000", 10}));
  // Offset 100000 is the first one past the end of a 100000-byte body, so nothing can be sent and
  // the header gives just the total length.
  EXPECT_EQ(r.at("beyond"), (json::array{416, "bytes */100000"}));
  // Offsets 49998 and 49999 are the last two 'c', and 50000 to 50002 are "end": five bytes,
  // "ccend".
  EXPECT_EQ(r.at("file_tail"), (json::array{206, "bytes 49998-50002/50003", "ccend"}));
  EXPECT_EQ(r.at("file_mid"), (json::array{206, 100}));
  EXPECT_EQ(r.at("file_whole"), (json::array{200, 50003}));
  // Of unknown length: all of it, and no range.
  EXPECT_EQ(r.at("unsized"), (json::array{200, 50003, "end"}));
  // The handler that dropped its responder and the one that threw both have to end the request
  // with an error. A request left open would hold up the whole script.
  EXPECT_EQ(r.at("/dropped"), json::value("failed"));
  EXPECT_EQ(r.at("/throws"), json::value("failed"));
  close_now(o);
}

// A view limited to some schemes loads nothing of another, even where the page's own
// policy (here none) would let it.
TEST(WebviewGui, AllowedSchemesFilterBlocksEveryOtherScheme) {
  // Resolves on load and on error alike, as the scheme answers with text that is no image. Whether
  // a request got through is read from the server's counter. The random query keeps a cached
  // answer from standing in for a request.
  const std::string load = R"(
    return await new Promise(done => { const i = new Image(); i.onload = i.onerror = () => done(null);
                                       i.src = 'tother://x/pic.png?' + Math.random(); });)";
  // The view loads its page itself once the filter is in place.
  auto w = app().create_window({.label = "filtered", .width = 640, .height = 400, .title = "filtered", .icon = {},
                                .visible = true});
  ASSERT_TRUE(w);
  wv::ViewOptions vo;
  vo.url = "test://app/plain.html";
  vo.allowed_schemes = std::vector<std::string>{"test"};
  auto v = (*w)->add_view(std::move(vo));
  ASSERT_TRUE(v);
  auto loaded = std::make_shared<bool>(false);
  (*v)->on_load_finished([loaded](const std::string&, bool) { *loaded = true; });
  pump_until([&] { return *loaded; });
  Opened limited{*w, *v};
  eval(*limited.view, load);
  EXPECT_EQ(other_scheme_requests.load(), 0);
  close_now(limited);
  // The same page without the filter reaches the other scheme.
  auto free = open("unfiltered", "test://app/plain.html");
  eval(*free.view, load);
  // Shows that the image does reach the scheme without a filter, so the 0 above comes from the
  // filter and not from a load that could not work.
  EXPECT_EQ(other_scheme_requests.load(), 1);
  close_now(free);
}

TEST(WebviewGui, DownloadsAreCancelledWithNothingWritten) {
  std::atomic<int> refused{0};
  wv::ContextOptions wanted;
  wanted.kind = wv::ContextKind::Ephemeral;
  // Runs when the context turns a download away. It is the signal the test waits for before it
  // looks for files.
  wanted.download_refused = [&](const std::string& url) {
    EXPECT_TRUE(url.ends_with("/file.bin")) << url;
    refused++;
  };
  auto ctx = app().context(wanted);
  // This context is separate from the main one and does not know its schemes, so "test" is
  // registered on it as well, backed by the same site.
  ASSERT_TRUE(ctx);
  (*ctx)->register_scheme("test", [](wv::SchemeRequest req, wv::Responder r) {
    site().serve(std::move(req), std::move(r));
  });
  wv::ViewOptions vo;
  vo.context = *ctx;
  auto o = open("download", "test://app/dl.html", vo);
  eval(*o.view, "document.getElementById('a').click(); return null;");
  pump_until([&] { return refused > 0; });
  const char* home = std::getenv("HOME");
  ASSERT_TRUE(home);
  std::vector<std::string> found;
  // Searches all of HOME for names that start with "file", which would also catch a renamed or
  // partial copy. An unrelated file of such a name fails the test, so HOME has to be a folder made
  // for the run.
  for (auto& e : std::filesystem::recursive_directory_iterator(home))
    if (e.is_regular_file() && e.path().filename().string().starts_with("file")) found.push_back(e.path());
  EXPECT_TRUE(found.empty()) << found.front();
  close_now(o);
}

TEST(WebviewGui, EveryContextKindRunsSandboxed) {
  auto iso = app().context({.kind = wv::ContextKind::Isolated,
                            .data_folder = std::filesystem::path(std::getenv("HOME")) / "iso",
                            .proxy_url = {}, .unsandboxed = false, .allow_download = {},
                            .download_refused = {}});
  ASSERT_TRUE(iso);
  auto again = app().context({.kind = wv::ContextKind::Isolated,
                              .data_folder = std::filesystem::path(std::getenv("HOME")) / "iso",
                              .proxy_url = {}, .unsandboxed = false, .allow_download = {},
                              .download_refused = {}});
  // Asking again with the same folder and options must give the same context object, not a second
  // one working on the same data.
  EXPECT_EQ(iso->get(), again->get());
  for (auto* c : {app().main_context().get(), app().auxiliary_context().get(), iso->get()})
    EXPECT_TRUE(webkit_web_context_get_sandbox_enabled(c->impl().ctx));
}

TEST(WebviewGui, WindowCallsAndEvents) {
  auto w = app().create_window({.label = "calls", .width = 300, .height = 200, .title = "t",
                                .icon = wv::Rgba{2, 2, std::vector<uint8_t>(16, 200)}, .visible = true});
  ASSERT_TRUE(w);
  // The label is in use, so the call has to fail and leave the first window registered, which the
  // next check confirms.
  EXPECT_FALSE(app().create_window({.label = "calls", .width = 1, .height = 1, .title = {}, .icon = {},
                                    .visible = false}));
  EXPECT_EQ(app().window("calls"), *w);
  int close_requests = 0;
  // `prevent` is read at each close request, so the same handler refuses the first close and lets
  // the second through.
  bool prevent = true, destroyed = false, resized = false;
  (*w)->on_event([&](wv::WindowEvent& e) {
    if (e.kind == wv::WindowEvent::CloseRequested) {
      ++close_requests;
      if (prevent) e.prevent_close();
    }
    destroyed = destroyed || e.kind == wv::WindowEvent::Destroyed;
    resized = resized || (e.kind == wv::WindowEvent::Resized && e.width == 320 && e.height == 240);
  });
  // The new size comes back as an event once the window system has applied it, hence the wait
  // instead of a check right away.
  gtk_window_resize(GTK_WINDOW((*w)->impl().window), 320, 240);
  pump_until([&] { return resized; });
  EXPECT_FALSE((*w)->set_content_protected(true));
  (*w)->close();
  // After the refused request the window must still be alive. Waiting for the count first makes
  // sure the request has been handled.
  pump_until([&] { return close_requests == 1; });
  EXPECT_TRUE((*w)->alive());
  prevent = false;
  (*w)->close();
  pump_until([&] { return destroyed; });
  EXPECT_EQ(close_requests, 2);
  EXPECT_EQ(app().window("calls"), nullptr);
  // A label is free again once its window is gone.
  auto again = app().create_window({.label = "calls", .width = 1, .height = 1, .title = {}, .icon = {},
                                    .visible = false});
  ASSERT_TRUE(again);
  (*again)->destroy();
  pump_until([&] { return app().window("calls") == nullptr; });
}

TEST(WebviewGui, UiCallRunsOnTheGtkThreadAndResumesOnTheRuntime) {
  avelin::async::Runtime rt({.worker_threads = 2, .blocking_threads = 0, .max_extra_workers = 0});
  rt.start();
  std::atomic<bool> finished{false};
  // Plain bools written by the coroutine. They can be read here because `finished` is set last and
  // is atomic, so seeing it true makes the earlier writes visible.
  std::array<bool, 3> seen{};
  // Named: a coroutine lambda's captures live in the lambda object, which must outlive
  // the coroutine's first suspension.
  auto body = [&]() -> avelin::async::Awaitable<void> {
    seen[0] = wv::ui::on_ui_thread();
    // The coroutine is suspended while the lambda runs on the GTK thread, so the loop below must
    // be pumped for it to continue. The next line checks that it resumes off that thread.
    seen[1] = co_await wv::ui::call([] { return wv::ui::on_ui_thread(); });
    seen[2] = !wv::ui::on_ui_thread();
    finished = true;
  };
  auto task = avelin::async::spawn(rt, body());
  // Makes sure the application is started before the loop is pumped, also when this test is run
  // alone.
  app();
  pump_until([&] { return finished.load(); });
  EXPECT_EQ(seen, (std::array<bool, 3>{false, true, true}));
  rt.stop();
}

TEST(WebviewGui, NewWindowsAndPermissionRequestsAreRefused) {
  auto o = open("refusals", "test://app/plain.html");
  auto r = eval(*o.view, R"(
    const w = window.open('test://app/plain.html', '_blank');
    const notification = await Notification.requestPermission();
    return [w === null, notification];)");
  EXPECT_EQ(r, (json::array{true, "denied"}));
  // Holds if window.open() created no window and the tests before this one have closed theirs.
  EXPECT_EQ(app().window_labels().size(), 1u);  // only this one
  close_now(o);
}

TEST(WebviewGui, WindowStateIsRestoredByLabel) {
  auto folder = std::filesystem::path(std::getenv("HOME")) / "state";
  std::filesystem::create_directories(folder);
  auto state = wv::WindowState::open(folder);
  ASSERT_TRUE(state);
  // Opens the window with its own size and tells when it reaches the wanted one. The handler is
  // registered before track(), so a size restored there is not missed.
  auto make = [&](int w, int h, int want_w, int want_h) {
    auto win = app().create_window({.label = "stateful", .width = w, .height = h, .title = {}, .icon = {},
                                    .visible = true});
    EXPECT_TRUE(win);
    auto sized = std::make_shared<bool>(false);
    (*win)->on_event([sized, want_w, want_h](wv::WindowEvent& e) {
      *sized = *sized || (e.kind == wv::WindowEvent::Resized && e.width == want_w && e.height == want_h);
    });
    (*state)->track(*win);
    return std::make_pair(*win, sized);
  };
  {
    auto [win, sized] = make(300, 200, 333, 222);
    gtk_window_resize(GTK_WINDOW(win->impl().window), 333, 222);
    pump_until([&] { return *sized; });
    // Moved at the same size, as a drag of its title bar: the place is kept too.
    gtk_window_move(GTK_WINDOW(win->impl().window), 70, 50);
    // Asks the saved state, not the window, since a move has to be recorded even when the size
    // stays the same. The wait has a limit because the window manager decides when a move takes
    // effect.
    ASSERT_TRUE(pump_within([&] {
      auto g = (*state)->get("stateful");
      return g && g->x == 70 && g->y == 50;
    }, std::chrono::seconds(30)));
    bool gone = false;
    win->on_event([&](wv::WindowEvent& e) { gone = gone || e.kind == wv::WindowEvent::Destroyed; });
    win->destroy();
    pump_until([&] { return gone; });
  }
  // Read after Destroyed has arrived, so the state must be on disk by then without a further call
  // to save it.
  std::ifstream in(folder / wv::WindowState::kFileName);
  std::stringstream ss;
  ss << in.rdbuf();
  auto saved = json::parse(ss.str()).at("stateful");
  EXPECT_EQ(saved.at("width"), json::value(333));
  EXPECT_EQ(saved.at("height"), json::value(222));
  EXPECT_EQ(saved.at("maximized"), json::value(false));
  EXPECT_EQ(saved.at("x"), json::value(70));
  EXPECT_EQ(saved.at("y"), json::value(50));
  // A new window of that label comes back at the saved size and place, not its own default.
  auto [again, sized] = make(500, 400, 333, 222);
  pump_until([&] { return *sized; });
  EXPECT_TRUE(pump_within([&] {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(again->impl().window), &x, &y);
    return x == 70 && y == 50;
  }, std::chrono::seconds(30)));
  again->destroy();
  pump_until([&] { return app().window("stateful") == nullptr; });
}

TEST(WebviewGui, ClipboardRoundTripWithoutWaiting) {
  wv::SystemClipboard clip;
  clip.write_text("from the test");
  // The outer optional tells whether the callback has run, the inner one whether the clipboard
  // held a text. An empty clipboard thus ends the wait and fails the comparison.
  std::optional<std::optional<std::string>> text;
  clip.read_text([&](std::optional<std::string> t) { text = std::move(t); });
  pump_until([&] { return text.has_value(); });
  EXPECT_EQ(*text, std::optional<std::string>("from the test"));
  // Two pixels of four bytes each, opaque red and opaque blue. Different colours reveal swapped
  // channels or pixels, which a single colour could hide.
  clip.write_image(wv::Rgba{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}});
  std::optional<std::optional<wv::Rgba>> image;
  clip.read_image([&](std::optional<wv::Rgba> i) { image = std::move(i); });
  pump_until([&] { return image.has_value(); });
  ASSERT_TRUE(image->has_value());
  EXPECT_EQ((*image)->width, 2);
  EXPECT_EQ((*image)->pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(WebviewGui, GrantsByViewLabelTellTheViewsOfOneWindowApart) {
  auto w = app().create_window({.label = "html-window:1-2", .width = 500, .height = 400, .title = {},
                                .icon = {}, .visible = true});
  ASSERT_TRUE(w);
  int loaded = 0;
  std::vector<std::shared_ptr<wv::View>> views;
  for (const char* label : {"html-window:1-2-header", "html-window:1-2-mail"}) {
    wv::ViewOptions vo;
    vo.label = label;
    if (views.empty()) vo.height = 80;
    auto v = (*w)->add_view(std::move(vo));
    ASSERT_TRUE(v);
    (*v)->on_load_finished([&loaded](const std::string&, bool) { ++loaded; });
    (*v)->navigate("test://app/plain.html");
    views.push_back(*v);
  }
  pump_until([&] { return loaded == 2; });
  EXPECT_EQ(app().view("html-window:1-2-mail"), views[1]);
  // A rejection is returned with the prefix "refused: ", so it cannot be mistaken for the view
  // label that a granted call resolves with.
  const std::string call = "try { return await __avelin.invoke('header_only'); } catch (e) { return 'refused: ' + e; }";
  EXPECT_EQ(eval(*views[0], call), json::value("html-window:1-2-header"));
  EXPECT_EQ(eval(*views[1], call), json::value("refused: Command header_only not allowed by ACL"));
  // A second view of the same label is refused.
  wv::ViewOptions dup;
  dup.label = "html-window:1-2-mail";
  EXPECT_FALSE((*w)->add_view(std::move(dup)));
  (*w)->destroy();
  pump_until([&] { return app().window("html-window:1-2") == nullptr; });
  // `views` still holds the view at this point, so the lookup by label must end with the window
  // and not with the last pointer to the view.
  EXPECT_EQ(app().view("html-window:1-2-mail"), nullptr);
}

TEST(WebviewGui, ScriptDialogsAreGtkMessageDialogs) {
  auto o = open("dialogs", "test://app/plain.html");
  std::optional<avelin::Result<json::value>> answer;
  // Uses the call that does not wait, since confirm() holds the script until its dialog is
  // answered. eval_wait would pump the loop without returning here to answer it.
  wv::testing::eval(*o.view, "return [confirm('Delete it?'), confirm('Really?')];",
                    [&](avelin::Result<json::value> r) { answer = std::move(r); });
  // Answers the two questions as a person would: OK, then Cancel.
  for (int response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}) {
    GtkWidget* dialog = nullptr;
    pump_until([&] {
      // g_list_free releases the list and not the windows in it, so `dialog` stays usable after
      // the search. Starting from null in each round makes the second question be looked up anew.
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_WIDGET(l->data);
      g_list_free(all);
      return dialog != nullptr;
    });
    gtk_dialog_response(GTK_DIALOG(dialog), response);
  }
  pump_until([&] { return answer.has_value(); });
  ASSERT_TRUE(*answer) << answer->error().to_string();
  // The array keeps the order of the questions: OK gives true for the first, Cancel false for the
  // second.
  EXPECT_EQ(**answer, (json::array{true, false}));
  close_now(o);
}
