/*
 * Turns shell events into JSON text and delivers them, along with JSON-RPC output, to the main
 * window's page over a stored pair of channels. Senders hold the read side of the channel lock
 * while they use the pair; storing a pair takes the write side. Before a pair is stored a send
 * fails, except on the deferring path, which queues the event instead. Storing a pair does not
 * empty that queue: emit_deferred_events has to be called afterwards.
 */
#include "state/main_window_channels.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <filesystem>

#include "async/task.hpp"

namespace avelin::shell {
namespace json = boost::json;

Result<SendToChatOptions> send_to_chat_options_from_json(const json::value& v) {
  // Null means no file and is not an error. Otherwise the file is either an array, name first and
  // content second, or an object with named fields; `["a.txt", "QQ=="]` and `{"fileName": "a.txt",
  // "fileContent": "QQ=="}` give the same result. The content stays encoded as it came.
  auto read_file = [](const json::value& f) -> Result<std::optional<SendToChatFile>> {
    if (f.is_null()) return std::optional<SendToChatFile>();
    SendToChatFile out;
    if (const auto* a = f.if_array()) {
      if (a->size() != 2 || !(*a)[0].is_string() || !(*a)[1].is_string())
        return fail("invalid length, expected struct SendToChatFile with 2 elements");
      out.file_name = (*a)[0].get_string();
      out.file_content = (*a)[1].get_string();
      return std::optional(out);
    }
    const auto* o = f.if_object();
    if (!o) return fail("invalid type, expected struct SendToChatFile");
    // Both keys are checked here, so the `at` and `get_string` calls after the loop cannot throw.
    for (const char* key : {"fileName", "fileContent"}) {
      const auto* x = o->if_contains(key);
      if (!x) return fail(std::string("missing field `") + key + "`");
      if (!x->is_string()) return fail(std::string("invalid type for `") + key + "`, expected a string");
    }
    out.file_name = o->at("fileName").get_string();
    out.file_content = o->at("fileContent").get_string();
    return std::optional(out);
  };
  const auto* o = v.if_object();
  if (!o) return fail("invalid type, expected struct SendToChatOptions");
  SendToChatOptions opts;
  // Both keys are optional: the bridge leaves out whichever one the app did not give.
  if (const auto* file = o->if_contains("file")) {
    AV_TRY(auto f, read_file(*file));
    opts.file = std::move(f);
  }
  if (const auto* text = o->if_contains("text")) {
    if (text->is_string()) opts.text = std::string(text->get_string());
    else if (!text->is_null()) return fail("invalid type for `text`, expected a string");
  }
  return opts;
}

MainWindowEvents MainWindowEvents::send_to_chat(const SendToChatOptions& options, std::optional<uint32_t> account) {
  json::object opt;
  if (options.file) {
    json::object f;
    f["fileName"] = options.file->file_name;
    f["fileContent"] = options.file->file_content;
    opt["file"] = std::move(f);
  } else {
    opt["file"] = nullptr;
  }
  // A missing text, file or account is written as an explicit null, so the page finds the same
  // keys in every sendToChat event.
  opt["text"] = options.text ? json::value(*options.text) : nullptr;
  json::object data;
  data["options"] = std::move(opt);
  data["account"] = account ? json::value(*account) : nullptr;
  return {"sendToChat", json::value(std::move(data))};
}

MainWindowEvents MainWindowEvents::locale_reloaded(std::optional<std::string> locale) {
  // Without a locale the data is a JSON null, not an empty optional, so to_json_text still writes
  // the "data" key.
  return {"localeReloaded", locale ? json::value(*locale) : json::value(nullptr)};
}

MainWindowEvents MainWindowEvents::notification_click(uint32_t account_id, uint32_t chat_id, uint32_t msg_id) {
  json::object d;
  d["accountId"] = account_id;
  d["chatId"] = chat_id;
  d["msgId"] = msg_id;
  return {"notificationClick", json::value(std::move(d))};
}

std::string MainWindowEvents::to_json_text() const {
  json::object o;
  o["event"] = event;
  // An empty optional leaves the key out: showAboutDialog becomes `{"event":"showAboutDialog"}`,
  // while localeReloaded without a locale carries `"data":null`.
  if (data) o["data"] = *data;
  return json::serialize(o);
}

// Wraps the callback-style send in an awaitable, so the coroutine stays suspended until the
// channel reports the outcome. `channel` is held by reference and must live until then; the
// callers in MainWindowChannels keep the read lock for that long.
async::Awaitable<Result<void>> send_and_wait(const webview::Channel& channel, std::string text) {
  auto init = [&channel, text = std::move(text)](auto handler) mutable {
    auto ex = boost::asio::get_associated_executor(handler);
    // The completion handler can only be moved, while a std::function needs a copyable callable,
    // hence the shared pointer.
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    channel.send(std::move(text), [h, ex](Result<void> r) mutable {
      // Posting to the handler's own executor resumes the coroutine there and not on the thread
      // that ran the channel's callback.
      boost::asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
    });
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result<void>)>(
      std::move(init), boost::asio::use_awaitable);
}

async::Awaitable<Result<void>> MainWindowChannels::set(std::string_view window_label, Pair pair, bool* replaced) {
  if (window_label != "main") co_return fail("can only be called from main window");
  // Waits for every send that still holds the read side, so a pair is not replaced under a message
  // on its way.
  auto w = co_await channels_lock_.write();
  if (replaced) *replaced = channels_.has_value();
  channels_ = std::move(pair);
  co_return ok();
}

// Compares whole components, so "a..b" passes while "a/../b" fails: the components are "a" at 0 to
// 1, then ".." at 2 to 4. An empty name is one empty component and passes.
Result<void> check_send_to_chat_file_name(const std::string& name) {
  size_t start = 0;
  // `<=` lets the loop end on the empty component after a trailing separator; past that, `start`
  // is size + 1 and the loop stops.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (std::string_view(name).substr(start, end - start) == "..") return fail("invalid file_name '" + name + "'");
    start = end + 1;
  }
  return ok();
}

