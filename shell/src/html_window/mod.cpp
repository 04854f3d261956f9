// HTML e-mail windows: a header view of ours on the auxiliary context above a mail view on
// an ephemeral context of its own, which runs no script, has no command channel and loads
// nothing but the mail (and, once allowed, remote content).
#include <boost/json.hpp>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "commands/registry.hpp"
#include "pages/asset_protocol.hpp"
#include "deeplink.hpp"
#include "files/settings.hpp"
#include "html_window/email_scheme.hpp"
#include "html_window/labels.hpp"
#include "html_window/links.hpp"
#include "menus/menus.hpp"
#include "menus/mod.hpp"
#include "state/menu_manager.hpp"
#include "state/avelin.hpp"
#include "state/html_email_instances.hpp"
#include "state/shell_state.hpp"
#include "webview/plugins/dialogs.hpp"
#include "webview/plugins/opener.hpp"
#include "webview/plugins/window_state.hpp"
#include "webview/popup_menu.hpp"

namespace avelin::shell {

namespace json = boost::json;

namespace {

constexpr const char* kModTarget = "avelin_korvel_lib::html_window";
const std::vector<std::string> kBlocked = {std::string(kEmailScheme), "data"};
const std::vector<std::string> kAllowed = {std::string(kEmailScheme), "data", "blob", "http", "https"};

// The "%1$s", "%2$s", ... placeholders of a translated text.
std::string fill(std::string text, std::initializer_list<std::string_view> values) {
  size_t n = 1;
  for (std::string_view v : values) {
    const std::string mark = "%" + std::to_string(n++) + "$s";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + v.size()))
      text.replace(at, mark.size(), v);
  }
  return text;
}

constexpr const char* kDialogTitle = "Avelin";

webview::Opener& link_opener() {
  static webview::Opener o({"http://*", "https://*"}, {}, std::make_shared<webview::DesktopLauncher>());
  return o;
}

webview::MessageDialogs& dialogs() {
  static webview::GtkMessageDialogs d;
  return d;
}

// A link that did not open, told in a dialog of its own.
void tell_link_failure(const std::string& url, const std::string& why) {
  plog::write(plog::Level::Error, kModTarget, "Failed to open Link: " + why);
  dialogs().ask({.kind = webview::MessageDialogRequest::Error,
                 .title = kDialogTitle,
                 .text = "Failed to open Link: " + url + "\n" + why,
                 .ok_label = "OK",
                 .cancel_label = std::nullopt},
                nullptr, [](bool) {});
}

webview::Launched told_if_refused(std::string url) {
  return [url = std::move(url)](Result<void> r) {
    if (!r) tell_link_failure(url, r.error().to_string());
  };
}

// The system's handler for the link; a failure, ours or the desktop's, is told.
void open_link(const std::string& url) {
  auto r = link_opener().open_url(url, told_if_refused(url));
  if (!r) tell_link_failure(url, r.error().to_string());
}

// GTK thread: what a navigation of the mail view leads to; the view itself never leaves.
bool on_mail_navigation(ShellState* state, const std::string& label, const std::string& mail_url,
                        const webview::NavigationRequest& req) {
  auto d = decide_mail_navigation(mail_url, req);
  auto window = state->app->window(label);
  switch (d.kind) {
    case MailLinkDecision::Allow:
      return true;
    case MailLinkDecision::Ignore:
      plog::write(plog::Level::Debug, kModTarget, "mail view stays on the mail: " + d.url);
      break;
    case MailLinkDecision::Open:
      open_link(d.url);
      break;
    case MailLinkDecision::WarnLookAlike: {
      plog::write(plog::Level::Debug, kModTarget, d.host + " -- " + d.shown + ":" + d.target);
      webview::MessageDialogRequest q{
          .kind = webview::MessageDialogRequest::Warning,
          .title = menu_text(*state, "puny_code_warning_header"),
          .text = fill(menu_text(*state, "puny_code_warning_question"), {d.target}) + "\n\n" +
                  fill(menu_text(*state, "puny_code_warning_description"), {d.shown, d.target}),
          .ok_label = menu_text(*state, "open"),
          .cancel_label = menu_text(*state, "cancel")};
      dialogs().ask(q, window, [url = d.url](bool ok) {
        if (ok) open_link(url);
      });
      break;
    }
    case MailLinkDecision::Mailto: {
      auto job = [state, url = d.url]() -> async::Awaitable<void> {
        auto r = co_await handle_deep_link(*state, url, std::nullopt, false);
        if (!r) plog::write(plog::Level::Error, kModTarget, "failed to open mailto link: " + r.error().to_string());
      };
      // The task keeps the lambda: the coroutine reads `state` and `url` from it.
      async::spawn(*state->runtime, std::move(job));
      break;
    }
    case MailLinkDecision::Ask: {
      // Another program takes the link: only once the user said so.
      webview::MessageDialogRequest q{.kind = webview::MessageDialogRequest::Question,
                                      .title = kDialogTitle,
                                      .text = fill(menu_text(*state, "ask_open_link_in_other_program"), {d.url}),
                                      .ok_label = menu_text(*state, "open"),
                                      .cancel_label = menu_text(*state, "cancel")};
      dialogs().ask(q, window, [url = d.url](bool ok) {
        if (ok) webview::DesktopLauncher().open_uri(url, told_if_refused(url));
      });
      break;
    }
  }
  return false;
}

