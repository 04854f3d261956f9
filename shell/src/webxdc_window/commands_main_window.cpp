// The webxdc commands of the main window: opening an app window in its own sandbox, the
// relays of the core's app events to the open windows, and the housekeeping that ends
// windows and removes their browsing data.
#include <boost/json.hpp>
#include <filesystem>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "files/settings.hpp"
#include "menus/webxdc_menu.hpp"
#include "network_isolation_dummy_proxy.hpp"
#include "state/avelin.hpp"
#include "state/main_window_channels.hpp"
#include "state/shell_state.hpp"
#include "state/webxdc_instances.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/plugins/window_state.hpp"
#include "webxdc_window/errors.hpp"
#include "webxdc_window/folder_holders.hpp"
#include "webxdc_window/relay_event.hpp"
#include "webxdc_window/webxdc_scheme.hpp"
#include "webxdc_window/window_events.hpp"
#include "webxdc_window/window_support.hpp"

namespace avelin::shell {

namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCommandsMainWindowTarget = "avelin_korvel_lib::webxdc::commands_main_window";

// The refusal of a command whose app could not be loaded.
std::unexpected<std::string> refuse_webxdc_app(uint32_t account, uint32_t msg,
                                               const api::shell_facade::WebxdcWindowFailure& f) {
  using F = api::shell_facade::WebxdcWindowFailure;
  // A missing account is refused without a log line, and both id-based refusals carry only
  // numbers. Any other failure falls through to the general refusal below.
  if (f.kind == F::AccountMissing) return refuse(WebxdcError::account_not_found(account));
  if (f.kind == F::MessageMissing) {
    // The refusal names only the two ids, so the cause of the failed load goes to the log.
    plog::write(plog::Level::Error, kCommandsMainWindowTarget, "failed to load webxdc message: " + f.error.to_string());
    return refuse(WebxdcError::message_not_found(account, msg));
  }
  return refuse(WebxdcError::general(f.error));
}

// Every frame, before the page's scripts: no peer connections, whatever the engine has.
constexpr const char* kInitScript = R"js(console.log("hello from INIT_SCRIPT");
try {
  const noop = function () {};
  window.RTCPeerConnection = noop;
  RTCPeerConnection = noop;
} catch (e) {
  console.error("failed to overwrite RTCPeerConnection apis", e);
}
try {
  const noop = function () {};
  window.webkitRTCPeerConnection = noop;
  webkitRTCPeerConnection = noop;
} catch (e) {}
)js";

// Returns the secret that goes into the window labels, creating and storing one when the store has
// none. A failure here never stops an app from opening; at worst the window loses its remembered
// bounds.
std::string window_state_secret(ShellState& state) {
  auto store = webview::SettingsStore::open(state.paths.config_dir / kWindowStateSecretStore);
  if (!store) {
    plog::write(plog::Level::Error, kCommandsMainWindowTarget,
                std::string("failed to read ") + std::string(kWindowStateSecretStore) +
                    " store, webxdc window bounds will not be restored: " + store.error().to_string());
    // Nothing is saved on this path, so the next call generates a secret again.
    return generate_window_state_secret();
  }
  // A stored value that is not a string counts as missing and is overwritten below.
  if (auto v = (*store)->get(kWindowStateSecretKey); v && v->is_string()) return std::string(v->get_string());
  plog::write(plog::Level::Info, kCommandsMainWindowTarget,
              std::string(kWindowStateSecretKey) + " not found, creating a storing a new one");
  std::string secret = generate_window_state_secret();
  (*store)->set(kWindowStateSecretKey, json::string(secret));
  (void)(*store)->save();
  return secret;
}

struct Opened {
  WebxdcAppInfo info;
  std::string chat_name;
  Message message;
  std::optional<std::vector<uint8_t>> icon;
};

