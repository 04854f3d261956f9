// The webxdc-icon scheme of the main window: "/ACCOUNT/MESSAGE" answers the app's icon.
#include "accounts/accounts.hpp"
#include "api/helpers.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "schemes/registry.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"
#include "webxdc/icon_path.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin::shell {

namespace {

constexpr const char* kIconSchemeTarget = "avelin_korvel_lib::webxdc::icon_scheme";

// Used for the error answers. The sandbox policy and nosniff keep the view from treating the body
// as anything but inert plain text.
webview::SchemeResponse text(int status, std::string_view body) {
  return {.status = status,
          .content_type = "text/plain",
          .headers = {{"Content-Security-Policy", "sandbox; default-src 'none'"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Type", "text/plain"}},
          .body = webview::Body::text(body)};
}

// Request and responder are taken by value because the coroutine runs on after the scheme handler
// has returned; `state` is a bare pointer and has to outlive it. Each path below gives the
// responder one answer, through respond() or fail().
async::Awaitable<void> serve_webxdc_icon_request(ShellState* state, webview::SchemeRequest request,
                                                 webview::Responder responder) {
  auto pieces = split_webxdc_icon_path(request.path);
  if (!pieces) co_return responder.respond(text(400, "failed to parse requested url"));
  if (!state->avelin) co_return responder.fail("the accounts are not loaded yet");
  auto api = state->avelin->api();
  // Held until the coroutine ends, so the context stays under the read lock during the whole load.
  auto guard = co_await api->accounts_lock().read();
  // Gathers the steps into one Result, so that they share a single error branch. For "/3/120" it
  // looks up account 3, then loads message 120. An id that parse_icon_id refuses therefore answers
  // 500; 400 is kept for a path that does not split.
  auto load = [&]() -> async::Awaitable<Result<std::vector<uint8_t>>> {
    AV_CO_TRY(uint32_t account, parse_icon_id(pieces->first));
    ContextRef ctx = api->accounts().get_account(account);
    if (!ctx) co_return fail("account not found");
    AV_CO_TRY(uint32_t msg_id, parse_icon_id(pieces->second));
    AV_CO_TRY(auto msg, Message::load_from_db(*ctx, MsgId{msg_id}));
    AV_CO_TRY(auto info, co_await get_webxdc_info(*ctx, msg));
    co_return get_webxdc_blob(*ctx, msg, info.icon);
  };
  auto icon = co_await load();
  if (!icon) {
    // The cause goes to the log only, while the page gets a fixed text.
    plog::write(plog::Level::Error, kIconSchemeTarget, "webxdc-icon loading error: " + icon.error().to_string());
    co_return responder.respond(text(500, "failed to load, look inside logfile for more info"));
  }
  // No type: the view tells the image format from the bytes.
  responder.respond({.status = 200,
                     .content_type = "",
                     .headers = {{"Content-Security-Policy", "sandbox; default-src 'none'"},
                                 {"X-Content-Type-Options", "nosniff"}},
                     .body = webview::Body::bytes(std::move(*icon))});
}

const SchemeRegistration icon_scheme{"webxdc-icon", [](ShellState& s, webview::SchemeRequest req, webview::Responder r) {
  // Checked before anything is spawned, so a request from another window reaches neither the
  // accounts nor the lock.
  if (req.view_label != "main") {
    std::string t = "prevented other window from accessing webxdc-icon:// scheme (webview label: " + req.view_label + ")";
    plog::write(plog::Level::Error, kIconSchemeTarget, t);
    r.fail(t);
    return;
  }
  async::spawn(*s.runtime, serve_webxdc_icon_request(&s, std::move(req), std::move(r)));
}};

}  // namespace
}  // namespace avelin::shell
