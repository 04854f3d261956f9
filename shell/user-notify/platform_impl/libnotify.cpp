/*
 * Shows notifications through libnotify and turns its signals into responses for the registered
 * handler. `send_notification` prepares the texts, then has a closure build and show the
 * notification on GLib's default main context while the coroutine waits. Each shown notification
 * has an entry in `shown_` that owns one GObject reference, and whoever takes the entry out must
 * drop that reference. Clicks and closings arrive through `action_cb` and `closed_cb`, which find
 * the entry by id. `mu_` guards the map and `handler_mu_` the handler, and neither is held while
 * the handler runs.
 */
#include "user-notify/platform_impl/libnotify.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libnotify/notify.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "user-notify/activation_url.hpp"
#include "user-notify/mock.hpp"

namespace avelin::user_notify {
namespace {

constexpr std::string_view kLibnotifyTarget = "user_notify::platform_impl::libnotify";

// Runs `f` where libnotify's signals are delivered (GLib's default main context) and
// resumes the awaiting coroutine on its own executor.
template <class R, class F>
async::Awaitable<R> on_notify_context(F f) {
  // The handler can only be moved, and GLib takes a plain function pointer with a data pointer, so
  // the closure, the handler and its executor travel together in a heap job. GLib's destroy
  // callback deletes the job once the call has run.
  auto init = [f = std::move(f)](auto handler) mutable {
    using Ex = decltype(boost::asio::get_associated_executor(handler));
    struct Job {
      F f;
      decltype(handler) h;
      Ex ex;
    };
    // Read before the handler is moved into the job, as a moved-from handler can no longer be
    // asked.
    Ex executor = boost::asio::get_associated_executor(handler);
    auto* job = new Job{std::move(f), std::move(handler), std::move(executor)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          R value = j->f();
          // Posted, not called: GLib may run the job at once when this thread already owns the
          // context, and the coroutine would then be resumed inside its own initiation.
          boost::asio::post(j->ex, [h = std::move(j->h), value = std::move(value)]() mutable { h(std::move(value)); });
          return G_SOURCE_REMOVE;
        },
        job, +[](gpointer data) { delete static_cast<Job*>(data); });
  };
  co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
      std::move(init), boost::asio::use_awaitable);
}

// Runs `f` on the default main context without waiting for it. The call may happen before this
// returns if the caller's thread can run that context, so a caller must not hold a mutex that `f`
// needs.
void on_main_context(std::function<void()> f) {
  auto* job = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the source run once; otherwise GLib would call it again and again.
        return G_SOURCE_REMOVE;
      },
      job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// What the signal handlers of one notification know.
struct Signals {
  // Weak, because the manager's map owns the notification and the notification owns this data; a
  // shared pointer would close a cycle and keep them all alive.
  std::weak_ptr<NotificationManagerLibnotify> manager;
  std::string id;
};

void action_cb(NotifyNotification* n, char* action, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  // The locked pointer keeps the manager alive for the whole call. After the manager is gone the
  // signal does nothing.
  if (auto m = s->manager.lock()) m->on_action(s->id, action ? action : "", notify_notification_get_activation_token(n));
}

void closed_cb(NotifyNotification* n, gpointer data) {
  auto* s = static_cast<Signals*>(data);
  if (auto m = s->manager.lock()) m->on_closed(s->id, notify_notification_get_closed_reason(n));
}

