// The webxdc-icon scheme of the main window: "/ACCOUNT/MESSAGE" answers the app's icon.
#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "schemes/registry.hpp"
#include "state/avelin.hpp"
#include "state/shell_state.hpp"
#include "webxdc_window/icon_path.hpp"

namespace avelin::shell {

namespace {

constexpr const char* kIconSchemeTarget = "avelin_korvel_lib::webxdc::icon_scheme";

webview::SchemeResponse text(int status, std::string_view body) {
  return {.status = status,
          .content_type = "text/plain",
          .headers = {{"Content-Security-Policy", "sandbox; default-src 'none'"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Content-Type", "text/plain"}},
          .body = webview::Body::text(body)};
}

// The task may run on after the handler has returned, so the request and responder are taken by
// value, while state is a bare pointer that has to outlive the task. The pieces are string views
// of request.path, so the request must stay in place until both ids are parsed.
async::Awaitable<void> serve_webxdc_icon_request(ShellState* state, webview::SchemeRequest request,
                                                 webview::Responder responder) {
  auto pieces = split_webxdc_icon_path(request.path);
  if (!pieces) co_return responder.respond(text(400, "failed to parse requested url"));
  if (!state->avelin) co_return responder.fail("the accounts are not loaded yet");
  auto api = state->avelin->api();
  // Both ids and the icon read share one Result, so a path like "/x/12" splits well, fails in
  // parse_icon_id and ends as a logged 500, not a 400. The captures by reference hold because load
  // is awaited at once in this frame.
  auto load = [&]() -> async::Awaitable<Result<std::vector<uint8_t>>> {
    AV_CO_TRY(uint32_t account, parse_icon_id(pieces->first));
    AV_CO_TRY(uint32_t msg_id, parse_icon_id(pieces->second));
    auto icon = api::shell_facade::webxdc_icon(*api, account, msg_id);
    co_return co_await std::move(icon);
  };
  auto icon = co_await load();
  if (!icon) {
    // The detail goes to the log only; the page gets a general text.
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
  // The label is checked before a task is spawned, so a refused view costs no account access.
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
