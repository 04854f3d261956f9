#include "lib.hpp"

#include <sys/stat.h>

#include <glib-unix.h>
#include <malloc.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/channel.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "build_info.hpp"
#include "commands/plugin_commands.hpp"
#include "commands/registry.hpp"
#include "pages/asset_protocol.hpp"
#include "pages/assets.hpp"
#include "pages/csp.hpp"
#include "pages/grants.hpp"
#include "deeplink.hpp"
#include "drag_and_drop/file_drop.hpp"
#include "exit_request.hpp"
#include "i18n/watch.hpp"
#include "log_setup.hpp"
#include "painting.hpp"
#include "resume_from_sleep.hpp"
#include "run_config.hpp"
#include "schemes/registry.hpp"
#include "runtime_capabilities.hpp"
#include "single_instance.hpp"
#include "state/app.hpp"
#include "state/avelin.hpp"
#include "state/hooks.hpp"
#include "state/main_window_channels.hpp"
#include "state/menu_manager.hpp"
#include "state/notification.hpp"
#include "state/secret_keys.hpp"
#include "state/shell_state.hpp"
#include "state/tray_manager.hpp"
#include "menus/menus.hpp"
#include "menus/mod.hpp"
#include "media_permissions/media_permissions.hpp"
#include "user-notify/interface.hpp"
#include "themes/cli.hpp"
#include "themes/gtk_darkness.hpp"
#include "webview/drag.hpp"
#include "webview/plugins/clipboard.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/plugins/settings_store.hpp"
#include "webview/plugins/window_state.hpp"
#include "webview/rgba_image.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

// Test builds link definitions (shell/test-control); the program itself has none.
__attribute__((weak)) void start_test_control(ShellState&) {}
// Scripts run in the main page before its own: the test harness's hook.
__attribute__((weak)) std::vector<std::string> test_page_scripts() { return {}; }