// Returns a reference that the caller must drop, or null when the bytes do not decode as PNG.
GdkPixbuf* decode_png(const std::vector<uint8_t>& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf and goes away below, so the caller needs a reference of its own.
    if (out) g_object_ref(out);
  } else {
    // GdkPixbuf wants a loader closed before its last reference goes, also after a failed write.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

// Gives an empty string where GLib can make no URI, as for a relative path.
std::string file_uri(const std::filesystem::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace

std::shared_ptr<NotificationManager> get_notification_manager(const std::string& app_id,
                                                              std::optional<std::string> protocol) {
  return connect_notification_manager(app_id, std::move(protocol))();
}

// The server is asked here, during the call; the returned function only hands out the result. It
// gives the same manager each time on success, and on failure logs the reason and makes a new mock
// per call.
std::function<std::shared_ptr<NotificationManager>()> connect_notification_manager(
    const std::string& app_id, std::optional<std::string> protocol) {
  auto m = NotificationManagerLibnotify::create(app_id, std::move(protocol));
  return [m = std::move(m), app_id]() -> std::shared_ptr<NotificationManager> {
    if (m) return *m;
    plog::write(plog::Level::Error, "user_notify",
                "failed to reach a notification server for " + app_id +
                    ", falling back to mock notifification manager: " + m.error().text());
    return std::make_shared<NotificationManagerMock>();
  };
}

NotificationManagerLibnotify::NotificationManagerLibnotify(std::string app_id, std::optional<std::string> protocol,
                                                           std::set<std::string> caps)
    : app_id_(std::move(app_id)), protocol_(std::move(protocol)), caps_(std::move(caps)) {}

NotificationManagerLibnotify::~NotificationManagerLibnotify() {
  // Drops the references without closing anything, so notifications still on screen are left to
  // the server.
  for (auto& [id, s] : shown_)
    if (s.notification) g_object_unref(s.notification);
}

Expected<std::shared_ptr<NotificationManagerLibnotify>> NotificationManagerLibnotify::create(
    const std::string& app_id, std::optional<std::string> protocol) {
  // libnotify's initialisation is process-wide, so it is skipped when something else has done it
  // already.
  if (!notify_is_initted() && !notify_init(app_id.c_str()))
    return std::unexpected(Error{ErrorKind::Platform, "notify_init failed"});
  GList* caps = notify_get_server_caps();
  // An empty capability list is ambiguous, so the server information decides: if that call
  // succeeds there is a server without capabilities, and creation goes on with an empty set.
  if (!caps) {
    // Without a server libnotify answers no capabilities at all (not even "body").
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol = nullptr;
    if (!notify_get_server_info(&name, &vendor, &version, &protocol))
      return std::unexpected(Error{ErrorKind::Platform, "no notification server on the session bus"});
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(protocol);
  }
  std::set<std::string> set;
  for (GList* l = caps; l; l = l->next) set.insert(static_cast<const char*>(l->data));
  g_list_free_full(caps, g_free);
  // The constructor is private, which rules out `make_shared`. The object must live in a shared
  // pointer for `shared_from_this` in `send_notification`.
  return std::shared_ptr<NotificationManagerLibnotify>(
      new NotificationManagerLibnotify(app_id, std::move(protocol), std::move(set)));
}

std::string NotificationManagerLibnotify::debug() const {
  // Takes `mu_`, which is not recursive, so this must not be called with it held.
  std::lock_guard lk(mu_);
  return std::string("NotificationManagerLibnotify { handler_callback: ") +
         (handler_set_.load() ? "\"handler\"" : "\"no handler\"") + ", shown: " + std::to_string(shown_.size()) + " }";
}

size_t NotificationManagerLibnotify::shown_count() const {
  std::lock_guard lk(mu_);
  return shown_.size();
}

std::string NotificationManagerLibnotify::clean_summary(std::string_view title) {
  std::string out;
  // Works byte by byte and drops only ASCII controls, so the bytes of multi-byte UTF-8 characters
  // pass: "Hi\tBob\n" becomes "HiBob".
  for (unsigned char c : title)
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  return out;
}

std::string NotificationManagerLibnotify::server_body(std::string_view body) const {
  // Escaped only for a server that announces markup, where "a<b" becomes "a&lt;b"; any other
  // server would show the escapes literally.
  if (!caps_.contains("body-markup")) return std::string(body);
  gchar* e = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
  std::string out = e;
  g_free(e);
  return out;
}

async::Awaitable<Expected<bool>> NotificationManagerLibnotify::get_notification_permission_state() {
  co_return true;
}

async::Awaitable<Expected<bool>> NotificationManagerLibnotify::first_time_ask_for_notification_permission() {
  co_return true;
}

Expected<void> NotificationManagerLibnotify::register_handler(ResponseHandler handler,
                                                              std::vector<NotificationCategory> categories) {
  plog::write(plog::Level::Info, kLibnotifyTarget, "NotificationManagerLibnotify::register " + debug_categories(categories));
  std::lock_guard lk(handler_mu_);
  // The first handler stays and a later one is refused. The test and the setting share one lock,
  // so two callers cannot both succeed; the flag is atomic because `debug` reads it without that
  // lock.
  if (handler_set_.load()) return std::unexpected(Error{ErrorKind::SettingHandler, {}});
  handler_ = std::move(handler);
  handler_set_ = true;
  return {};
}

namespace {
// Closes on the main context; the notification's reference goes with it.
void close_later(std::vector<NotifyNotification*> list) {
  if (list.empty()) return;
  on_main_context([list = std::move(list)] {
    for (auto* n : list) {
      GError* err = nullptr;
      if (!notify_notification_close(n, &err) && err) {
        plog::write(plog::Level::Error, kLibnotifyTarget, std::string("failed to close notification: ") + err->message);
        g_error_free(err);
      }
      g_object_unref(n);
    }
  });
}
}  // namespace

Expected<void> NotificationManagerLibnotify::remove_all_delivered_notifications() {
  std::vector<NotifyNotification*> gone;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, s] : shown_) gone.push_back(s.notification);
    shown_.clear();
  }
  // Called after `mu_` is released, since the closing may run right here and `on_closed` takes the
  // same mutex.
  close_later(std::move(gone));
  return {};
}