// Raises the window already open for the message, or loads the app, records its instance and
// builds a window on the GTK thread. Success is a JSON null on both paths, so the caller cannot
// tell which one was taken.
async::Awaitable<CommandResult> open_webxdc(CommandEnv env) {
  CMD_CO_TRY(auto account, env.args.u32("accountId"));
  CMD_CO_TRY(auto msg_id, env.args.u32("messageId"));
  CMD_CO_TRY(auto href, env.args.optional_text("href"));
  const uint32_t A = account, M = msg_id;
  // An absent and an empty href mean the same: the index page for a new window, and no navigation
  // for one that is already open.
  const std::string H = href.value_or("");
  ShellState& state = env.state;
  webview::App& app = *state.app;

  const std::string secret = window_state_secret(state);
  const std::string label = webxdc_window_label(secret, A, M);
  plog::write(plog::Level::Trace, kCommandsMainWindowTarget,
              "open webxdc '" + label + "', (" + std::to_string(A) + ", " + std::to_string(M) + "): href: " + H);

  // The lookup goes by account and message, not by the label just computed. found->first is the
  // label the window was opened under, which differs from the new one if the secret has changed
  // since.
  if (auto found = webxdc_instances().find_by_message(A, M)) {
    auto window = app.window(found->first);
    if (!window) {
      plog::write(plog::Level::Warn, kCommandsMainWindowTarget,
                  "instance exists, but window missing, we now remove the instance as workaround so the next open "
                  "will work again");
      webxdc_instances().remove(found->first);
      // This call still fails; with the entry gone, the next one finds no instance and takes the
      // full path below.
      co_return refuse(WebxdcError::instance_without_window());
    }
    window->show();
    window->present();
    // Without an href the window keeps the page it is showing.
    if (H.empty()) co_return json::value(nullptr);
    auto views = window->views();
    if (views.empty())
      co_return refuse(WebxdcError::general_detailed(Error("did not find webview, this should not happen, contact devs")));
    // The window has already been raised by now, so a bad href costs only the navigation.
    auto url = webxdc_app_url(H);
    if (!url) co_return refuse(WebxdcError::url_parse(url.error().to_string()));
    views.front()->navigate(*url);
    co_return json::value(nullptr);
  }

  auto api = state.avelin->api();
  // The last argument is true here, where shown.icon is read further down;
  // on_webxdc_message_changed passes false and uses only the info and the chat name.
  auto load = api::shell_facade::webxdc_window_app(*api, A, M, true);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return refuse_webxdc_app(A, M, loaded.error());
  // shown and info point into loaded, which lives in the coroutine's frame and so stays valid
  // across the awaits below.
  api::shell_facade::WebxdcWindowApp& shown = *loaded;
  const WebxdcAppInfo* info = &shown.info;
  // The channel starts out null, and push refuses events for this instance until one is set.
  webxdc_instances().insert(label, WebxdcInstance{shown.message, nullptr, A});

  auto app_url = H.empty() ? Result<std::string>(webxdc_index_url()) : webxdc_app_url(H);
  if (!app_url) co_return refuse(WebxdcError::url_parse(app_url.error().to_string()));
  // Without the proxy URL the command ends here, before any context or window is made.
  auto proxy = dummy_blackhole_proxy_url();
  if (!proxy) co_return refuse(WebxdcError::blackhole_proxy());

  // These values hold when there is no config: no developer tools, normal zoom, no content
  // protection. A missing config is logged and does not stop the open.
  bool devtools = false;
  double zoom = 1.0;
  bool protect = false;
  if (state.config) {
    devtools = get_store_bool(*state.config, "enableWebxdcDevTools", false);
    zoom = get_store_number(*state.config, "webxdcZoomFactor", 1.0);
    protect = get_store_bool(*state.config, "contentProtectionEnabled", false);
  } else {
    plog::write(plog::Level::Error, kCommandsMainWindowTarget, "failed to load config.json to read the value of enableWebxdcDevTools");
  }
  // on_webxdc_message_deleted derives the folder to remove with the same function and ids, so both
  // places must keep agreeing on it.
  const fs::path folder = webxdc_instance_data_dir(state.paths.data_dir, A, M);
  std::error_code ec;
  // A folder left from an earlier open is no error: create_directories sets ec only when the
  // directory cannot be made.
  fs::create_directories(folder, ec);
  if (ec) co_return refuse(WebxdcError::io(ec.message()));

  std::optional<webview::Rgba> icon;
  // Dereferencing shown.icon relies on the load having been asked for it. Bytes that could not be
  // read refuse the open, while bytes that are no valid PNG are only logged and leave the icon
  // empty.
  if (auto& bytes = *shown.icon; !bytes) {
    co_return refuse(WebxdcError::general(bytes.error()));
  } else if (auto decoded = decode_png(*bytes); !decoded) {
    plog::write(plog::Level::Error, kCommandsMainWindowTarget, "failed to read webxdc icon as png image: " + decoded.error().to_string());
  } else {
    icon = std::move(*decoded);
  }

  // Shared with the window's event handler, which keeps it alive after this coroutine has ended.
  auto events = std::make_shared<WebxdcWindowEventState>();
  events->label = label;
  events->navigation_target = webxdc_close_target(*app_url);
  events->account_id = A;
  events->message_id = M;
  const std::string title = webxdc_window_title(*info, shown.chat_name);
  const std::string start = *app_url;
  // The scheme and event handlers run long after this command has returned, so they capture a
  // pointer to the shell state, which must outlive the windows, and nothing that lives in this
  // frame.
  ShellState* sp = &state;
  // Runs on the GTK thread through ui::call below. It captures copies of the settings and returns
  // the first error it meets, except for the window state, which is optional.
  auto build = [sp, &app, label, folder, proxy = *proxy, start, devtools, zoom, events, title]()
      -> Result<std::shared_ptr<webview::Window>> {
    webview::ContextOptions co;
    co.kind = webview::ContextKind::Isolated;
    co.data_folder = folder;
    co.proxy_url = proxy;
    // One app must not take the machine's memory.
    co.memory_limit_mb = kWebxdcMemoryLimitMb;
    AV_TRY(auto ctx, app.context(co));
    // Only this context knows the scheme: no other page can reach an app's files.
    if (!ctx->is_own_scheme(kWebxdcScheme))
      ctx->register_scheme(std::string(kWebxdcScheme), [sp](webview::SchemeRequest req, webview::Responder r) {
        webxdc_protocol(*sp, std::move(req), std::move(r));
      });
    // Created hidden and untitled; the view, the event handler and the title are in place before
    // show() is called, so no half-built window appears.
    AV_TRY(auto window, app.create_window({.label = label, .width = 375, .height = 667, .title = "", .icon = std::nullopt, .visible = false}));
    webview::ViewOptions vo;
    vo.context = ctx;
    vo.url = start;
    vo.scripts_all_frames = {kInitScript};
    vo.developer_tools = devtools;
    vo.zoom = zoom;
    // http and https are not on the list: a page gets its own scheme plus the data and blob URLs
    // it makes itself.
    vo.allowed_schemes = std::vector<std::string>{std::string(kWebxdcScheme), "data", "blob"};
    // Only the origin is compared, so the app may move between its own pages, whatever their path.
    // Another scheme, host or port, or a request of another kind, gets false.
    vo.navigation = [start](const webview::NavigationRequest& r) {
      return r.kind == webview::NavigationRequest::Navigation && same_scheme_host_port(start, r.url);
    };
    auto view = window->add_view(std::move(vo));
    if (!view) {
      // Without this a hidden window would stay behind under the label. Its event handler is not
      // attached yet, so it does not run for this window.
      window->destroy();
      return std::unexpected(view.error());
    }
    // If the state cannot be opened the window is simply not tracked, and the open goes on.
    if (auto ws = webview::WindowState::open(sp->paths.config_dir)) (*ws)->track(window);
    // Set before the handler is attached, so no event finds the state without its window.
    events->window = window;
    window->on_event([sp, events](webview::WindowEvent& e) { on_webxdc_window_event(*sp, events, e); });
    window->set_title(title);
    window->show();
    return window;
  };
  auto built = co_await webview::ui::call(std::move(build));
  if (!built) co_return refuse(WebxdcError::window_framework(built.error()));
  auto window = *built;
  // Where the platform cannot protect content the setting is not offered; a stored "on" must
  // not cost the app its window.
  if (protect && webview::Window::content_protection_supported())
    if (auto r = window->set_content_protected(true); !r) co_return refuse(WebxdcError::window_framework(r.error()));
  // The lambda is mutable because the decoded icon is moved out of its capture, so the job can run
  // only once.
  auto menu_job = [&state, window, icon = std::move(icon)]() mutable {
    return register_webxdc_menu(state, window, std::move(icon));
  };
  auto menu = co_await webview::ui::call(std::move(menu_job));
  if (!menu) co_return refuse(WebxdcError::menu_creation(menu.error().to_string()));
  co_return json::value(nullptr);
}

