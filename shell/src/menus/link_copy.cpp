/*
 * Offers to copy a link when the desktop refuses to open it. offer_copy_if_refused returns a
 * callback for the result of a launch; on failure it logs and spawns offer_link_copy, which
 * gathers the translated texts and posts a question to the GTK thread. The state is held by
 * reference up to the user's answer, so it must outlive the dialog.
 */
#include "menus/link_copy.hpp"

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "files/shell_files.hpp"
#include "i18n/translations.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/clipboard.hpp"
#include "webview/plugins/dialogs.hpp"
#include "webview/ui.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {

namespace {

constexpr std::string_view kLinkCopyTarget = "avelin_korvel_lib::menus::mod";

webview::MessageDialogs& link_copy_dialogs() {
  static webview::GtkMessageDialogs d;
  return d;
}

// The key is taken by value so that it lives in the coroutine's frame while the translation is
// awaited.
async::Awaitable<std::string> link_copy_text(ShellState& state, std::string key) {
  if (auto t = translations(state)) co_return co_await t->translate_async(std::move(key));
  co_return key;
}

}  // namespace

async::Awaitable<void> offer_link_copy(ShellState& state, std::string url, std::shared_ptr<webview::Window> parent) {
  // Within a pass the search resumes behind the inserted link; otherwise a link that contains the
  // mark itself would be replaced without end.
  std::string question = co_await link_copy_text(state, "ask_copy_unopenable_link_to_clipboard");
  // The translations write the place of the link as "%1$s"; "%1$d" is its older form.
  for (const std::string mark : {"%1$d", "%1$s"})
    for (size_t at = question.find(mark); at != std::string::npos; at = question.find(mark, at + url.size()))
      question.replace(at, mark.size(), url);
  std::string copy_label = co_await link_copy_text(state, "menu_copy_link_to_clipboard");
  std::string no_label = co_await link_copy_text(state, "no");
  webview::MessageDialogRequest request{.kind = webview::MessageDialogRequest::Question,
                                        .title = "Avelin",
                                        .text = std::move(question),
                                        .ok_label = std::move(copy_label),
                                        .cancel_label = std::move(no_label)};
  // The window may have closed during the awaits above; the question is then asked without a
  // parent.
  if (parent && !parent->alive()) parent = nullptr;
  // The question waits for the user on the GTK thread.
  webview::ui::post([&state, request = std::move(request), parent, url = std::move(url)] {
    link_copy_dialogs().ask(request, parent, [&state, url](bool copy) {
      if (!copy) return;
      // Checked only once the user has confirmed, so without a clipboard the question still
      // appears and the failure is logged.
      if (!state.clipboard) {
        plog::write(plog::Level::Error, kLinkCopyTarget, "failed to copy the link: no clipboard");
        return;
      }
      state.clipboard->write_text(url);
    });
  });
}

webview::Launched offer_copy_if_refused(ShellState& state, std::string url, std::shared_ptr<webview::Window> parent) {
  // The callback owns the link and a share of the parent window, as it may run long after this
  // function has returned.
  return [&state, url = std::move(url), parent = std::move(parent)](Result<void> r) {
    if (r) return;
    plog::write(plog::Level::Warn, kLinkCopyTarget, "could not open " + url + ": " + r.error().to_string());
    // Without a runtime the refusal is only logged, since nothing could run the question's
    // coroutine.
    if (state.runtime) async::spawn(*state.runtime, offer_link_copy(state, url, parent));
  };
}

}  // namespace avelin::shell
