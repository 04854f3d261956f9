/*
 * Drives a running program's windows through its control socket. The helpers send one request with
 * an "op" and, mostly through ok_of, turn an error reply into an exception that names the step.
 * The two script constants are put before a page script's own body to give it helpers. Canary and
 * the link recorder work apart from the socket: one counts connections, the other notes opened
 * links in a file.
 */
#include "support/windows.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace avelin::shell::testing {
namespace json = boost::json;
namespace fs = std::filesystem;

// Binds with port 0, so the kernel picks a free port, which getsockname then reads back for
// port(). The thread starts last, once the socket is listening.
Canary::Canary() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
    std::perror("canary socket");
    std::abort();
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      // A failing accept is how the loop ends; the destructor's shutdown of the listening socket
      // brings it about.
      if (c < 0) return;
      // Counted before the answer is written, so a client that has its answer is already in
      // hits().
      hits_++;
      // The request is not read. Content-Length 2 matches "ok", and the write leaves out the
      // array's closing NUL.
      static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(c, kAnswer, sizeof kAnswer - 1);
      ::close(c);
    }
  });
}

Canary::~Canary() {
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  // The thread must be joined before the members go, because it uses `hits_` and destroying a
  // joinable std::thread ends the process.
  thread_.join();
}

// Must stand inside an async function body, since the helpers await. The limit of `until` is 1500
// rounds of 20 ms, 30 s. `openSettings` presses up to 150 times, 200 ms apart, and then returns
// whether or not the dialog came, so a script that needs it waits for it with `until`.
const char* const kPageUntil = R"js(
  const until = async (cond, seen = () => '') => {
    for (let i = 0; i < 1500 && !cond(); i++) await new Promise(r => setTimeout(r, 20));
    if (!cond()) throw new Error('condition not met: ' + cond + ' ' + seen());
  };
  const centre = el => {
    const r = el.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  };
  // Ctrl+, opens the settings once the page counts the main screen as shown, which can come a
  // little after it is in the document: pressed again until they open (a press while they
  // are open opens nothing more)
  const openSettings = async () => {
    await until(() => document.querySelector('[data-testid="main-screen"]'));
    for (let i = 0; i < 150 && !document.querySelector('[data-testid="settings-dialog"]'); i++) {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: ',', code: 'Comma', ctrlKey: true, bubbles: true }));
      await new Promise(r => setTimeout(r, 200));
    }
  };
)js";

// Replies arrive on the channel and not as the result of the invoke, so each call takes a fresh id
// and looks for the reply carrying it; calls may therefore overlap. A call waits up to 3000 rounds
// of 20 ms, 60 s, then throws.
const char* const kPageRpc = R"js(
  const inv = window.__avelin.invoke;
  const replies = [];
  const events = new window.__avelin.Channel(() => {});
  const rpcChannel = new window.__avelin.Channel((m) => replies.push(m));
  await inv('set_main_window_channels', { events, jsonrpc: rpcChannel });
  let nextId = 7000;
  const rpc = async (method, params) => {
    const id = nextId++;
    await inv('avelin_jsonrpc_request', { message: { jsonrpc: '2.0', id, method, params } });
    for (let i = 0; i < 3000 && !replies.some((m) => m.id === id); i++) await new Promise((r) => setTimeout(r, 20));
    const m = replies.find((m) => m.id === id);
    if (!m) throw new Error('no reply to ' + method);
    if (m.error) throw new Error(method + ': ' + JSON.stringify(m.error));
    return m.result;
  };
)js";

namespace {
// {"ok": null} is a success and returns null; only a reply without "ok" throws, with `what` in
// front of the whole reply.
json::value ok_of(const json::value& r, const std::string& what) {
  if (const auto* ok = r.as_object().if_contains("ok")) return *ok;
  throw std::runtime_error(what + ": " + json::serialize(r));
}
}  // namespace

json::value view_eval(const Folders& f, const std::string& view, const std::string& body) {
  return ok_of(control(f, json::object{{"op", "eval"}, {"view", view}, {"body", body}}), body.substr(0, 60));
}

// False both for an error reply and for a null description.
bool view_exists(const Folders& f, const std::string& view) {
  auto r = control(f, json::object{{"op", "describe"}, {"view", view}});
  return r.as_object().contains("ok") && !r.at("ok").is_null();
}

json::value view_describe(const Folders& f, const std::string& view) {
  auto r = control(f, json::object{{"op", "describe"}, {"view", view}});
  const auto* ok = r.as_object().if_contains("ok");
  return ok ? *ok : json::value(nullptr);
}

void view_click(const Folders& f, const std::string& view, int x, int y) {
  ok_of(control(f, json::object{{"op", "click"}, {"view", view}, {"x", x}, {"y", y}}), "click " + view);
}

void view_key(const Folders& f, const std::string& view, const std::string& key, bool control) {
  // The parameter `control` hides the function of that name, hence the qualified call.
  ok_of(::avelin::shell::testing::control(f, json::object{{"op", "key"}, {"view", view}, {"key", key}, {"control", control}}),
        "key " + key);
}

void snapshot_view(const Folders& f, const std::string& view, const std::string& name) {
  const char* dir = std::getenv("AVELIN_SHELL_SHOTS");
  fs::path out = fs::path(dir ? dir : "/tmp") / (name + ".png");
  fs::create_directories(out.parent_path());
  auto r = control(f, json::object{{"op", "snapshot"}, {"view", view}, {"path", out.string()}});
  EXPECT_TRUE(r.as_object().contains("ok")) << json::serialize(r);
  // A missing file makes file_size throw; a tiny one fails the expectation.
  EXPECT_GT(fs::file_size(out), 1000u) << out;
}

// The order matters: ask for dark, wait until the page's theme variables say so, wait for the
// paint, and only then take the picture. An earlier picture could still show the old theme.
fs::path screenshot_dark(const Folders& f, const std::string& name) {
  ok_of(control(f, json::object{{"op", "prefer_dark"}, {"dark", true}}), "prefer dark");
  page_step(f, "the dark theme", std::string(kPageUntil) + R"js(
    await until(() => document.getElementById('theme-vars')?.textContent.includes('--themeDarkOrLight: dark;'));
    return true;
  )js", "return document.body.innerText.slice(0, 300)");
  ok_of(control(f, json::object{{"op", "painted"}}), "painted");
  return screenshot(name);
}

json::array message_dialogs(const Folders& f) {
  return ok_of(control(f, json::object{{"op", "dialogs"}}), "dialogs").as_array();
}

void answer_dialog(const Folders& f, size_t index, bool ok) {
  ok_of(control(f, json::object{{"op", "answer"}, {"index", index}, {"ok", ok}}), "answer");
}

// Writes a script that appends its first argument to the log, a desktop entry that runs it with
// the URL (%u), and a mimeapps.list making that entry the default for both schemes. The log does
// not exist until a first link is opened. `f.config` must exist already, since only the
// applications folder is created here.
std::filesystem::path install_link_recorder(const Folders& f) {
  const std::filesystem::path script = f.root / "record-link", log = f.root / "opened-links.txt";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_directories(f.data / "applications");
  std::ofstream(f.data / "applications" / "avelin-test-links.desktop")
      << "[Desktop Entry]\nType=Application\nName=Links\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(f.config / "mimeapps.list") << "[Default Applications]\n"
                                               "x-scheme-handler/http=avelin-test-links.desktop\n"
                                               "x-scheme-handler/https=avelin-test-links.desktop\n";
  return log;
}

}  // namespace avelin::shell::testing