void serve_header_assets(ShellState* s, webview::SchemeRequest req, webview::Responder r) {
  static const CspMap policy = configured_policy();
  AssetAnswer a = deliver_asset(*s->assets, req.path, &policy);
  if (a.status != 200) return r.fail(std::string(a.body.begin(), a.body.end()));
  r.respond({.status = a.status, .content_type = a.content_type, .headers = a.headers,
             .body = webview::Body::bytes(std::move(a.body))});
}

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

constexpr const char* kNotFound = "window label not found in HtmlEmailInstancesState";
constexpr const char* kBlockedByProxy = "you can not load remote content when you have proxy enabled";

double zoom_factor(const ShellState& state) {
  return state.config ? get_store_number(*state.config, "htmlEmailZoomFactor", 1.0) : 1.0;
}

// GTK thread: the window with its two views, as one column: the header 100 px high above,
// the mail below taking the rest.
Result<void> build_html_window(ShellState* sp, const std::string& label, const std::string& title, bool allowed,
                               bool protect) {
  webview::App& app = *sp->app;
  auto aux = app.auxiliary_context();
  if (!aux->is_own_scheme("korvel"))
    aux->register_scheme("korvel", [sp](webview::SchemeRequest req, webview::Responder r) {
      serve_header_assets(sp, std::move(req), std::move(r));
    });
  // A context of its own per mail: nothing kept, and the email scheme nowhere else.
  webview::ContextOptions co;
  co.kind = webview::ContextKind::Ephemeral;
  AV_TRY(auto mail_ctx, app.context(co));
  mail_ctx->register_scheme(std::string(kEmailScheme), [](webview::SchemeRequest req, webview::Responder r) {
    email_protocol(std::move(req), std::move(r));
  });
  AV_TRY(auto window, app.create_window({.label = label, .width = 800, .height = 600, .title = title,
                                         .icon = std::nullopt, .visible = false}));
  const double zoom = zoom_factor(*sp);
  webview::ViewOptions header;
  header.label = label + "-header";
  header.context = aux;
  header.url = std::string(kAssetOrigin) + "/korvel_html_email_view/html_email_view.html";
  header.height = 100;
  header.zoom = zoom;
  AV_TRY(auto hv, window->add_view(std::move(header)));
  webview::ViewOptions mail;
  mail.label = label + "-mail";
  mail.context = mail_ctx;
  const std::string mail_url = std::string(kEmailScheme) + "://localhost/index.html";
  mail.url = mail_url;
  mail.commands = false;
  mail.javascript = false;
  mail.javascript_markup = false;
  // A click reaches nothing before the user's decision, and the mail's own preconnect and
  // prefetch links reach nothing at all.
  mail.speculative_loads = false;
  mail.zoom = zoom;
  mail.allowed_schemes = allowed ? kAllowed : kBlocked;
  mail.navigation = [sp, label, mail_url](const webview::NavigationRequest& r) {
    return on_mail_navigation(sp, label, mail_url, r);
  };
  AV_TRY(auto mv, window->add_view(std::move(mail)));
  // Every mail window shares one saved size and position.
  if (auto ws = webview::WindowState::open(sp->paths.config_dir)) (*ws)->track(window, "html-window:");
  window->on_event([label](webview::WindowEvent& e) {
    if (e.kind == webview::WindowEvent::Destroyed) html_email_instances().remove(label);
  });
  if (protect && webview::Window::content_protection_supported())
    if (auto r = window->set_content_protected(true); !r)
      plog::write(plog::Level::Warn, kModTarget, "content protection: " + r.error().to_string());
  if (auto main = app.window("main"); !main)
    plog::write(plog::Level::Error, kModTarget, "failed to apply float on top: main window not found");
  else if (main->keep_above())
    window->set_keep_above(true);
  window->show();
  MenuGenerator menu = [w = std::weak_ptr<webview::Window>(window)](ShellState& st) -> Result<webview::Menu> {
    auto win = w.lock();
    if (!win) return fail("the window is gone");
    return create_html_window_menu(st, *win);
  };
  if (auto r = menu_manager().register_window(*sp, window, std::move(menu)); !r)
    return fail("MenuCreation " + r.error().to_string());
  return ok();
}

