// The methods of the API about: configuration, QR codes, transports, keys and fresh messages.
#include <boost/asio/awaitable.hpp>

#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "base/text.hpp"
#include "chat/chat_lists.hpp"
#include "configure/configure.hpp"
#include "configure/transports.hpp"
#include "context/info/context_info.hpp"
#include "ephemeral/ephemeral.hpp"
#include "imex/imex.hpp"
#include "stock_str/stock_str.hpp"
#include "transport/transports.hpp"

namespace avelin::api {

namespace json = boost::json;

// Handles configuration values, transports, fresh messages and the export and import of keys. Its
// centre is add_transport_and_restart_io, which applies login parameters and then decides whether
// the account's I/O runs again; m_configure stops I/O and relies on it for the restart. Most other
// handlers pass arguments to the core and shape the answer as JSON. Stored passwords are removed
// from the transports listed to the interface, and an edit that comes back without one has it
// filled in again. append_config_methods publishes the handlers.
async::Task<void> add_transport_and_restart_io(Context& ctx, Result<avelin::EnteredLoginParam> param) {
  // Carries the outcome past the restart below, so that a failure can't leave the function early.
  Result<void> r = ok();
  // Parameters that failed to load arrive as an error and skip the add, but still reach the
  // restart decision.
  if (!param) {
    r = std::unexpected(std::move(param).error());
  } else {
    auto add = add_or_update_transport(ctx, *param);
    r = co_await std::move(add);
  }
  // If this check itself fails, the account counts as not configured; that error is dropped and
  // the caller gets the outcome in r.
  auto configured = is_configured(ctx);
  // I/O starts after a success, and also after a failure when the account was configured before. A
  // failed edit of a working account thus doesn't leave it offline, while a failed first setup
  // starts nothing.
  if (r || (configured && *configured)) {
    auto start = ctx.start_io();
    co_await std::move(start);
  }
  // The add's own failure is returned even when I/O was started again.
  co_return r;
}

namespace {

// --- configuration ------------------------------------------------------------------------

async::Task<json::value> m_set_config(RpcApi&, Account ctx, std::string key, std::optional<std::string> value) {
  auto set = set_config_by_key(*ctx, std::move(key), std::move(value));
  AV_CO_CHECK(co_await std::move(set));
  co_return nullptr;
}

async::Task<json::value> m_batch_set_config(RpcApi&, Account ctx, ConfigMap config) {
  // Values are set in turn up to the first failure. If the second of three fails, the first stays
  // set and the third isn't tried.
  for (auto& [key, value] : config) {
    // Key and value are not moved, as the error text below still needs both.
    auto set = set_config_by_key(*ctx, key, value);
    Result<void> done = co_await std::move(set);
    if (!done)
      co_return std::unexpected(std::move(done).error().context("Can't set " + key + " to " + text::optional(value)));
  }
  co_return nullptr;
}

async::Task<json::value> m_get_config(RpcApi&, Account ctx, std::string key) {
  AV_CO_TRY(auto v, get_config_by_key(*ctx, key));
  // An unset value is answered with null, apart from a failed read, which is an error.
  if (!v) co_return nullptr;
  co_return *v;
}

async::Task<json::value> m_batch_get_config(RpcApi&, Account ctx, std::vector<std::string> keys) {
  json::object out;
  for (auto& key : keys) {
    AV_CO_TRY(auto v, get_config_by_key(*ctx, key));
    // An unset key still gets an entry, with null, so the caller finds all the keys it asked for.
    // A failed read of one key fails the whole call.
    out[key] = v ? json::value(*v) : json::value(nullptr);
  }
  co_return out;
}

async::Task<json::value> m_set_stock_strings(RpcApi& api, StockStringMap strings) {
  StockStrings table;
  {
    // The read guard covers just the fetching of the table. It is released at the end of this
    // block, so the accounts aren't locked while the translations are set.
    auto guard = co_await api.accounts_lock().read();
    table = api.accounts().stock_strings();
  }
  AV_CO_CHECK(table.set_translations(strings));
  co_return nullptr;
}

// --- transports ---------------------------------------------------------------------------

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

async::Task<json::value> m_configure(RpcApi&, Account ctx) {
  // I/O has to be stopped before the login parameters are loaded and applied.
  auto stop = ctx->stop_io();
  co_await std::move(stop);
  // The result of load is passed on unchecked on purpose: returning its error here would skip the
  // restart decision and leave a configured account stopped.
  auto add = add_transport_and_restart_io(*ctx, avelin::EnteredLoginParam::load(*ctx));
  AV_CO_CHECK(co_await std::move(add));
  co_return nullptr;
}

async::Task<json::value> m_add_or_update_transport(RpcApi& api, AccountId account, EnteredLoginParam param) {
  const uint32_t id = id_value(account);
  // The interface never sees stored passwords (list_transports withholds them); an edit that
  // leaves the password empty keeps the stored ones.
  if (param.password.empty()) {
    // The account is opened here just to read the stored transports; the shared body below takes
    // the number and not this reference.
    AV_CO_TRY(ContextRef ctx, co_await get_context_by_account_id(api, id));
    AV_CO_TRY(auto stored, load_all_entered_transports(*ctx));
    for (const auto& t : stored) {
      // Addresses are compared without regard to ASCII case, so an edit that changes only capitals
      // still finds its passwords. Without a match the password stays empty and is passed on like
      // that.
      if (lower_ascii(t.addr) != lower_ascii(param.addr)) continue;
      param.password = t.imap.password;
      // The SMTP password is filled in separately, so one typed in by the user wins over the
      // stored one.
      if (!param.smtp_password || param.smtp_password->empty()) param.smtp_password = t.smtp.password;
    }
  }
  auto body = rpc_configure_body(api, id, std::move(param));
  AV_CO_CHECK(co_await std::move(body));
  co_return nullptr;
}

async::Task<json::value> m_list_transports(RpcApi&, Account ctx) {
  AV_CO_TRY(auto stored, load_all_entered_transports(*ctx));
  json::array out;
  for (const auto& t : stored) {
    // Converts to a record of its own, so clearing the passwords below leaves the stored transport
    // as it is.
    EnteredLoginParam rec = EnteredLoginParam::from_core(t);
    // Passwords stay in the core: an empty one here keeps the stored one on an edit.
    rec.password.clear();
    rec.smtp_password.reset();
    out.push_back(rec.to_json());
  }
  co_return out;
}

async::Task<json::value> m_delete_transport(RpcApi&, Account ctx, std::string addr) {
  AV_CO_CHECK(delete_transport(*ctx, addr));
  // Runs after the deletion has succeeded. If this step fails, the call reports an error although
  // the transport is already deleted here.
  AV_CO_CHECK(send_transports_sync(*ctx));
  co_return nullptr;
}

async::Task<json::value> m_stop_ongoing_process(RpcApi&, Account ctx) {
  // A plain call with nothing awaited: the reply doesn't wait for the process to end.
  ctx->stop_ongoing();
  co_return nullptr;
}

// --- fresh messages -----------------------------------------------------------------------

json::value ids_json(const std::vector<uint32_t>& ids) {
  // No ids give an empty array and not null, as the array schemas of the message lists require.
  json::array a;
  for (uint32_t i : ids) a.emplace_back(i);
  return a;
}

async::Task<json::value> m_get_fresh_msgs(RpcApi&, Account ctx) {
  AV_CO_TRY(auto ids, get_fresh_msgs(*ctx));
  co_return ids_json(ids);
}

async::Task<json::value> m_get_fresh_msg_cnt(RpcApi&, Account ctx, ChatId chat) {
  AV_CO_TRY(size_t n, chat_get_fresh_msg_cnt(*ctx, chat));
  co_return n;
}

async::Task<json::value> m_get_next_msgs(RpcApi&, Account ctx) {
  AV_CO_TRY(auto ids, get_next_msgs(*ctx));
  co_return ids_json(ids);
}

async::Task<json::value> m_wait_next_msgs(RpcApi&, Account ctx) {
  // The awaiting counterpart of m_get_next_msgs: the reply is held back until the wait finishes,
  // then has the same form.
  auto wait = wait_next_msgs(*ctx);
  AV_CO_TRY(auto ids, co_await std::move(wait));
  co_return ids_json(ids);
}

async::Task<json::value> m_estimate_auto_deletion_count(RpcApi&, Account ctx, bool from_server, int64_t seconds) {
  AV_CO_TRY(int64_t n, estimate_auto_deletion_count(*ctx, from_server, seconds));
  co_return n;
}

async::Task<json::value> m_export_self_keys(RpcApi& api, AccountId account, std::string path, std::optional<std::string> passphrase) {
  const uint32_t id = id_value(account);
  // Export and import share one body; the mode alone picks the direction.
  auto run = rpc_imex_body(api, id, ImexMode::ExportSelfKeys, std::move(path), std::move(passphrase));
  AV_CO_CHECK(co_await std::move(run));
  co_return nullptr;
}

async::Task<json::value> m_import_self_keys(RpcApi& api, AccountId account, std::string path, std::optional<std::string> passphrase) {
  const uint32_t id = id_value(account);
  auto run = rpc_imex_body(api, id, ImexMode::ImportSelfKeys, std::move(path), std::move(passphrase));
  AV_CO_CHECK(co_await std::move(run));
  co_return nullptr;
}

}  // namespace

// Appends the configuration methods. Those with handlers elsewhere are added through functions in
// between, which keeps the table's order in one place.
void append_config_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::value(json::object{{"type", "null"}}); };
  t.push_back(method<&m_set_config>("set_config", {"accountId", "key", "value"}, null_t()));
  t.push_back(method<&m_batch_set_config>("batch_set_config", {"accountId", "config"}, null_t()));
  t.push_back(set_config_from_qr_method());
  t.push_back(check_qr_method());
  t.push_back(method<&m_get_config>("get_config", {"accountId", "key"}, nullable(string())));
  // The schema is written out because the keys are the names the caller asked for, not a fixed set
  // of fields.
  t.push_back(method<&m_batch_get_config>("batch_get_config", {"accountId", "keys"}, json::object{{"type", "object"}, {"additionalProperties", nullable(string())}}));
  // No accountId here: the handler works on the table shared through the accounts.
  t.push_back(method<&m_set_stock_strings>("set_stock_strings", {"strings"}, null_t()));
  t.push_back(method<&m_configure>("configure", {"accountId"}, null_t()));
  t.push_back(method<&m_add_or_update_transport>("add_or_update_transport", {"accountId", "param"}, null_t()));
  // A second public name for the handler above; both add a new transport or update a stored one.
  t.push_back(method<&m_add_or_update_transport>("add_transport", {"accountId", "param"}, null_t()));
  t.push_back(add_transport_from_qr_method());
  t.push_back(method<&m_list_transports>("list_transports", {"accountId"}, array(ref("EnteredLoginParam"))));
  t.push_back(method<&m_delete_transport>("delete_transport", {"accountId", "addr"}, null_t()));
  t.push_back(method<&m_stop_ongoing_process>("stop_ongoing_process", {"accountId"}, null_t()));
  t.push_back(method<&m_export_self_keys>("export_self_keys", {"accountId", "path", "passphrase"}, null_t()));
  t.push_back(method<&m_import_self_keys>("import_self_keys", {"accountId", "path", "passphrase"}, null_t()));
  t.push_back(method<&m_get_fresh_msgs>("get_fresh_msgs", {"accountId"}, array(msg_id())));
  t.push_back(method<&m_get_fresh_msg_cnt>("get_fresh_msg_cnt", {"accountId", "chatId"}, u32()));
  t.push_back(method<&m_get_next_msgs>("get_next_msgs", {"accountId"}, array(msg_id())));
  t.push_back(method<&m_wait_next_msgs>("wait_next_msgs", {"accountId"}, array(msg_id())));
  t.push_back(method<&m_estimate_auto_deletion_count>("estimate_auto_deletion_count", {"accountId", "fromServer", "seconds"}, u32()));
  append_key_transfer_methods(t);
}

}  // namespace avelin::api