namespace {

constexpr std::string_view kLib = "avelin_korvel_lib";
constexpr auto kExitWait = std::chrono::seconds(10);

// The program's logo, the icon of every window that brings none of its own.
std::optional<webview::Rgba> program_window_icon(const AssetTable& assets) {
  auto bytes = assets.get("/images/avelin.png");
  if (!bytes) return std::nullopt;
  auto image = webview::decode_rgba(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!image) {
    plog::write(plog::Level::Warn, kLib, "the program icon does not decode: " + image.error());
    return std::nullopt;
  }
  return std::move(*image);
}

std::string webview_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

// What the desktop's services answered when first asked, on a thread of its own while GTK
// and the engine start: each question waits for a D-Bus answer (on a session without the
// service, for the bus to fail starting it), and only the set-up's later steps need them.
struct DesktopServices {
  std::function<std::shared_ptr<user_notify::NotificationManager>()> notifications;
  bool secret_service = false;
};

std::future<DesktopServices> ask_desktop_services() {
  return std::async(std::launch::async, [] {
    DesktopServices out;
    out.notifications = user_notify::connect_notification_manager(build_info::kAppId, std::string("avnotification"));
    out.secret_service = SecretServiceKeys::answers_now();
    return out;
  });
}

// Everything the run keeps; lives on run()'s stack.
struct Shell {
  ShellState state;
  std::shared_ptr<FrontendState> frontend = std::make_shared<FrontendState>();
  std::unique_ptr<AppState> app_state;
  std::unique_ptr<MainWindowChannels> channels;
  std::unique_ptr<AvelinAppState> avelin;
  std::shared_ptr<PluginSet> plugins = std::make_shared<PluginSet>();
  std::shared_ptr<webview::WindowState> window_state;
  std::unique_ptr<FolderWatcher> translation_watcher;
  async::Channel<DeepLinkRequest> deeplinks{4};
  CspMap policy = configured_policy();
  std::future<DesktopServices> services;
};

[[noreturn]] void setup_failed(const Error& e) {
  std::fprintf(stderr, "error while building korvel application: %s\n", e.to_string().c_str());
  plog::write(plog::Level::Error, kLib, "error while building korvel application: " + e.to_string());
  plog::flush();
  std::_Exit(101);
}

template <class X>
auto block(Shell& sh, async::Awaitable<X> a) {
  return async::block_on(*sh.state.runtime, std::move(a));
}

// Second Ctrl+C: a thread waiting on a pipe that the signal handler writes to, so that it
// acts even while the exit blocks the main thread.
int g_second_sigint_pipe[2] = {-1, -1};
void second_sigint(int) {
  char c = 1;
  (void)!::write(g_second_sigint_pipe[1], &c, 1);
}
void arm_second_ctrl_c() {
  if (::pipe2(g_second_sigint_pipe, O_CLOEXEC) != 0) return;
  std::thread([] {
    char c;
    while (::read(g_second_sigint_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    plog::write(plog::Level::Error, kLib, "Received a second Ctrl+C, exiting forcefully");
    plog::flush();
    std::_Exit(1);
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = second_sigint;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
}

gboolean on_first_signal(gpointer data) {
  static bool seen = false;
  if (std::exchange(seen, true)) return G_SOURCE_CONTINUE;
  auto* sh = static_cast<Shell*>(data);
  plog::write(plog::Level::Info, kLib, "Received Ctrl+C. Exiting gracefully.");
  arm_second_ctrl_c();
  request_exit(sh->state, 0);
  // The sources stay: once the last one of a signal is removed, GLib puts the default action
  // back, which would replace the handler just armed (a second Ctrl+C would kill the process).
  return G_SOURCE_CONTINUE;
}

// Hiding needs a way back: only a tray icon that a host shows is one.
bool minimize_to_tray_enabled(const Shell& sh) {
  auto& tray = tray_manager();
  auto guard = tray.lock.try_read();
  return guard && tray.icon && tray_usable(sh.state);
}

void on_second_instance(Shell& sh, SecondLaunch launch) {
  plog::write(plog::Level::Info, kLib, "second instance launched, focusing the original instance instead");
  std::string shown = "[";
  for (size_t i = 0; i < launch.args.size(); ++i)
    shown += (i ? ", \"" : "\"") + deep_link_for_log(launch.args[i]) + "\"";
  plog::write(plog::Level::Debug, kLib, "korvel_plugin_single_instance " + shown + "] " + launch.cwd);
  std::vector<std::string> rest(launch.args.begin() + (launch.args.empty() ? 0 : 1), launch.args.end());
  auto parsed = parse_cli(rest);
  if (parsed.cli && parsed.cli->deeplink) {
    auto sent = block(sh, sh.deeplinks.send(DeepLinkRequest{*parsed.cli->deeplink, launch.cwd}));
    if (!sent) plog::write(plog::Level::Error, kLib, "deeplink_tx: send error: sending on a closed channel");
  }
  auto main = sh.state.app->window("main");
  if (!main) {
    plog::write(plog::Level::Error, kLib, "no main window");
    return;
  }
  main->present();
}

async::Awaitable<void> deeplink_listener(Shell* sh) {
  bool page_ready = false;
  for (;;) {
    auto req = co_await sh->deeplinks.receive();
    if (!req) co_return;
    // A launch during the start hands its link over before the page can take it.
    if (!page_ready) {
      auto permit = co_await sh->frontend->frontend_ready.acquire();
      page_ready = true;
    }
    auto r = co_await handle_deep_link(sh->state, req->deep_link, req->working_dir, false);
    if (!r) plog::write(plog::Level::Error, kLib, "error handling deeplink: " + r.error().to_string());
  }
}

async::Awaitable<void> cleanup(Shell* sh) {
  // The stores save a change only after a quiet time, and the process ends without their
  // destructors: a setting or window size changed just before the exit is written now,
  // before the core's stop, which may not end.
  if (sh->state.config)
    if (auto r = sh->state.config->save(); !r) plog::write(plog::Level::Error, kLib, "cleanup: " + r.error().to_string());
  if (sh->window_state)
    if (auto r = sh->window_state->save(); !r) plog::write(plog::Level::Error, kLib, "cleanup: " + r.error().to_string());
  if (sh->avelin) co_await sh->avelin->stop_io();
  auto cleared = co_await clear_tmp_folder(sh->state);
  if (!cleared) plog::write(plog::Level::Error, kLib, "cleanup: failed to clear tmp folder");
}

void serve_assets(Shell& sh, webview::SchemeRequest req, webview::Responder responder) {
  auto* assets = sh.state.assets;
  const CspMap* policy = &sh.policy;
  boost::asio::post(sh.state.runtime->blocking_pool(),
                    [assets, policy, path = req.path, r = std::move(responder)]() mutable {
                      AssetAnswer a = deliver_asset(*assets, path, policy);
                      if (a.status != 200) return r.fail(std::string(a.body.begin(), a.body.end()));
                      r.respond({.status = a.status, .content_type = a.content_type, .headers = a.headers,
                                 .body = webview::Body::bytes(std::move(a.body))});
                    });
}

Result<void> setup_app(Shell& sh, std::chrono::system_clock::time_point start) {
  ShellState& st = sh.state;
  webview::App& app = *st.app;
  // 2. the main window, hidden until the end of set-up
  auto window = app.create_window({.label = "main", .width = 800, .height = 600, .title = "Avelin Korvel",
                                   .icon = std::nullopt, .visible = false});
  if (!window) return std::unexpected(window.error());
  // The page at once: making the view starts the engine's network and web processes, and the
  // web process sets itself up (a quarter of a second) while the core is set up below. The
  // page's asset requests and commands wait on this thread, which runs no loop until the end
  // of the set-up, so none of them can meet a half-made state.
  webview::ViewOptions view;
  view.url = std::string(kAssetOrigin) + "/korvel_main.html";
  view.developer_tools = st.run_config.devtools;
  view.permission = main_view_permission;
  view.file_drop = forward_file_drops(st);
  view.gl_compositing = has_gpu_device();
  view.scripts_top_frame = test_page_scripts();
  CMD_CHECK((*window)->add_view(std::move(view)));
  // a file dragged out of the page starts from the press that began it
  webview::track_button_presses(**window);
  // 3. the log
  CMD_CHECK(setup_logging(st.paths.log_dir, st.run_config.log_debug, st.run_config.log_to_console));
  // the settings file, which the account manager state reads
  std::error_code ec;
  std::filesystem::create_directories(st.paths.config_dir, ec);
  // A save killed half way leaves its temporary file; nothing saves these files yet.
  for (const auto& file : {st.paths.config_file, st.paths.config_dir / webview::WindowState::kFileName})
    if (size_t n = webview::remove_leftover_temporaries(file))
      plog::write(plog::Level::Info, kLib,
                  "removed " + std::to_string(n) + " leftover temporary files of " + file.filename().string());
  auto store = webview::SettingsStore::open(st.paths.config_file);
  if (!store) return std::unexpected(std::move(store.error()).context("failed to load config.json"));
  st.config = *store;
  // 5. application state
  CMD_TRY(auto app_state, block(sh, AppState::create(st, sh.frontend, start)));
  sh.app_state = std::make_unique<AppState>(std::move(app_state));
  st.app_state = sh.app_state.get();
  // 6. channels
  sh.channels = std::make_unique<MainWindowChannels>();
  st.channels = sh.channels.get();
  DesktopServices services = sh.services.get();
  // notifications: the response handler and the reply category, before any is shown
  {
    auto manager = services.notifications();
    auto registered = manager->register_handler(notification_response_handler(st), notification_categories());
    if (!registered) {
      std::fprintf(stderr, "failed to register the notification handler: %s\n", registered.error().debug().c_str());
      std::abort();
    }
    set_notification_manager(std::move(manager));
  }
  install_menu_handler(st);
  // 7. the core
  CMD_TRY(auto avelin, block(sh, AvelinAppState::create(st, services.secret_service)));
  sh.avelin = std::move(avelin);
  st.avelin = sh.avelin.get();
  // 10. translations
  if (auto r = block(sh, load_translations_from_config(st)); !r) return r;
  sh.app_state->log_duration_since_startup("base setup done");
  // 14. saved settings
  if (auto r = block(sh, apply_settings_on_startup(st)); !r) return r;
  watch_for_tray_host(st);
  // 15. close request
  Shell* shp = &sh;
  (*window)->on_event([shp](webview::WindowEvent& ev) {
    if (ev.kind != webview::WindowEvent::CloseRequested) return;
    if (minimize_to_tray_enabled(*shp)) {
      ev.prevent_close();
      if (auto w = shp->state.app->window("main")) w->hide();
    } else {
      // The window stays until the page has stored its drafts.
      ev.prevent_close();
      request_exit(shp->state, 0);
    }
  });
  // 18. the paths the page may open
  CMD_TRY(auto scope, open_path_scope(st));
  // The opener's own scope is the same: the page's copy of a received file for opening lies
  // in the temporary folder, and an opener with no paths refused every one of them.
  sh.plugins->open_paths = scope;
  sh.plugins->opener = std::make_shared<webview::Opener>(
      std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}, std::move(scope),
      std::make_shared<webview::DesktopLauncher>());
  // 19. resume after sleep
  start_resume_from_sleep(st);
  // 20. a developer's edits of the translation files reach the page
  if (st.run_config.translation_watch) sh.translation_watcher = watch_translations(st);
  sh.app_state->log_duration_since_startup("setup done");
  // 24. the theme options of the command line
  if (auto r = apply_theme_cli_options(st); !r) return r;
  follow_theme_darkness(st);
  // the main menu, once the view is there (the editing items act on it)
  MenuGenerator main_menu = [w = std::weak_ptr<webview::Window>(*window)](ShellState& s) -> Result<webview::Menu> {
    auto win = w.lock();
    if (!win) return fail("main window not found");
    return create_main_menu(s, *win);
  };
  if (auto r = menu_manager().register_window(st, *window, std::move(main_menu)); !r) return r;
  if (auto r = webview::WindowState::open(st.paths.config_dir); r) {
    sh.window_state = *r;
    sh.window_state->track(*window);
  }
  // the window: hidden for a minimized start only where a tray can bring it back
  if (!(st.run_config.minimized_window && tray_usable(st))) (*window)->show();
  return ok();
}

}  // namespace

int run(int argc, char** argv) {
  // Two heap arenas before any thread starts: with one per thread, the runtime's workers
  // each kept fragments of every long list they had built, and the process grew by 1.5 MiB
  // with each opening of a chat of 100,000 messages (with two, by under one).
  mallopt(M_ARENA_MAX, 2);
  const auto start = std::chrono::system_clock::now();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parse_cli(args);
  if (!parsed.cli) {
    std::fputs(parsed.message.c_str(), parsed.to_stderr ? stderr : stdout);
    return parsed.exit_code;
  }
  if (parsed.cli->version) {
    std::fputs(version_banner(webview_version()).c_str(), stdout);
    if (std::fflush(stdout) != 0) {
      std::fputs("failed printing to stdout\n", stderr);
      return 101;
    }
    return 0;
  }

  // Before any thread or child: the engine's processes inherit it, so what they write of the
  // profile (app storage: localStorage, IndexedDB) is the owner's alone like the rest of it.
  ::umask(077);
  // Before any thread: the web processes take it from the environment.
  choose_painting();
  Shell sh;
  sh.state.run_config = RunConfig::from_cli(*parsed.cli);
  auto paths = ShellPaths::from_environment();
  if (!paths) setup_failed(paths.error());
  sh.state.paths = std::move(*paths);
  set_shell_state(&sh.state);

  // Single instance, before anything opens the accounts.
  std::unique_ptr<SingleInstance> instance;
  if (!sh.state.paths.runtime_dir.empty()) {
    char cwd[4096];
    SecondLaunch me{{argv[0]}, ::getcwd(cwd, sizeof cwd) ? cwd : ""};
    me.args.insert(me.args.end(), args.begin(), args.end());
    auto outcome = SingleInstance::acquire(sh.state.paths.runtime_dir / build_info::kAppId, me, instance);
    if (!outcome) setup_failed(outcome.error());
    if (*outcome == SingleInstance::Outcome::Forwarded) return 0;
  }
  sh.services = ask_desktop_services();

  async::Runtime runtime;
  runtime.start();
  sh.state.runtime = &runtime;
  sh.state.assets = &embedded_assets();

  // The main window's page frees what it can from a third of this (170 MiB): after a long
  // scroll it held 620 MiB of what it had passed, as the engine's own limit is the machine's
  // memory.
  constexpr uint32_t kMainWindowMemoryLimitMb = 512;
  webview::App app({.application_id = build_info::kAppId, .data_folder = sh.state.paths.data_dir / "webview",
                    .main_memory_limit_mb = kMainWindowMemoryLimitMb});
  app.set_default_window_icon(program_window_icon(*sh.state.assets));
  sh.state.app = &app;
  if (auto r = app.start(); !r) setup_failed(r.error());
  app.set_acl(command_acl());
  app.set_command_handler([&sh](webview::CommandCall& call) { return invoke_handler(sh.state, call); });
  sh.plugins->clipboard = std::make_shared<webview::SystemClipboard>();
  sh.state.clipboard = sh.plugins->clipboard;
  register_plugin_commands(sh.state, sh.plugins);

  auto ctx = app.main_context();
  ctx->register_scheme("korvel", [&sh](webview::SchemeRequest req, webview::Responder r) {
    serve_assets(sh, std::move(req), std::move(r));
  });
  // In this order; blobs, stickers and backgrounds on the main context only.
  for (const char* scheme : {"webxdc-icon", "avblob", "avsticker", "avchatbgimage"}) {
    ctx->register_scheme(scheme, [&sh, h = scheme_handler(scheme)](webview::SchemeRequest req, webview::Responder r) {
      h(sh.state, std::move(req), std::move(r));
    });
  }

  if (auto r = setup_app(sh, start); !r) setup_failed(r.error());

  start_test_control(sh.state);
  if (instance) instance->serve([&sh](SecondLaunch l) { on_second_instance(sh, std::move(l)); });
  auto listener = async::spawn(runtime, deeplink_listener(&sh));
  g_unix_signal_add(SIGINT, on_first_signal, &sh);
  g_unix_signal_add(SIGTERM, on_first_signal, &sh);

  int code = app.run();

  // The loop has ended: no window event is taken any more.
  plog::write(plog::Level::Info, kLib, "Exiting: starting cleanup...");
  auto done = async::spawn(runtime, cleanup(&sh));
  std::promise<void> finished;
  auto fut = finished.get_future();
  std::thread waiter([&] {
    (void)done.wait();
    finished.set_value();
  });
  if (fut.wait_for(kExitWait) == std::future_status::ready) {
    waiter.join();
    plog::write(plog::Level::Info, kLib, "Cleanup done. Quitting now. Bye.");
  } else {
    waiter.detach();
    plog::write(plog::Level::Warn, kLib, "cleanup did not finish within 10 seconds, exiting without it");
    plog::flush();
    std::_Exit(code);
  }
  plog::flush();
  sh.deeplinks.close();
  instance.reset();
  // The core's tasks end with the process; the runtime is not joined.
  std::_Exit(code);
}

}  // namespace avelin::shell