Expected<void> NotificationManagerLibnotify::remove_delivered_notifications(std::vector<std::string> ids) {
  std::vector<NotifyNotification*> gone;
  {
    std::lock_guard lk(mu_);
    // Unknown ids are skipped. An id given twice is found only the first time, so its reference is
    // handed on, and dropped, once.
    for (const auto& id : ids)
      if (auto it = shown_.find(id); it != shown_.end()) {
        gone.push_back(it->second.notification);
        shown_.erase(it);
      }
  }
  close_later(std::move(gone));
  return {};
}

async::Awaitable<Expected<Handles>> NotificationManagerLibnotify::get_active_notifications() {
  Handles out;
  std::lock_guard lk(mu_);
  // The order is that of the ids in the map, not of the time of sending.
  for (const auto& [id, s] : shown_)
    out.push_back(std::make_unique<NotificationHandle>("NotificationHandleLibnotify", id, s.user_info));
  co_return out;
}

async::Awaitable<Expected<std::unique_ptr<NotificationHandle>>> NotificationManagerLibnotify::send_notification(
    NotificationBuilder b) {
  plog::write(plog::Level::Info, kLibnotifyTarget, "show notification " + debug());
  // 16 characters of the UUID: eight digits, a dash, four digits, a dash and two more digits.
  std::string id = new_uuid_v4().substr(0, 16);
  UserInfo info = b.user_info ? *b.user_info : UserInfo{};
  std::string summary = clean_summary(b.title.value_or(""));
  std::string body = server_body(b.body.value_or(""));
  bool actions = caps_.contains("actions");
  // The closure runs later on another context, so it holds the manager by a shared pointer.
  auto self = shared_from_this();
  auto show = [self, id, info, summary, body, actions, b = std::move(b)]() -> Expected<void> {
    NotifyNotification* n = notify_notification_new(summary.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    notify_notification_set_app_name(n, "Avelin");
    notify_notification_set_category(n, "im.received");
    notify_notification_set_hint_string(n, "desktop-entry", self->app_id_.c_str());
    if (b.image_data) {
      if (GdkPixbuf* pb = decode_png(*b.image_data)) {
        notify_notification_set_image_from_pixbuf(n, pb);
        g_object_unref(pb);
      } else {
        plog::write(plog::Level::Error, kLibnotifyTarget, "notification image is not a PNG; shown without it");
      }
    }
    const auto& picture = b.icon ? b.icon : b.image;
    // The file is only a fallback for missing image data, with the icon preferred to the image.
    // Image data that fails to decode does not bring it back.
    if (picture && !b.image_data) notify_notification_set_hint_string(n, "image-path", file_uri(*picture).c_str());
    // Without the server's "actions" capability no default action is added, so no click is
    // reported.
    if (actions) {
      auto* s = new Signals{self, id};
      notify_notification_add_action(n, "default", "Open", action_cb, s,
                                     +[](gpointer d) { delete static_cast<Signals*>(d); });
    }
    // Each signal gets its own data, because GLib destroys the action's and the closure's data
    // separately.
    auto* c = new Signals{self, id};
    g_signal_connect_data(n, "closed", G_CALLBACK(closed_cb), c,
                          +[](gpointer d, GClosure*) { delete static_cast<Signals*>(d); }, GConnectFlags(0));
    {
      // In the map before the server can answer, so that an early close finds it.
      std::lock_guard lk(self->mu_);
      // The reference from `notify_notification_new` now belongs to the entry.
      self->shown_[id] = Shown{n, info};
    }
    GError* err = nullptr;
    // Shown without the lock: the call waits for the server, and other threads may use the map
    // meanwhile.
    if (!notify_notification_show(n, &err)) {
      std::string why = err ? err->message : "notify_notification_show failed";
      if (err) g_error_free(err);
      std::lock_guard lk(self->mu_);
      // Looked up again, because a removal may have taken the entry during the call; then that
      // removal drops the reference, and doing it here too would be one too many.
      if (auto it = self->shown_.find(id); it != self->shown_.end()) {
        g_object_unref(it->second.notification);
        self->shown_.erase(it);
      }
      return std::unexpected(Error{ErrorKind::Platform, why});
    }
    return {};
  };
  auto shown = co_await on_notify_context<Expected<void>>(std::move(show));
  if (!shown) co_return std::unexpected(shown.error());
  co_return std::make_unique<NotificationHandle>("NotificationHandleLibnotify", id, std::move(info));
}

void NotificationManagerLibnotify::on_action(const std::string& id, const std::string& action, const char* token) {
  UserInfo info;
  {
    std::lock_guard lk(mu_);
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    // Copied, not moved: a click leaves the entry in the map until the notification closes or is
    // removed.
    info = it->second.user_info;
  }
  NotificationResponse r;
  r.notification_id = id;
  r.action = action == "default" ? NotificationResponseAction{NotificationResponseAction::Default, {}}
                                 : NotificationResponseAction{NotificationResponseAction::Other, action};
  r.user_info = std::move(info);
  if (protocol_) {
    // The same road as an activation URL from outside: written, then read back.
    auto url = build_activation_url(*protocol_, r);
    auto parsed = parse_notification_deeplink(url);
    if (!parsed) {
      plog::write(plog::Level::Error, kLibnotifyTarget, "failed to extract action: " + parsed.error().text());
    } else {
      r = std::move(*parsed);
    }
  }
  // Set after the round trip, which replaces the whole response and would lose the token.
  if (token && *token) r.activation_token = token;
  ResponseHandler h;
  {
    std::lock_guard lk(handler_mu_);
    // Called through a copy outside the lock, so the handler may call back into the manager.
    h = handler_;
  }
  if (h) h(std::move(r));
}

void NotificationManagerLibnotify::on_closed(const std::string& id, int reason) {
  Shown s;
  {
    std::lock_guard lk(mu_);
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    // The move copies the raw pointer; with the entry erased next, the reference is dropped
    // exactly once below.
    s = std::move(it->second);
    shown_.erase(it);
  }
  // The signal's emitter holds its own reference while it runs.
  if (s.notification) g_object_unref(s.notification);
  // In the desktop notification specification 2 means dismissed by the user. Other reasons, such
  // as 1 for expired, are logged and bring no response.
  if (reason != 2) {
    plog::write(plog::Level::Debug, kLibnotifyTarget, "notification closed: reason " + std::to_string(reason));
    return;
  }
  ResponseHandler h;
  {
    std::lock_guard lk(handler_mu_);
    h = handler_;
  }
  if (h) h(NotificationResponse{id, {NotificationResponseAction::Dismiss, {}}, std::nullopt, std::move(s.user_info), {}});
}

}  // namespace avelin::user_notify