// Takes no window label, so the check for "main" that `set` makes is left to the caller. On false,
// `replaced` is not written.
bool MainWindowChannels::try_set(Pair pair, bool* replaced) {
  auto w = channels_lock_.try_write();
  if (!w) return false;
  if (replaced) *replaced = channels_.has_value();
  channels_ = std::move(pair);
  return true;
}

namespace {
Error not_initialized() {
  return Error(std::string("main window channel not initialized yet, should not happen, contact ") + kDevContact);
}
}  // namespace

async::Awaitable<Result<void>> MainWindowChannels::emit_event(MainWindowEvents event) {
  auto r = co_await channels_lock_.read();
  if (!channels_) co_return std::unexpected(not_initialized());
  co_return co_await send_and_wait(channels_->events, event.to_json_text());
}

async::Awaitable<Result<void>> MainWindowChannels::emit_event_or_defer(MainWindowEvents event) {
  auto r = co_await channels_lock_.read();
  if (channels_) co_return co_await send_and_wait(channels_->events, event.to_json_text());
  // The read lock on the channels is still held here, so no pair can be stored between the check
  // above and the push. An event therefore is in the queue before a waiting `set` goes through.
  auto w = co_await deferred_lock_.write();
  deferred_.push_back(std::move(event));
  co_return ok();
}

async::Awaitable<Result<void>> MainWindowChannels::emit_deferred_events() {
  auto w = co_await deferred_lock_.write();
  // Taking the whole queue out first leaves it empty for new events; the taken ones go out in the
  // order they were queued, each after the page took the one before.
  auto queued = std::exchange(deferred_, {});
  for (auto& e : queued) {
    auto r = co_await emit_event(std::move(e));
    if (!r) co_return r;
  }
  co_return ok();
}

size_t MainWindowChannels::deferred_count() const { return deferred_.size(); }

async::Awaitable<Result<void>> MainWindowChannels::send_to_chat(webview::App& app, SendToChatOptions options,
                                                                std::optional<uint32_t> account) {
  // Checked before anything is sent, so a refused name neither reaches the page nor brings the
  // window forward.
  if (options.file)
    if (auto r = check_send_to_chat_file_name(options.file->file_name); !r) co_return r;
  auto sent = co_await emit_event(MainWindowEvents::send_to_chat(options, account));
  if (!sent) co_return sent;
  auto main = app.window("main");
  if (!main) co_return fail("could not get main window to focus");
  main->present();
  co_return ok();
}

namespace {
Error jsonrpc_not_initialized() {
  return Error("main window channel not initialized yet, should not normally happen, contact devs");
}
}  // namespace

async::Awaitable<Result<void>> MainWindowChannels::send_jsonrpc_response(std::string message) {
  auto r = co_await channels_lock_.read();
  if (!channels_) co_return std::unexpected(jsonrpc_not_initialized());
  co_return co_await send_and_wait(channels_->jsonrpc, std::move(message));
}

// The lock is held only until the message is handed over, not until the page takes it. Without a
// stored pair `done` is never called; that error comes back as the result alone.
async::Awaitable<Result<void>> MainWindowChannels::post_jsonrpc_response(std::string message,
                                                                         std::function<void(Result<void>)> done) {
  auto r = co_await channels_lock_.read();
  if (!channels_) co_return std::unexpected(jsonrpc_not_initialized());
  channels_->jsonrpc.send(std::move(message), std::move(done));
  co_return ok();
}

}  // namespace avelin::shell
