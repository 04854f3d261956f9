#include "deeplink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/percent.hpp"
#include "state/main_window_channels.hpp"
#include "state/notification.hpp"
#include "user-notify/activation_url.hpp"
#include "state/shell_state.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace {
constexpr std::string_view kDeeplinkTarget = "avelin_korvel_lib::deeplink";
}

async::Awaitable<Result<void>> handle_deep_link(ShellState& state, std::string link,
                                                std::optional<std::filesystem::path> working_dir,
                                                bool handle_avnotification_scheme) {
  plog::write(plog::Level::Info, kDeeplinkTarget, "handle_deep_link: " + deep_link_for_log(link));
  if (state.app) {
    webview::App* app = state.app;
    bool found = co_await webview::ui::call([app] {
      auto w = app->window("main");
      if (!w) return false;
      w->present();
      return true;
    });
    if (!found) plog::write(plog::Level::Error, kDeeplinkTarget, "main window not found");
  }
  DeepLinkKind k = classify_deep_link(link);
  switch (k.kind) {
    case DeepLinkKind::Page:
      if (!state.channels) co_return fail("main window channels are not set up");
      co_return co_await state.channels->emit_event(MainWindowEvents::deep_link_opened(link));
    case DeepLinkKind::Notification:
      if (!handle_avnotification_scheme) {
        plog::write(plog::Level::Info, kDeeplinkTarget,
                    "`avnotification:` deep link handler invoked while `handle_avnotification_scheme == false`, ignoring");
        co_return ok();
      }
      {
        auto response = user_notify::parse_notification_deeplink(link);
        if (!response) co_return fail(response.error().text());
        // A link from outside may only open what it names, never act (send a reply).
        co_await on_notification_response(state, std::move(*response), true);
        co_return ok();
      }
    case DeepLinkKind::Webxdc:
    case DeepLinkKind::Unsupported: break;
  }
  if (k.unknown_scheme)
    plog::write(plog::Level::Error, kDeeplinkTarget,
                "handle_deep_link: scheme " + std::string(deep_link_scheme(link)) + ": is unknown");
  if (k.kind == DeepLinkKind::Unsupported) co_return fail(k.error);
  AV_CO_TRY(auto path, resolve_webxdc_path(k.path, working_dir));
  std::error_code ec;
  const std::string missing = "path \"" + deep_link_for_log(link) + "\" does not exist";
  // No file has a name with a NUL: the system would look up the name before it instead, so
  // "x%00.xdc" would open the file "x". A FIFO or device is no app file either: opening one
  // waits for a writer, and no later link would be taken.
  if (path.native().find('\0') != std::string::npos || !std::filesystem::is_regular_file(path, ec))
    co_return fail(missing);
  plog::write(plog::Level::Debug, kDeeplinkTarget, "open webxdc file");
  // A named job, not a lambda temporary inside the co_await (GCC 12 frees its captures twice).
  auto read = [p = path.string(), missing]() -> Result<std::string> {
    // Without blocking, and checked again once open: the name may be another file by now.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail("cannot read " + p);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return fail(missing);
    }
    std::string bytes;
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd);
        if (n < 0) return fail("cannot read " + p);
        return bytes;
      }
      bytes.append(buf, size_t(n));
    }
  };
  AV_CO_TRY(auto bytes, co_await async::spawn_blocking(std::move(read)));
  std::string name = path.filename().string();
  if (name.empty()) name = "webxdc.xdc";
  SendToChatOptions opts{SendToChatFile{name, base64::encode(bytes)}, std::nullopt};
  if (!state.channels || !state.app) co_return fail("main window channels are not set up");
  co_return co_await state.channels->send_to_chat(*state.app, std::move(opts), std::nullopt);
}

async::Awaitable<void> run_pending_deep_link(ShellState& state, std::string link) {
  auto r = co_await handle_deep_link(state, std::move(link), std::nullopt, true);
  if (!r) plog::write(plog::Level::Error, "avelin_korvel_lib", "error handling deeplink: " + r.error().to_string());
}

}  // namespace avelin::shell
