// The methods that need no account (timer, address check, build information, the event
// pump), the account manager's methods and the methods about one account as a whole.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <set>

#include "api/events.hpp"
#include "api/method_args.hpp"
#include "api/methods.hpp"
#include "api/types/contact.hpp"
#include "async/runtime.hpp"
#include "blob/blob.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/info/context_info.hpp"
#include "mimeparser/mime_parser.hpp"
#include "provider/provider.hpp"
#include "scheduler/server_state.hpp"
#include "sql/table_sizes.hpp"
#include "webxdc/status_update.hpp"

namespace avelin::api {

namespace json = boost::json;

// A delay in seconds as a duration; negative, non-finite and too large delays are refused
// rather than left to whatever the timer makes of them.
Result<std::chrono::nanoseconds> seconds_to_duration(double seconds) {
  // About 292 years: the largest whole number of seconds a nanosecond count holds.
  constexpr double kMax = 9.2e9;
  // isfinite is needed besides the range test: NaN is neither below 0 nor above kMax and would
  // slip through both comparisons.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kMax) {
    // %g can print "nan" and "inf" too, and its longest output fits well within 32 bytes.
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", seconds);
    return fail("invalid delay " + std::string(shown) +
                ": must be a finite number of seconds from 0 to " + std::to_string(int64_t(kMax)));
  }
  // The whole seconds go into an integer exactly and only the fraction is scaled and rounded: 1.5
  // becomes s = 1 and ns = 500000000.
  double whole = std::floor(seconds);
  int64_t s = int64_t(whole);
  int64_t ns = std::llround((seconds - whole) * 1e9);
  // Rounding can reach a full second: 0.9999999999 gives ns = 1000000000, which is carried over to
  // s = 1 and ns = 0.
  if (ns >= 1000000000) {
    ++s;
    ns -= 1000000000;
  }
  // Cannot overflow: at the upper limit the sum is 9.2e18 nanoseconds, below the 64-bit maximum of
  // about 9.22e18.
  return std::chrono::seconds(s) + std::chrono::nanoseconds(ns);
}

