// Help -> "Source code" of a webxdc app window: a web link from the app's manifest opens in
// the desktop's handler; anything else is only offered for copying, never opened.
#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "menus/link_copy.hpp"
#include "menus/mod.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"
#include "state/webxdc_instances.hpp"
#include "webview/plugins/opener.hpp"

namespace avelin::shell {

namespace {

constexpr std::string_view kSourceCodeTarget = "avelin_korvel_lib::menus::mod";

webview::Opener& source_code_opener() {
  static webview::Opener o({"http://*", "https://*"}, {}, std::make_shared<webview::DesktopLauncher>());
  return o;
}

}  // namespace

async::Awaitable<void> open_webxdc_source_code(ShellState& state, std::shared_ptr<webview::Window> window) {
  auto instance = window ? webxdc_instances().get(window->label()) : std::nullopt;
  if (!instance) {
    plog::write(plog::Level::Error, kSourceCodeTarget, "instance not found");
    co_return;
  }
  auto api = state.avelin->api();
  auto read = api::shell_facade::webxdc_app_info(*api, instance->account_id, instance->message);
  auto info = co_await std::move(read);
  if (!info) {
    plog::write(plog::Level::Error, kSourceCodeTarget, "account not found");
    co_return;
  }
  if (!*info) co_return;
  const std::string url = (*info)->source_code_url;

  // Byte-exact: "HTTPS://" and every other scheme are offered for copying instead.
  std::shared_ptr<webview::Window> parent = window->alive() ? window : nullptr;
  if (url.starts_with("https://") || url.starts_with("http://")) {
    if (auto r = source_code_opener().open_url(url, offer_copy_if_refused(state, url, parent)); !r)
      plog::write(plog::Level::Error, kSourceCodeTarget, "failed to open source_code_url " + r.error().to_string());
    co_return;
  }
  co_await offer_link_copy(state, url, parent);
}

}  // namespace avelin::shell
