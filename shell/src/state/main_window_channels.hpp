// The main window's two channels (shell events and JSON-RPC output), stored when the page's
// runtime script hands them over, and the shell events sent on the first.
#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "async/sync.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

inline constexpr const char* kDevContact = "avelin-devs@lists.avelin.org";

struct SendToChatFile {
  std::string file_name;
  std::string file_content;  // base64
};
struct SendToChatOptions {
  std::optional<SendToChatFile> file;
  std::optional<std::string> text;
};
// Reads the options a webxdc app sends: objects with both keys, or arrays of the two values.
Result<SendToChatOptions> send_to_chat_options_from_json(const boost::json::value& v);

// A file name for sendToChat: no ".." component ("/" or "\\" separated).
Result<void> check_send_to_chat_file_name(const std::string& file_name);

// One shell event: {"event": name} or {"event": name, "data": ...}.
struct MainWindowEvents {
  std::string event;
  std::optional<boost::json::value> data;

  static MainWindowEvents send_to_chat(const SendToChatOptions& options, std::optional<uint32_t> account);
  static MainWindowEvents locale_reloaded(std::optional<std::string> locale);
  static MainWindowEvents show_about_dialog() { return {"showAboutDialog", {}}; }
  static MainWindowEvents show_settings_dialog() { return {"showSettingsDialog", {}}; }
  static MainWindowEvents show_keybindings_dialog() { return {"showKeybindingsDialog", {}}; }
  static MainWindowEvents resume_from_sleep() { return {"resumeFromSleep", {}}; }
  static MainWindowEvents toggle_notifications() { return {"toggleNotifications", {}}; }
  static MainWindowEvents on_theme_update() { return {"onThemeUpdate", {}}; }
  // The page stores every pending draft, then answers with drafts_flushed.
  static MainWindowEvents flush_drafts() { return {"flushDrafts", {}}; }
  static MainWindowEvents deep_link_opened(std::string link) { return {"deepLinkOpened", boost::json::value(link)}; }
  static MainWindowEvents notification_click(uint32_t account_id, uint32_t chat_id, uint32_t msg_id);

  std::string to_json_text() const;
};

class MainWindowChannels {
 public:
  struct Pair {
    webview::Channel events;
    webview::Channel jsonrpc;
  };
  // Replaces the stored pair; refuses every window but "main".
  async::Awaitable<Result<void>> set(std::string_view window_label, Pair pair, bool* replaced = nullptr);
  // The same without waiting: false when the lock is held right now. `replaced` tells
  // whether a pair was stored before (a page that reloaded).
  bool try_set(Pair pair, bool* replaced = nullptr);

  async::Awaitable<Result<void>> emit_event(MainWindowEvents event);
  // Queued while no pair is stored (sent by emit_deferred_events).
  async::Awaitable<Result<void>> emit_event_or_defer(MainWindowEvents event);
  async::Awaitable<Result<void>> emit_deferred_events();
  // The file name must hold no ".." component; then the event, then the main window is
  // given the focus.
  async::Awaitable<Result<void>> send_to_chat(webview::App& app, SendToChatOptions options,
                                              std::optional<uint32_t> account);
  async::Awaitable<Result<void>> send_jsonrpc_response(std::string message);
  // The same without waiting for the page: the channel delivers in the order of the calls,
  // and `done` gets the outcome on the GTK thread.
  async::Awaitable<Result<void>> post_jsonrpc_response(std::string message, std::function<void(Result<void>)> done);

  size_t deferred_count() const;

 private:
  async::RwLock channels_lock_;
  std::optional<Pair> channels_;
  async::RwLock deferred_lock_;
  std::vector<MainWindowEvents> deferred_;
};

// Sends one JSON text and waits until the page took it.
async::Awaitable<Result<void>> send_and_wait(const webview::Channel& channel, std::string text);

}  // namespace avelin::shell