namespace {

// Used for both get_system_info and get_info, which declare an object with string values as their
// result.
json::value info_map(const InfoMap& m) {
  json::object o;
  for (auto& [k, v] : m) o[k] = v;
  return o;
}

async::Task<json::value> m_sleep(RpcApi&, double delay) {
  AV_CO_TRY(auto d, seconds_to_duration(delay));
  // The timer runs on the coroutine's own executor, so waiting suspends this call without blocking
  // the thread. The delay is checked first, so a refused one never reaches the timer.
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return nullptr;
}

async::Task<json::value> m_check_email_validity(RpcApi&, std::string addr) {
  co_return may_be_valid_addr(addr);
}

async::Task<json::value> m_get_system_info(RpcApi&) { co_return info_map(get_core_info()); }

async::Task<json::value> m_get_next_event(RpcApi& api) {
  // The emitter serves concurrent callers one after the other, each with its own event; a
  // caller cancelled while waiting takes nothing from the channel.
  const EventEmitter& emitter = api.event_emitter();
  // An event already there is taken without the coroutines of a wait, unless another caller
  // waits for one: then this one queues behind it.
  if (std::optional<Event> now = emitter.try_recv()) co_return api_event_from_core(now->id, now->typ);
  auto recv = emitter.recv();
  std::optional<Event> ev = co_await std::move(recv);
  // Nothing from recv means that the channel has closed. Nothing from try_recv above is no error
  // and just leads on to the wait.
  if (!ev) co_return fail("event channel is closed");
  co_return api_event_from_core(ev->id, ev->typ);
}

// --- account manager ------------------------------------------------------------------------

async::Task<json::value> m_add_account(RpcApi& api) {
  // The guard lives until the coroutine ends, so the methods that take the read lock, such as
  // get_all_account_ids, cannot look at the accounts halfway through the change.
  auto guard = co_await api.accounts_lock().write();
  AV_CO_TRY(uint32_t id, api.accounts().add_account());
  co_return id;
}

async::Task<json::value> m_migrate_account(RpcApi& api, std::string path) {
  auto guard = co_await api.accounts_lock().write();
  AV_CO_TRY(uint32_t id, api.accounts().migrate_account(path));
  co_return id;
}

// Takes the plain id and not an Account, as the removal is done by the manager. The id is unpacked
// once because both the manager and the state cleanup need it.
async::Task<json::value> m_remove_account(RpcApi& api, AccountId account) {
  const uint32_t id = id_value(account);
  {
    // The inner block releases the write lock before the API's own state for the account is
    // dropped. If the removal fails, the method returns from inside the block and that state is
    // kept.
    auto guard = co_await api.accounts_lock().write();
    auto removing = api.accounts().remove_account(id);
    AV_CO_CHECK(co_await std::move(removing));
  }
  api.drop_account_state(id);
  co_return nullptr;
}

// Keeps the order it is given, so get_all_account_ids reports the ids in the order of get_all.
json::value id_list(const std::vector<uint32_t>& ids) {
  json::array a;
  for (uint32_t id : ids) a.emplace_back(id);
  return a;
}

async::Task<json::value> m_get_all_account_ids(RpcApi& api) {
  auto guard = co_await api.accounts_lock().read();
  co_return id_list(api.accounts().get_all());
}

async::Task<json::value> m_select_account(RpcApi& api, AccountId account) {
  const uint32_t id = id_value(account);
  auto guard = co_await api.accounts_lock().write();
  AV_CO_CHECK(api.accounts().select_account(id));
  co_return nullptr;
}

async::Task<json::value> m_get_selected_account_id(RpcApi& api) {
  auto guard = co_await api.accounts_lock().read();
  auto id = api.accounts().get_selected_account_id();
  // No selection and the id 0 both become null, so a caller has one case to handle and never sees
  // 0 as an account id.
  if (!id || *id == 0) co_return nullptr;
  co_return *id;
}

async::Task<json::value> m_set_accounts_order(RpcApi& api, std::vector<uint32_t> order) {
  auto guard = co_await api.accounts_lock().write();
  AV_CO_CHECK(api.accounts().set_accounts_order(order));
  co_return nullptr;
}

// Holds the read lock while the records are built one after another, so methods that need the
// write lock wait until the whole list is done. One record that cannot be built fails the call.
async::Task<json::value> m_get_all_accounts(RpcApi& api) {
  auto guard = co_await api.accounts_lock().read();
  json::array out;
  for (uint32_t id : api.accounts().get_all()) {
    ContextRef ctx = api.accounts().get_account(id);
    // An id for which the manager has no context is skipped, so the list can be shorter than that
    // of get_all_account_ids.
    if (!ctx) continue;
    auto build = account_to_rpc(*ctx);
    AV_CO_TRY(json::value rec, co_await std::move(build));
    out.push_back(std::move(rec));
  }
  co_return out;
}

async::Task<json::value> m_start_io_for_all_accounts(RpcApi& api) {
  // Kept across the wait, so a start and a stop for all accounts cannot overlap.
  auto guard = co_await api.accounts_lock().write();
  auto start = api.accounts().start_io();
  co_await std::move(start);
  co_return nullptr;
}

async::Task<json::value> m_stop_io_for_all_accounts(RpcApi& api) {
  auto guard = co_await api.accounts_lock().write();
  auto stop = api.accounts().stop_io();
  co_await std::move(stop);
  co_return nullptr;
}

async::Task<json::value> m_background_fetch(RpcApi& api, double timeout) {
  AV_CO_TRY(auto d, seconds_to_duration(timeout));
  // The cast cuts off fractions of a millisecond: 1.5 seconds become 1500 ms, but 0.0004 seconds
  // become 0 ms.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  // The fetch works on a snapshot of the accounts, so the lock is held only to start it.
  std::optional<boost::asio::awaitable<void>> fetch;
  {
    auto guard = co_await api.accounts_lock().read();
    // The optional lets the operation be made inside the block, under the lock, and awaited
    // outside it. Awaiting it inside would hold up add_account, remove_account and the other
    // writers for as long as the fetch lasts.
    fetch.emplace(api.accounts().background_fetch(ms));
  }
  co_await std::move(*fetch);
  co_return nullptr;
}

async::Task<json::value> m_stop_background_fetch(RpcApi& api) {
  // The running fetch is awaited without a lock and this method asks for the read lock alone, so
  // it can get through while the fetch is under way.
  auto guard = co_await api.accounts_lock().read();
  api.accounts().stop_background_fetch();
  co_return nullptr;
}

// Acts on the one context it is given and takes no accounts lock itself, unlike
// start_io_for_all_accounts.
async::Task<json::value> m_start_io(RpcApi&, Account ctx) {
  auto start = ctx->start_io();
  co_await std::move(start);
  co_return nullptr;
}

async::Task<json::value> m_stop_io(RpcApi&, Account ctx) {
  auto stop = ctx->stop_io();
  co_await std::move(stop);
  co_return nullptr;
}

async::Task<json::value> m_get_account_info(RpcApi& api, AccountId account) {
  const uint32_t id = id_value(account);
  // The context is looked up here and not through an Account argument, so this method words the
  // error for a missing account itself.
  auto ctx = co_await lookup_account_context(api, id);
  if (!ctx) co_return fail("account with id " + std::to_string(id) + " doesn't exist anymore");
  auto build = account_to_rpc(**ctx);
  co_return co_await std::move(build);
}

async::Task<json::value> m_get_push_state(RpcApi&, Account ctx) {
  co_return push_state_name(get_push_state(*ctx));
}

// Adds up the sizes in bytes as far as they can be read and reports no error. A missing folder
// gives 0, and a walk that breaks off gives the sum up to that point. Links to folders are not
// followed, but a link to a regular file counts with the size of its target.
uint64_t tree_size(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    // A separate error code for each entry: a file deleted during the walk is left out of the sum,
    // but does not set ec and so does not end the loop.
    std::error_code e2;
    if (it->is_regular_file(e2)) {
      auto n = it->file_size(e2);
      if (!e2) total += n;
    }
  }
  return total;
}