const TaskCommand open_cmd{"open_webxdc", open_webxdc};

// The "accountId" and "instanceId" of the relays and housekeeping commands.
Decoded<std::pair<uint32_t, uint32_t>> account_and_instance(const CommandArgs& args) {
  CMD_TRY(auto account, args.u32("accountId"));
  // "instanceId" holds the message id, the same number open_webxdc takes as "messageId".
  CMD_TRY(auto msg, args.u32("instanceId"));
  return std::pair{account, msg};
}

// ---- relays ----------------------------------------------------------------------------

async::Awaitable<CommandResult> push(uint32_t account, uint32_t msg, std::string event_text) {
  // No open window is a success, since there is nobody to tell. An instance whose channel is not
  // set yet is a refusal, and so is a failed send.
  auto found = webxdc_instances().find_by_message(account, msg);
  if (!found) co_return json::value(nullptr);
  if (!found->second.channel) co_return refuse(WebxdcError::channel_not_initialized());
  auto r = co_await send_and_wait(*found->second.channel, std::move(event_text));
  if (!r) co_return refuse(WebxdcError::window_framework(r.error()));
  co_return json::value(nullptr);
}

const TaskCommand status_cmd{"on_webxdc_status_update", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto ids, account_and_instance(env.args));
  auto [account, msg] = ids;
  // The event carries only its name, not the update itself or any id.
  co_return co_await push(account, msg, R"({"event":"status"})");
}};

