// Help -> "Source code" of a webxdc app window: a web link from the app's manifest opens in
// the desktop's handler; anything else is only offered for copying, never opened.
#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "files/shell_files.hpp"
#include "i18n/translations.hpp"
#include "menus/mod.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"
#include "state/webxdc_instances.hpp"
#include "webview/plugins/clipboard.hpp"
#include "webview/plugins/dialogs.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/ui.hpp"

namespace avelin::shell {

namespace {

constexpr std::string_view kSourceCodeTarget = "avelin_korvel_lib::menus::mod";

webview::MessageDialogs& source_code_dialogs() {
  static webview::GtkMessageDialogs d;
  return d;
}

webview::Opener& source_code_opener() {
  static webview::Opener o({"http://*", "https://*"}, {}, std::make_shared<webview::DesktopLauncher>());
  return o;
}

async::Awaitable<std::string> source_code_text(ShellState& state, std::string key) {
  if (auto t = translations(state)) co_return co_await t->translate_async(std::move(key));
  co_return key;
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
  if (url.starts_with("https://") || url.starts_with("http://")) {
    if (auto r = source_code_opener().open_url(url); !r)
      plog::write(plog::Level::Error, kSourceCodeTarget, "failed to open source_code_url " + r.error().to_string());
    co_return;
  }

  std::string question = co_await source_code_text(state, "ask_copy_unopenable_link_to_clipboard");
  // The translations write the place of the link as "%1$s"; "%1$d" is its older form.
  for (const std::string mark : {"%1$d", "%1$s"})
    for (size_t at = question.find(mark); at != std::string::npos; at = question.find(mark, at + url.size()))
      question.replace(at, mark.size(), url);
  std::string copy_label = co_await source_code_text(state, "menu_copy_link_to_clipboard");
  std::string no_label = co_await source_code_text(state, "no");
  webview::MessageDialogRequest request{.kind = webview::MessageDialogRequest::Question,
                                        .title = "Avelin",
                                        .text = std::move(question),
                                        .ok_label = std::move(copy_label),
                                        .cancel_label = std::move(no_label)};
  // The question waits for the user on the GTK thread.
  std::shared_ptr<webview::Window> parent = window->alive() ? window : nullptr;
  webview::ui::post([&state, request = std::move(request), parent, url] {
    source_code_dialogs().ask(request, parent, [&state, url](bool copy) {
      if (!copy) return;
      if (!state.clipboard) {
        plog::write(plog::Level::Error, kSourceCodeTarget, "failed to copy source_code_url no clipboard");
        return;
      }
      state.clipboard->write_text(url);
    });
  });
}

}  // namespace avelin::shell