async::Task<json::value> m_get_account_file_size(RpcApi&, Account ctx) {
  std::error_code ec;
  // The database has to be readable, otherwise the call fails; the blob folder is added as far as
  // tree_size can read it. A database of 1000000 bytes with 500000 bytes of blobs gives 1500000.
  uint64_t db = std::filesystem::file_size(ctx->get_dbfile(), ec);
  if (ec) co_return fail(ec.message());
  co_return db + tree_size(ctx->get_blobdir());
}

// --- one account --------------------------------------------------------------------------

async::Task<json::value> m_get_provider_info(RpcApi&, AccountId, std::string email) {
  auto at = email.rfind('@');
  std::string domain = at == std::string::npos ? email : email.substr(at + 1);
  const Provider* p = get_provider_by_domain(domain);
  // A domain without an entry is an ordinary answer, null, and not an error.
  if (!p) co_return nullptr;
  co_return json::object{{"id", p->id},
                         {"beforeLoginHint", p->before_login_hint},
                         {"overviewPage", p->overview_page},
                         {"status", static_cast<int>(p->status)}};
}

async::Task<json::value> m_is_configured(RpcApi&, Account ctx) {
  AV_CO_TRY(bool c, is_configured(*ctx));
  co_return c;
}

async::Task<json::value> m_get_info(RpcApi&, Account ctx) {
  auto info = get_info(*ctx);
  AV_CO_TRY(InfoMap m, co_await std::move(info));
  co_return info_map(m);
}

