/*
 * Keeps the database keys in the Secret Service through blocking libsecret calls, and remembers
 * whether a service has answered. When the start found one, the flag is set at once and no watch
 * is made. Otherwise the constructor posts a closure that watches the service's bus name on the
 * GTK thread, and the first appearance sets the flag that available() reads. The object, its
 * posted closures and the bus watch share that state by reference count, so a late callback never
 * meets freed memory.
 */
#include "state/secret_keys.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <atomic>
#include <utility>

#include "base/log.hpp"
#include "webview/ui.hpp"

namespace avelin::shell {

namespace {

// Built once, on first use. The zeroed remainder of the struct matters: libsecret reads the
// attributes up to the first one without a name, here the second.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "org.avelin.KorvelDesktop.AccountDatabase";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0].name = "account";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

// Takes ownership of `err`: the message is copied before the error is freed, so a caller must not
// use the pointer afterwards.
Error secret_error(GError* err, std::string_view what) {
  std::string text = std::string(what) + ": " + (err ? err->message : "unknown error");
  if (err) g_error_free(err);
  return Error(std::move(text));
}

std::atomic<bool> g_missing{false};

}  // namespace

bool database_keys_missing() { return g_missing.load(); }
void set_database_keys_missing(bool missing) { g_missing.store(missing); }

// `answering` is read on any thread; `id` and `ended` only on the GTK thread.
struct SecretServiceKeys::Watch {
  std::atomic<bool> answering{false};
  guint id = 0;
  // Set by the destructor's closure, so that a starting closure which runs after it begins no
  // watch.
  bool ended = false;
};

namespace {

constexpr const char* kSecretServiceName = "org.freedesktop.secrets";

void on_secret_service_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  // `data` is a heap-allocated shared_ptr, the watch's own reference, which drop_watch_ref deletes
  // when GLib gives the watch up.
  auto& watch = **static_cast<std::shared_ptr<SecretServiceKeys::Watch>*>(data);
  // The name can appear again when the service restarts; only the change from false to true is
  // logged.
  if (watch.answering.exchange(true)) return;
  plog::write(plog::Level::Info, "avelin_korvel_lib::state::secret_keys",
              "A Secret Service answers now: the account databases opened from now on are encrypted.");
}

void drop_watch_ref(gpointer data) { delete static_cast<std::shared_ptr<SecretServiceKeys::Watch>*>(data); }

}  // namespace

bool SecretServiceKeys::answers_now() {
  GError* err = nullptr;
  // Opening a session asks more than whether the bus name has an owner: the service must also
  // agree on how secrets are transferred.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (err) g_error_free(err);
  if (!service) return false;
  g_object_unref(service);
  return true;
}

SecretServiceKeys::SecretServiceKeys(bool answered) : watch_(std::make_shared<Watch>()), watching_(!answered) {
  watch_->answering.store(answered);
  if (!watching_) return;
  // Watched without starting the service: the start's question already failed to start one.
  webview::ui::post([w = watch_] {
    if (w->ended) return;
    w->id = g_bus_watch_name(G_BUS_TYPE_SESSION, kSecretServiceName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                             on_secret_service_appeared, nullptr, new std::shared_ptr<Watch>(w), drop_watch_ref);
  });
}

SecretServiceKeys::~SecretServiceKeys() {
  if (!watching_) return;
  // The closure copies the pointer, not `this`, because it runs after this object is gone. Posting
  // keeps `id` and `ended` on the one thread that uses them.
  webview::ui::post([w = watch_] {
    w->ended = true;
    if (w->id != 0) g_bus_unwatch_name(std::exchange(w->id, 0));
  });
}

bool SecretServiceKeys::available() { return watch_->answering.load(); }

// Three outcomes: an item, an empty optional when no item with a text value matches, or an error
// when the search or the reading of a secret failed. A caller can thus tell a missing key from a
// service that did not deliver it.
Result<std::optional<DatabaseKeyStore::Item>> SecretServiceKeys::lookup(const std::string& account) {
  GError* err = nullptr;
  // The unlock flag may make the service prompt the user, and this call blocks until that is done.
  GList* found = secret_password_search_sync(
      schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
      nullptr, &err, "account", account.c_str(), nullptr);
  if (err) return std::unexpected(secret_error(err, "cannot look up the database key"));
  std::optional<Item> item;
  for (GList* l = found; l && !item; l = l->next) {
    auto* r = SECRET_RETRIEVABLE(l->data);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(r, nullptr, &err);
    if (!value) {
      g_list_free_full(found, g_object_unref);
      return std::unexpected(secret_error(err, "cannot read the database key"));
    }
    gchar* label = secret_retrievable_get_label(r);
    const gchar* text = secret_value_get_text(value);
    if (text) item = Item{text, label ? label : ""};
    g_free(label);
    secret_value_unref(value);
  }
  g_list_free_full(found, g_object_unref);
  return item;
}

Result<void> SecretServiceKeys::store(const std::string& account, const std::string& label,
                                      const std::string& key) {
  GError* err = nullptr;
  // An item with the same account attribute in the collection is updated, not duplicated.
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), key.c_str(),
                                  nullptr, &err, "account", account.c_str(), nullptr))
    return std::unexpected(secret_error(err, "cannot store the database key"));
  return ok();
}

Result<void> SecretServiceKeys::remove(const std::string& account) {
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "account", account.c_str(), nullptr);
  // Only `err` decides: the call also returns false when nothing matched, so removing a key that
  // does not exist succeeds.
  if (err) return std::unexpected(secret_error(err, "cannot remove the database key"));
  return ok();
}

}  // namespace avelin::shell