const TaskCommand realtime_cmd{"on_webxdc_realtime_data", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto ids, account_and_instance(env.args));
  auto [account, msg] = ids;
  CMD_CO_TRY(auto payload, env.args.json("payload"));
  // The payload is converted before the instance is looked up, so a bad one is refused as an
  // invalid argument even when no window is open.
  auto text = webxdc_realtime_event_text(payload);
  if (!text) co_return std::unexpected(env.args.invalid("payload", text.error().to_string()));
  co_return co_await push(account, msg, std::move(*text));
}};

// ---- housekeeping ------------------------------------------------------------------------

// Destroys the windows on the GTK thread; their destroyed handlers have run when this returns,
// so their views, contexts and data managers are gone.
async::Awaitable<Result<void>> destroy_windows(webview::App& app, std::vector<std::string> labels, bool stop_at_first) {
  // No window open: nothing for the GTK thread to do.
  if (labels.empty()) co_return ok();
  // Labels are resolved to windows inside the job, so one that closed in the meantime is skipped
  // and not counted as a failure.
  auto job = [&app, labels = std::move(labels), stop_at_first]() -> Result<void> {
    Result<void> last = ok();
    // Take three labels whose second window is no longer alive. With stop_at_first the first is
    // destroyed, the third is left and the error returned; without it the first and third are both
    // destroyed and the error is still returned, the last one if there are several.
    for (const auto& label : labels) {
      auto w = app.window(label);
      if (!w) continue;
      if (!w->alive()) {
        Error e("the window " + label + " is gone");
        plog::write(plog::Level::Error, kCommandsMainWindowTarget, e.to_string());
        last = fail(std::move(e));
        if (stop_at_first) return last;
        continue;
      }
      w->destroy();
    }
    return last;
  };
  co_return co_await webview::ui::call(std::move(job));
}

async::Awaitable<CommandResult> remove_folder(fs::path folder) {
  auto job = [folder]() -> Result<void> {
    // An engine process that is ending may remove its own files (journals, locks) while
    // the walk goes: an entry gone between listing and removal is no failure, so walk again.
    std::error_code ec;
    for (int tries = 0;; ++tries) {
      fs::remove_all(folder, ec);
      if (!ec) return ok();
      // tries runs from 0 to 16, so a folder whose entries keep vanishing is walked at most 17
      // times. Any other error, such as a denied permission, fails on the first walk. A folder
      // that does not exist gives no error at all and ends the loop at once.
      if (ec != std::errc::no_such_file_or_directory || tries == 16) return fail(ec.message());
    }
  };
  auto r = co_await async::spawn_blocking(std::move(job));
  // Already gone is what was asked for.
  if (!r) co_return refuse(WebxdcError::io(r.error().to_string()));
  co_return json::value(nullptr);
}

