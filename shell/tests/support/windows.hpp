// The shell's further windows in the running program, through its test control socket:
// scripts, descriptions, clicks and pictures of any view by label, the message dialogs on
// screen, and a loopback canary that counts every connection made to it.
#pragma once

#include <atomic>
#include <boost/json/value.hpp>
#include <string>
#include <thread>

#include "support/program.hpp"

namespace avelin::shell::testing {

// Counts every TCP connection made to it on 127.0.0.1 (HTTP, WebSocket, anything) and
// answers each with a tiny HTTP response.
class Canary {
 public:
  Canary();
  ~Canary();
  int port() const { return port_; }
  int hits() const { return hits_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::thread thread_;
};

// The start of a main-page script that defines `rpc(method, params)`, a JSON-RPC call to the
// core over the page's channels.
extern const char* const kPageRpc;
// The start of a page script that defines `until(cond, seen)`, which polls until `cond()`
// holds and fails after 30 s (within the control socket's minute) saying what `seen()`
// found, `centre(el)`, the element's centre in the view's coordinates, and `openSettings()`,
// which opens the settings dialog from the main screen by its shortcut.
extern const char* const kPageUntil;

// The value of `body` (an async function body) in the view's page; throws the failure.
boost::json::value view_eval(const Folders& f, const std::string& view, const std::string& body);
bool view_exists(const Folders& f, const std::string& view);
// What the engine holds for the view (see webview::testing::describe); null when gone.
boost::json::value view_describe(const Folders& f, const std::string& view);
// A left click at (x, y) of the view.
void view_click(const Folders& f, const std::string& view, int x, int y);
// A press of the key (a GDK key name such as "v"), with Control held or not, in the view.
void view_key(const Folders& f, const std::string& view, const std::string& key, bool control = false);
// A PNG of the view into the test output folder, which must hold a picture.
void snapshot_view(const Folders& f, const std::string& view, const std::string& name);
// The desktop turned dark: once the main page wears the dark theme and has painted it, a
// screenshot (see screenshot()) named `name`; its path.
std::filesystem::path screenshot_dark(const Folders& f, const std::string& name);
// The message dialogs on screen: [{title, text, secondary}], oldest first.
boost::json::array message_dialogs(const Folders& f);
void answer_dialog(const Folders& f, size_t index, bool ok);

// The desktop's handler of http and https links in this run's folders: it notes each URL in
// the file it answers, one a line.
std::filesystem::path install_link_recorder(const Folders& f);

}  // namespace avelin::shell::testing