async::Awaitable<CommandResult> open_html_window(CommandEnv env) {
  CMD_CO_TRY(auto account, env.args.u32("accountId"));
  CMD_CO_TRY(auto msg, env.args.u32("messageId"));
  CMD_CO_TRY(auto contact_request, env.args.boolean("isContactRequest"));
  CMD_CO_TRY(auto subject, env.args.text("subject"));
  CMD_CO_TRY(auto sender, env.args.text("sender"));
  CMD_CO_TRY(auto receive_time, env.args.text("receiveTime"));
  CMD_CO_TRY(auto content, env.args.text("content"));
  ShellState& state = env.state;
  const std::string label = html_window_label(account, msg);
  plog::write(plog::Level::Trace, kModTarget, "open_html_window: " + label);
  if (auto w = state.app->window(label)) {
    w->show();
    w->present();
    co_return json::value(nullptr);
  }
  bool proxy = false;
  {
    auto api = state.avelin->api();
    auto read = api::shell_facade::proxy_enabled(*api, account);
    auto p = co_await std::move(read);
    if (!p) co_return refuse("account not found");
    if (!*p) co_return refuse(std::string(p->error().outermost()));
    proxy = **p;
  }
  if (!state.config) co_return refuse("config store not found");
  const bool always = get_store_bool(*state.config, "HTMLEmailAlwaysLoadRemoteContent", false);
  const bool protect = get_store_bool(*state.config, "contentProtectionEnabled", false);
  HtmlEmailInstance inst{subject, sender, receive_time, content, contact_request,
                         always && !proxy && !contact_request, proxy};
  const bool allowed = inst.network_allow_state;
  html_email_instances().insert(label, std::move(inst));
  const std::string title = html_window_title(subject, sender);
  ShellState* sp = &state;
  // (named: a lambda made inside the co_await expression is destroyed twice by this compiler)
  auto build = [sp, label, title, allowed, protect] { return build_html_window(sp, label, title, allowed, protect); };
  auto built = co_await webview::ui::call(std::move(build));
  if (!built) co_return refuse(built.error().to_string());
  co_return json::value(nullptr);
}

const TaskCommand open_cmd{"open_html_window", open_html_window};

const AtOnceCommand info_cmd{"get_html_window_info", [](CommandEnv& env) -> CommandResult {
  auto inst = html_email_instances().get(env.window_label);
  if (!inst) return refuse(kNotFound);
  return json::object{{"subject", inst->subject},
                      {"sender", inst->sender},
                      {"receiveTime", inst->receive_time},
                      {"toggleNetwork", inst->network_allow_state},
                      {"networkButtonLabelText",
                       menu_text(env.state, inst->blocked_by_proxy ? "load_remote_content_blocked_by_proxy"
                                                                   : "load_remote_content")},
                      {"blockedByProxy", inst->blocked_by_proxy}};
}};

// Any thread, never waits: map work under the registry's lock, then the mail view's filter
// is swapped and the view reloads on the GTK thread.
CommandResult set_network_allow_state(ShellState& state, const std::string& window_label, bool allow) {
  auto inst = html_email_instances().get(window_label);
  if (!inst) return refuse(kNotFound);
  if (inst->blocked_by_proxy) return refuse(kBlockedByProxy);
  html_email_instances().set_network_allow_state(window_label, allow);
  auto window = state.app->window(window_label);
  if (!window) return refuse("window not found");
  for (auto& v : window->views())
    if (v->label().ends_with("-mail")) v->set_allowed_schemes(allow ? kAllowed : kBlocked);
  return json::value(nullptr);
}