// Closes the windows and removes their browsing data once the engine processes that held it
// have ended: an app's network process writes its data on its way out, which would bring a
// folder removed before back.
async::Awaitable<CommandResult> remove_windows_and_data(webview::App& app, std::vector<std::string> labels,
                                                        fs::path folder) {
  // The holders are listed before the windows close: a process on its way out may already have
  // closed its files and would then be missed while still running.
  auto look = [folder] { return child_processes_holding(folder); };
  auto found = co_await async::spawn_blocking(std::move(look));
  // A failed scan counts as no holders, so the removal goes ahead without waiting.
  std::vector<int> holders = found ? std::move(*found) : std::vector<int>{};
  if (!holders.empty())
    plog::write(plog::Level::Info, kCommandsMainWindowTarget,
                "removing " + folder.string() + " once the " + std::to_string(holders.size()) +
                    " engine processes that hold it have ended");
  // Stops at the first dead window and refuses, in which case the folder is left untouched.
  auto r = co_await destroy_windows(app, std::move(labels), true);
  if (!r) co_return refuse(WebxdcError::window_framework(r.error()));
  // (no co_await inside a condition or on a temporary lambda: this compiler mis-destroys
  // such temporaries)
  const bool ended = co_await wait_processes_ended(std::move(holders), std::chrono::seconds(10));
  if (!ended)
    plog::write(plog::Level::Warn, kCommandsMainWindowTarget,
                "an engine process still holds " + folder.string() + " after its windows closed; removing it anyway");
  auto removed = co_await remove_folder(folder);
  co_return removed;
}

const TaskCommand close_all_cmd{"close_all_webxdc_instances", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  auto labels = webxdc_instances().labels();
  if (labels.empty()) co_return json::value(nullptr);
  // Passing false keeps one dead window from leaving the others open. Browsing data stays on disk
  // here.
  auto r = co_await destroy_windows(*env.state.app, std::move(labels), false);
  if (!r) co_return refuse(WebxdcError::window_framework(r.error()));
  co_return json::value(nullptr);
}};

const TaskCommand changed_cmd{"on_webxdc_message_changed", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto ids, account_and_instance(env.args));
  auto [account, msg] = ids;
  auto found = webxdc_instances().find_by_message(account, msg);
  if (!found) co_return json::value(nullptr);
  auto window = env.state.app->window(found->first);
  if (!window) co_return json::value(nullptr);
  auto api = env.state.avelin->api();
  auto load = api::shell_facade::webxdc_window_app(*api, account, id_value(found->second.message.id), false);
  auto loaded = co_await std::move(load);
  if (!loaded) co_return refuse_webxdc_app(account, msg, loaded.error());
  // Built by the same function as at opening, so a changed app or chat name shows up in the same
  // format.
  window->set_title(webxdc_window_title(loaded->info, loaded->chat_name));
  co_return json::value(nullptr);
}};

const TaskCommand deleted_cmd{"on_webxdc_message_deleted", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto ids, account_and_instance(env.args));
  auto [account, msg] = ids;
  std::vector<std::string> labels;
  // The list holds one label or none. With none there is no window to destroy, but the folder is
  // still removed.
  if (auto found = webxdc_instances().find_by_message(account, msg)) labels.push_back(found->first);
  co_return co_await remove_windows_and_data(*env.state.app, std::move(labels),
                                             webxdc_instance_data_dir(env.state.paths.data_dir, account, msg));
}};

const TaskCommand delete_account_cmd{"delete_webxdc_account_data", [](CommandEnv env) -> async::Awaitable<CommandResult> {
  CMD_CO_TRY(auto account, env.args.u32("accountId"));
  // Takes every open window of the account and one folder for the whole account, where a deleted
  // message takes a single instance's folder.
  co_return co_await remove_windows_and_data(*env.state.app, webxdc_instances().labels_of_account(account),
                                             webxdc_browsing_data_dir(env.state.paths.data_dir, account));
}};

}  // namespace
}  // namespace avelin::shell
