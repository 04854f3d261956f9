/*
 * Links desktop notifications to the chats they stand for. A payload, stored as JSON in a
 * notification's user info, names an account, chat or message; when the user responds, the handler
 * starts a task that reads the payload back and then opens the target in the main window or sends
 * the typed reply. The same payloads are used to pick out the notifications that belong to a chat.
 * Errors from a response end in the log, since nobody waits for the task.
 */
#include "state/notification.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/json.hpp>
#include <mutex>

#include "api/helpers.hpp"
#include "api/shell_facade.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/log.hpp"
#include "state/avelin.hpp"
#include "state/main_window_channels.hpp"
#include "state/shell_state.hpp"
#include "webview/menu.hpp"
#include "webview/webview.hpp"

namespace avelin::shell {
namespace json = boost::json;
namespace {
constexpr std::string_view kNotificationTarget = "avelin_korvel_lib::state::notification";
constexpr std::string_view kCommandsTarget = "avelin_korvel_lib::notifications";

// Guards only the pointer below. Callers get their own shared copy, so replacing the manager does
// not pull it away from a caller that is still using it.
std::mutex g_manager_mu;
std::shared_ptr<user_notify::NotificationManager> g_manager;

Result<uint32_t> u32_field(const json::object& o, std::string_view key) {
  auto* v = o.if_contains(key);
  if (!v) return fail("missing field `" + std::string(key) + "`");
  // Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that, so
  // parsed ids arrive through the second test; this one serves values built as unsigned.
  // 4294967295 is accepted, while 4294967296 and -1 are refused.
  if (v->is_uint64() && v->get_uint64() <= UINT32_MAX) return static_cast<uint32_t>(v->get_uint64());
  if (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= UINT32_MAX) return static_cast<uint32_t>(v->get_int64());
  return fail("invalid value for `" + std::string(key) + "`: expected u32");
}
}  // namespace

// The variant name is the single outer key and only the ids that belong to it are written:
// OpenChat with account 1 and chat 12 gives `{"OpenChat":{"account_id":1,"chat_id":12}}`.
// from_json reads this form back.
std::string NotificationPayload::to_json() const {
  // Written by hand: the field order is part of the form.
  std::string a = std::to_string(account_id), c = std::to_string(chat_id), m = std::to_string(message_id);
  switch (kind) {
    case OpenAccount: return "{\"OpenAccount\":{\"account_id\":" + a + "}}";
    case OpenChat: return "{\"OpenChat\":{\"account_id\":" + a + ",\"chat_id\":" + c + "}}";
    case OpenChatMessage:
      return "{\"OpenChatMessage\":{\"account_id\":" + a + ",\"chat_id\":" + c + ",\"message_id\":" + m + "}}";
  }
  return "{}";
}

Result<NotificationPayload> NotificationPayload::from_json(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return fail(ec.message());
  // Exactly one key is required, which also makes it valid to dereference `begin()` on the next
  // line.
  if (!v.is_object() || v.get_object().size() != 1) return fail("expected an object with one variant");
  const auto& [name, body] = *v.get_object().begin();
  if (!body.is_object()) return fail("invalid type: expected struct variant");
  const auto& o = body.get_object();
  NotificationPayload p;
  // Read before the variant name is looked at, because all three variants carry it. An unknown
  // variant without an account_id is therefore reported as a missing field. Ids the variant does
  // not use keep their defaults, and extra fields are ignored.
  AV_TRY(p.account_id, u32_field(o, "account_id"));
  if (name == "OpenAccount") {
    p.kind = OpenAccount;
  } else if (name == "OpenChat") {
    p.kind = OpenChat;
    AV_TRY(p.chat_id, u32_field(o, "chat_id"));
  } else if (name == "OpenChatMessage") {
    p.kind = OpenChatMessage;
    AV_TRY(p.chat_id, u32_field(o, "chat_id"));
    AV_TRY(p.message_id, u32_field(o, "message_id"));
  } else {
    return fail("unknown variant `" + std::string(name) +
                "`, expected one of `OpenAccount`, `OpenChat`, `OpenChatMessage`");
  }
  return p;
}

// Zero means "none", and the most specific id that is set decides: (1, 12, 57) is a message, (1,
// 12, 0) a chat and (1, 0, 0) the account.
NotificationPayload NotificationPayload::of(uint32_t account_id, uint32_t chat_id, uint32_t message_id) {
  if (message_id != 0) return {OpenChatMessage, account_id, chat_id, message_id};
  if (chat_id != 0) return {OpenChat, account_id, chat_id, 0};
  return {OpenAccount, account_id, 0, 0};
}

// The category offers one text action. Its identifier is the one `react` compares with, so the two
// must stay the same.
std::vector<user_notify::NotificationCategory> notification_categories() {
  user_notify::NotificationCategoryAction reply{user_notify::NotificationCategoryAction::TextInputAction, kReplyAction,
                                                "Reply", "Send", "Type your reply here"};
  return {user_notify::NotificationCategory{kReplyCategory, {reply}}};
}

// A missing key and unreadable JSON give different error texts, so the log tells which of the two
// happened.
Result<NotificationPayload> read_payload(const user_notify::UserInfo& info) {
  auto it = info.find(kPayloadKey);
  if (it == info.end()) return fail(std::string("ValueMissing(\"") + kPayloadKey + "\")");
  auto p = NotificationPayload::from_json(it->second);
  if (!p) return fail("Json(" + p.error().to_string() + ")");
  return p;
}

namespace {

async::Awaitable<Result<void>> send_reply(ShellState& state, const NotificationPayload& p, std::string text) {
  if (!state.avelin || !state.avelin->api()) co_return fail("account not found");
  // A shared copy, so the API object lives until the reply is done even if the app state lets go
  // of it.
  auto api = state.avelin->api();
  auto reply = api::shell_facade::reply_to_message(*api, p.account_id, p.message_id, std::move(text));
  co_return co_await std::move(reply);
}

async::Awaitable<Result<void>> react(ShellState& state, const user_notify::NotificationResponse& r,
                                     const NotificationPayload& p, bool untrusted_source) {
  using A = user_notify::NotificationResponseAction;
  // A dismissal needs no work and succeeds. The default action opens the target, and anything else
  // has to be the reply action.
  switch (r.action.kind) {
    case A::Dismiss:
      co_return ok();
    case A::Default: {
      // Stands as the result when there are no channels; otherwise the outcome of the emit
      // replaces it.
      Result<void> emitted = fail("main window channels are not set up");
      if (state.channels) {
        // The kind decides which ids count, and 0 tells the page there is none: a click on an
        // OpenChat payload for account 1 and chat 12 sends (1, 12, 0).
        uint32_t chat = p.kind == NotificationPayload::OpenAccount ? 0 : p.chat_id;
        uint32_t msg = p.kind == NotificationPayload::OpenChatMessage ? p.message_id : 0;
        // The deferring form is used because a click can arrive before the page has handed over
        // its channels; the event then waits in the queue.
        emitted = co_await state.channels->emit_event_or_defer(
            MainWindowEvents::notification_click(p.account_id, chat, msg));
      }
      // The window comes forward whether or not the event went out.
      if (auto w = state.app ? state.app->window("main") : nullptr) {
        std::string token = r.activation_token.value_or("");
        // Holds the window by shared pointer and the token by value, so both are valid when the
        // GTK thread runs it.
        auto present = [w, token] { webview::focus(*w, token); };
        co_await webview::ui::call(std::move(present));
      }
      co_return emitted;
    }
    case A::Other:
      // Comes before the other checks, so an untrusted request is refused whatever action it
      // names. Dismissing and opening are not limited this way.
      if (untrusted_source)
        co_return fail("the requested notification action is powerful, but the source of the request is untrusted");
      if (r.action.identifier != kReplyAction)
        co_return fail("Action handler for " + r.action.identifier + " is not implemented");
      // A reply needs a message to answer, and only this kind carries a message id.
      if (p.kind != NotificationPayload::OpenChatMessage)
        co_return fail(
            "Reply Action failed because NotificationPayload was not of type NotificationPayload::OpenChatMessage");
      if (!r.user_text) co_return fail("Reply Action failed because no text was given");
      co_return co_await send_reply(state, p, *r.user_text);
  }
  co_return ok();
}

}  // namespace

// Puts the payload and reaction steps together and returns the error, each with its own prefix;
// on_notification_response adds the logging.
async::Awaitable<Result<void>> notification_response_outcome(ShellState& state,
                                                             const user_notify::NotificationResponse& r,
                                                             bool untrusted_source) {
  auto p = read_payload(r.user_info);
  if (!p) co_return fail(std::move(p.error()).context("Error reading notification payload / user info"));
  auto done = co_await react(state, r, *p, untrusted_source);
  if (!done) co_return fail("Error reacting to notification response " + done.error().to_string());
  co_return ok();
}

// Takes the response by value, because the task runs on after the handler that started it has
// returned.
async::Awaitable<void> on_notification_response(ShellState& state, user_notify::NotificationResponse r,
                                                bool untrusted_source) {
  // Typed text and action names stay out of the log.
  plog::write(plog::Level::Info, kNotificationTarget, "[[[[response]]]]: " + r.log_form());
  auto done = co_await notification_response_outcome(state, r, untrusted_source);
  if (!done) plog::write(plog::Level::Error, kNotificationTarget, done.error().to_string());
}

// The handler only starts a task and returns at once. It keeps a pointer to `state`, which must
// outlive it, and drops the response when there is no runtime.
user_notify::ResponseHandler notification_response_handler(ShellState& state) {
  ShellState* st = &state;
  return [st](user_notify::NotificationResponse r) {
    if (st->runtime) async::spawn(*st->runtime, on_notification_response(*st, std::move(r), false));
  };
}

std::vector<std::string> chat_notification_ids(const user_notify::Handles& handles, uint32_t account_id,
                                               uint32_t chat_id) {
  std::vector<std::string> out;
  for (const auto& h : handles) {
    auto p = read_payload(h->get_user_info());
    if (!p) {
      plog::write(plog::Level::Warn, kCommandsTarget,
                  "clear_notifications: some notification has a payload that could not be decoded: " +
                      p.error().to_string());
      plog::write(plog::Level::Debug, kCommandsTarget,
                  "clear_notifications: unknown payload " + user_notify::debug_user_info(h->get_user_info()));
      // One unreadable payload is logged and passed over, so the rest of the list is still
      // searched.
      continue;
    }
    if (p->account_id != account_id) continue;
    // A notification for the whole account matches any of its chats. For account 1 and chat 12
    // this picks OpenAccount 1, OpenChat 1/12 and any message in 1/12, but not OpenChat 1/13.
    if (p->kind == NotificationPayload::OpenAccount || p->chat_id == chat_id) out.push_back(h->get_id());
  }
  return out;
}

async::Awaitable<void> ask_notification_permission(std::shared_ptr<user_notify::NotificationManager> manager) {
  if (!manager) co_return;
  auto r = co_await manager->first_time_ask_for_notification_permission();
  // Only a failed request is an error. A user who says no gives a successful result holding false,
  // logged as information.
  if (!r)
    plog::write(plog::Level::Error, kNotificationTarget, "failed to ask for notification permission: " + r.error().debug());
  else
    plog::write(plog::Level::Info, kNotificationTarget,
                *r ? "push notification permission is allowed" : "push notification permission is denied");
}

std::shared_ptr<user_notify::NotificationManager> notification_manager() {
  std::lock_guard lk(g_manager_mu);
  return g_manager;
}

// Passing null clears the manager; notification_manager() then returns null, as it does before the
// first call here.
void set_notification_manager(std::shared_ptr<user_notify::NotificationManager> manager) {
  std::lock_guard lk(g_manager_mu);
  g_manager = std::move(manager);
}

}  // namespace avelin::shell