const TaskCommand remote_cmd{
    "html_email_set_load_remote_content", [](CommandEnv env) -> async::Awaitable<CommandResult> {
      CMD_CO_TRY(auto load, env.args.boolean("loadRemoteContent"));
      if (!env.state.config) co_return refuse("config store not found");
      const bool ask = get_store_bool(*env.state.config, "HTMLEmailAskForRemoteLoadingConfirmation", true);
      if (ask && load) {
        auto [tx, rx] = async::Oneshot<bool>::make();
        auto sender = std::make_shared<async::Oneshot<bool>::Sender>(std::move(tx));
        webview::MessageDialogRequest q{.kind = webview::MessageDialogRequest::Question,
                                        .title = kDialogTitle,
                                        .text = menu_text(env.state, "load_remote_content_ask"),
                                        .ok_label = "OK",
                                        .cancel_label = "Cancel"};
        // The answer comes back over the channel; nothing here waits for the GTK thread.
        dialogs().ask(q, env.state.app->window(env.window_label), [sender](bool ok) { sender->send(ok); });
        auto answer = co_await rx.receive();
        if (!answer) co_return refuse("channel closed");
        if (!*answer) co_return refuse("user canceled");
      }
      co_return set_network_allow_state(env.state, env.window_label, load);
    }};

constexpr const char* kAlwaysLoad = "always_load_remote_images";
constexpr const char* kAskFirst = "show_warning";

// GTK thread, after a pick in the remote-content menu: the preference flips from what the menu
// showed; "always load" also switches this window at once (no question) and reloads its header
// so that it shows the new state. Failures are logged: there is no caller left to answer.
void on_remote_content_choice(ShellState* sp, const std::weak_ptr<webview::View>& header, const std::string& window_label,
                              bool always, bool ask, const std::string& id) {
  if (!sp->config) {
    plog::write(plog::Level::Error, kModTarget, "remote content menu: config store not found");
    return;
  }
  if (id == kAskFirst) {
    sp->config->set("HTMLEmailAskForRemoteLoadingConfirmation", !ask);
    return;
  }
  if (id != kAlwaysLoad) return;
  sp->config->set("HTMLEmailAlwaysLoadRemoteContent", !always);
  if (auto r = set_network_allow_state(*sp, window_label, !always); !r)
    plog::write(plog::Level::Error, kModTarget, "remote content menu: " + r.error());
  if (auto v = header.lock())
    if (auto r = v->run_script("location.reload()"); !r)
      plog::write(plog::Level::Error, kModTarget, "remote content menu: " + r.error().to_string());
}

// Runs where the call arrives, the GTK thread; the pick comes later through the menu's handler.
const AtOnceCommand menu_cmd{"html_email_open_menu", [](CommandEnv& env) -> CommandResult {
  if (!env.state.config) return refuse("config store not found");
  const bool always = get_store_bool(*env.state.config, "HTMLEmailAlwaysLoadRemoteContent", false);
  const bool ask = get_store_bool(*env.state.config, "HTMLEmailAskForRemoteLoadingConfirmation", true);
  auto inst = html_email_instances().get(env.window_label);
  if (!inst) return refuse(kNotFound);
  auto view = env.view.lock();
  if (!view) return refuse("the calling view is gone");
  webview::Menu menu;
  // A contact request's sender is not trusted yet: no standing allowance from its window.
  if (!inst->is_contact_request)
    menu.items.push_back(webview::MenuItem::check(kAlwaysLoad, menu_text(env.state, kAlwaysLoad), always));
  menu.items.push_back(webview::MenuItem::check(kAskFirst, menu_text(env.state, kAskFirst), ask));
  auto on_choice = [sp = &env.state, header = env.view, label = env.window_label, always, ask](const std::string& id) {
    on_remote_content_choice(sp, header, label, always, ask, id);
  };
  if (auto r = webview::popup_menu(*view, menu, std::move(on_choice)); !r) return refuse(r.error().to_string());
  return json::value(nullptr);
}};

}  // namespace

Result<void> apply_html_window_zoom(ShellState& state) {
  const double factor = zoom_factor(state);
  for (const auto& label : state.app->window_labels()) {
    if (!label.starts_with("html-window:")) continue;
    if (auto w = state.app->window(label))
      for (auto& v : w->views()) v->set_zoom(factor);
  }
  return ok();
}

}  // namespace avelin::shell