// Both helpers return text that is already wide enough unchanged and never cut it. The size test
// also keeps w - s.size() from wrapping around. pad_left("42", 6) puts four spaces before the 42.
// The width is counted in bytes.
std::string pad_left(std::string s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string pad_right(std::string s, size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

// Builds a plain text for people to read, with columns lined up by padding. Entries longer than
// their column shift the rest of the line.
async::Task<json::value> m_get_storage_usage_report_string(RpcApi&, Account ctx) {
  std::filesystem::path blobdir = ctx->get_blobdir();
  // The walk over the blob folder works on its own copy of the path, so it does not depend on this
  // coroutine if one of the queries below returns early with an error.
  auto blob_size = async::spawn_blocking([blobdir] { return tree_size(blobdir); });
  AV_CO_TRY(DatabaseUsage db, database_usage(ctx->sql));
  AV_CO_TRY(auto logs, largest_status_update_logs(*ctx));
  AV_CO_TRY(uint64_t blobs, co_await std::move(blob_size));
  std::string out = "Storage Usage:\n";
  out += "[Blob Directory Size]: " + format_size(blobs) + "\n";
  out += "[Database Size]: " + format_size(uint64_t(db.bytes)) + "\n";
  out += "[Largest Tables]:\n";
  for (size_t k = 0; k < db.tables.size(); ++k) {
    // rows runs parallel to tables, with one optional count per table; a table without a count is
    // shown with "?".
    std::string count = db.rows[k] ? std::to_string(*db.rows[k]) : "?";
    out += "   " + pad_right(db.tables[k].name, 20) + " " + pad_left(format_size(uint64_t(db.tables[k].bytes)), 10) +
           ", " + pad_left(count, 6) + " rows\n";
  }
  out += "[Webxdc With Biggest Status Update Space Usage]:\n";
  for (auto& l : logs)
    out += "   " + pad_right("Msg#" + std::to_string(id_value(l.msg_id)), 8) + " " +
           pad_left(format_size(uint64_t(l.bytes)), 10) + " across " + pad_left(std::to_string(l.updates), 5) +
           " updates\n";
  co_return out;
}

async::Task<json::value> m_get_blob_dir(RpcApi&, Account ctx) {
  auto text = path_text(ctx->get_blobdir());
  // A path that cannot be given as text becomes null here, whereas copy_to_blob_dir treats it as
  // an error, since its result is declared as a plain string.
  if (!text) co_return nullptr;
  co_return *text;
}

async::Task<json::value> m_get_migration_error(RpcApi&, Account ctx) {
  auto e = ctx->get_migration_error();
  // Null means that no migration error is recorded.
  if (!e) co_return nullptr;
  co_return *e;
}

async::Task<json::value> m_copy_to_blob_dir(RpcApi&, Account ctx, std::string path) {
  std::filesystem::path src(path);
  // ctx and src are captured by value, so the job does not refer to variables of this coroutine.
  auto copy = async::spawn_blocking([ctx, src] { return BlobObject::create_and_deduplicate(*ctx, src, src); });
  AV_CO_TRY(BlobObject blob, co_await std::move(copy));
  // The answer is the path of the blob and not that of the source file, so the caller has to go on
  // with the returned one.
  auto text = path_text(blob.to_abs_path());
  if (!text) co_return fail("blob path is not valid Unicode");
  co_return *text;
}

}  // namespace

// Each entry ties a handler to its public name, its argument names and the schema of its result.
// The argument names follow the C++ parameters after RpcApi&, and an empty list belongs to a
// handler that takes nothing else.
void append_system_methods(std::vector<MethodDecl>& t) {
  using namespace schema;
  auto null_t = [] { return json::object{{"type", "null"}}; };
  auto text_map = [] { return json::object{{"type", "object"}, {"additionalProperties", string()}}; };
  t.push_back(method<&m_sleep>("sleep", {"delay"}, null_t()));
  t.push_back(method<&m_check_email_validity>("check_email_validity", {"email"}, boolean()));
  t.push_back(method<&m_get_system_info>("get_system_info", {}, text_map()));
  t.push_back(method<&m_get_next_event>("get_next_event", {}, ref("Event")));
  t.push_back(method<&m_add_account>("add_account", {}, account_id()));
  t.push_back(method<&m_migrate_account>("migrate_account", {"pathToDb"}, account_id()));
  t.push_back(method<&m_remove_account>("remove_account", {"accountId"}, null_t()));
  t.push_back(method<&m_get_all_account_ids>("get_all_account_ids", {}, array(account_id())));
  // The argument is called "id" here, not "accountId" as in the methods around it.
  t.push_back(method<&m_select_account>("select_account", {"id"}, null_t()));
  // Nullable because the handler answers null when no account is selected.
  t.push_back(method<&m_get_selected_account_id>("get_selected_account_id", {}, nullable(account_id())));
  t.push_back(method<&m_set_accounts_order>("set_accounts_order", {"order"}, null_t()));
  t.push_back(method<&m_get_all_accounts>("get_all_accounts", {}, array(ref("Account"))));
  t.push_back(method<&m_start_io_for_all_accounts>("start_io_for_all_accounts", {}, null_t()));
  t.push_back(method<&m_stop_io_for_all_accounts>("stop_io_for_all_accounts", {}, null_t()));
  t.push_back(method<&m_background_fetch>("background_fetch", {"timeoutInSeconds"}, null_t()));
  t.push_back(method<&m_stop_background_fetch>("stop_background_fetch", {}, null_t()));
  t.push_back(method<&m_start_io>("start_io", {"accountId"}, null_t()));
  t.push_back(method<&m_stop_io>("stop_io", {"accountId"}, null_t()));
  t.push_back(method<&m_get_account_info>("get_account_info", {"accountId"}, ref("Account")));
  // These names have to match what push_state_name returns; a new state must be added in both
  // places.
  t.push_back(method<&m_get_push_state>("get_push_state", {"accountId"},
                                        one_of_names({"NotConnected", "Heartbeat", "Connected"})));
  t.push_back(method<&m_get_account_file_size>("get_account_file_size", {"accountId"}, u64()));
  t.push_back(method<&m_get_provider_info>("get_provider_info", {"accountId", "email"},
                                           nullable(ref("ProviderInfo"))));
  t.push_back(method<&m_is_configured>("is_configured", {"accountId"}, boolean()));
  t.push_back(method<&m_get_info>("get_info", {"accountId"}, text_map()));
  t.push_back(method<&m_get_storage_usage_report_string>("get_storage_usage_report_string",
                                                         {"accountId"}, string()));
  t.push_back(method<&m_get_blob_dir>("get_blob_dir", {"accountId"}, nullable(string())));
  t.push_back(method<&m_get_migration_error>("get_migration_error", {"accountId"}, nullable(string())));
  t.push_back(method<&m_copy_to_blob_dir>("copy_to_blob_dir", {"accountId", "path"}, string()));
}

}  // namespace avelin::api
