/*
 * Reads an account's settings from the `config` and `transports` tables and writes those that need
 * only the database. A read goes from `get_opt` (environment, computed or stored value) through
 * `read_setting` (defaults) to `get`, whose text the typed readers parse and rules such as
 * `delete_server_after` combine. Two caches save queries: the values a `SettingsReadsKept` object
 * holds for its own thread, and the own addresses in `own_`, shared by threads under `own_mu_`. A
 * write tells neither cache; both compare `settings_version()` with the version they were filled
 * at.
 */
#include "config/config_store.hpp"

#include "config/settings_reads_kept.hpp"

#include <array>
#include <cstdlib>

#include "base/unicode.hpp"
#include "contact-tools/address.hpp"
#include "tools/file_helpers.hpp"

namespace avelin {

namespace fs = std::filesystem;

ConfigStore::ConfigStore(Sql& sql, fs::path blobdir) : sql_(sql), blobdir_(std::move(blobdir)) {}

// ---------------------------------------------------------------- reading

namespace {

// The name of the variable that overrides a key, made once for all keys: settings are read
// on nearly every path, several times for each received mail.
const std::string& override_variable(Config key) {
  // Built by the first call, while C++ makes other threads wait for the static. The index is the
  // key's byte value, hence 256 places. `bcc_self` becomes "AVELIN_BCC_SELF"; a dot stays, so
  // `sys.version` becomes "AVELIN_SYS.VERSION".
  static const auto names = [] {
    std::array<std::string, 256> n;
    for (Config k : all_config_keys())
      n[static_cast<uint8_t>(k)] = "AVELIN_" + text::ascii_upper(config_key_name(k));
    return n;
  }();
  return names[static_cast<uint8_t>(key)];
}

}  // namespace

// The override is looked up before the switch, so it also replaces computed keys and skips what is
// done to a stored value: an avatar path from the environment is not resolved against `blobdir_`.
Result<std::optional<std::string>> ConfigStore::get_opt(Config key) const {
  // A value that is not UTF-8 is passed over as if unset. The text is copied at once, since a
  // later `setenv` may change what `getenv` points to.
  if (const char* v = std::getenv(override_variable(key).c_str()); v && text::is_valid_utf8(v))
    return std::optional<std::string>(v);
  switch (key) {
    case Config::Selfavatar: {
      AV_TRY(auto v, sql_.get_raw_config(config_key_name(key)));
      if (!v) return v;
      // The database holds a reference, while readers get a path. File names need not be UTF-8, so
      // the path is repaired before it goes out as text.
      FileEnv env;
      env.blobdir = blobdir_;
      AV_TRY(fs::path abs, resolve_file_path(env, *v));
      return std::optional<std::string>(text::repair_utf8(abs.string()));
    }
    case Config::Displayname: {
      // The profile forms store the name field as typed, also empty: an empty name is no name,
      // so that every reader falls back to the address.
      AV_TRY(auto v, sql_.get_raw_config(config_key_name(key)));
      if (v && v->empty()) return std::optional<std::string>();
      return v;
    }
    case Config::SysVersion:
      return std::optional<std::string>(kCoreVersion);
    case Config::SysMsgsizeMaxRecommended:
      return std::optional<std::string>("18874368");
    case Config::SysConfigKeys: {
      // A blank stands on both sides of each name, so a search for " addr " matches whole names
      // only, the first and last included. The text ends in two blanks: one after the last name
      // and one more.
      std::string s = " ";
      for (Config k : all_config_keys()) {
        s += config_key_name(k);
        s += ' ';
      }
      s += ' ';
      return std::optional<std::string>(std::move(s));
    }
    default:
      return sql_.get_raw_config(config_key_name(key));
  }
}

// Asks for the row alone: an override or a default does not count as stored, but an empty text
// does.
Result<bool> ConfigStore::is_stored(Config key) const {
  AV_TRY(auto v, sql_.get_raw_config(config_key_name(key)));
  return v.has_value();
}

namespace {

Result<std::optional<std::string>> read_setting(const ConfigStore& store, Config key) {
  AV_TRY(auto v, store.get_opt(key));
  // A stored empty text is a value too and keeps the default away.
  if (v) return v;
  switch (key) {
    case Config::Addr:
      return store.get_opt(Config::ConfiguredAddr);
    // Unset, this key depends on two others: "0" with bcc_self on, else "1" for is_brisko, else
    // "0". Both are read through `get`, so this runs nested inside the outer `get` and may add to
    // the same kept values.
    case Config::DeleteServerAfter: {
      AV_TRY(bool bcc, store.get_bool(Config::BccSelf));
      if (bcc) return std::optional<std::string>("0");
      AV_TRY(bool brisko, store.is_brisko());
      return std::optional<std::string>(brisko ? "1" : "0");
    }
    default:
      if (auto d = config_default(key)) return std::optional<std::string>(*d);
      return std::optional<std::string>();
  }
}

// Innermost object of the calling thread, the head of a chain linked by `outer_`. As each thread
// has its own chain, walking it takes no lock.
thread_local SettingsReadsKept* settings_reads_kept = nullptr;

}  // namespace

// `of` must run before the body makes this object the head. If the thread already keeps reads for
// the same store, the new object stays inactive and reads go on filling the outer one.
SettingsReadsKept::SettingsReadsKept(const ConfigStore& store)
    : store_(&store), outer_(settings_reads_kept), active_(of(store) == nullptr) {
  settings_reads_kept = this;
}

// Restores the head seen at construction, so these objects must end on the thread that made them
// and in reverse order; otherwise the chain would lead to a destroyed one.
SettingsReadsKept::~SettingsReadsKept() { settings_reads_kept = outer_; }

// Stores are told apart by address. With objects for stores A, B and again A nested, a lookup for
// A skips the inactive innermost one and B's, and ends at the outermost.
SettingsReadsKept* SettingsReadsKept::of(const ConfigStore& store) {
  for (SettingsReadsKept* s = settings_reads_kept; s; s = s->outer_)
    if (s->store_ == &store && s->active_) return s;
  return nullptr;
}

// Keeps values only while the calling thread has an active `SettingsReadsKept` for this store. A
// none is kept like a value, so an unset key is not queried again; a failed read returns early and
// is not kept.
Result<std::optional<std::string>> ConfigStore::get(Config key) const {
  SettingsReadsKept* kept = SettingsReadsKept::of(*this);
  if (!kept) return read_setting(*this, key);
  // The version before the read, as the read may see a write that ends meanwhile.
  const Sql::TablesVersion version = sql_.settings_version();
  // One changed version drops all kept values, as it does not tell which key was written.
  if (version != kept->version_) {
    kept->values_.clear();
    kept->version_ = version;
  }
  for (const auto& [k, v] : kept->values_)
    if (k == key) return v;
  AV_TRY(auto v, read_setting(*this, key));
  // A nested read (the default of one key from others) may have found a newer version.
  if (kept->version_ == version) kept->values_.emplace_back(key, v);
  return v;
}

// Zero stands for none, for text that is no number and for a number that does not fit, so a caller
// that must tell these apart needs `get_parsed`.
Result<int32_t> ConfigStore::get_int(Config key) const {
  AV_TRY(auto v, get_parsed<int32_t>(key));
  return v.value_or(0);
}
Result<uint32_t> ConfigStore::get_u32(Config key) const {
  AV_TRY(auto v, get_parsed<uint32_t>(key));
  return v.value_or(0);
}
Result<int64_t> ConfigStore::get_i64(Config key) const {
  AV_TRY(auto v, get_parsed<int64_t>(key));
  return v.value_or(0);
}
// Any number but 0 is true, so "2" is true, while "true" is no number and gives false.
Result<bool> ConfigStore::get_bool(Config key) const {
  AV_TRY(auto v, get_parsed<int32_t>(key));
  return v.value_or(0) != 0;
}
// Goes past `get` to `get_opt`, so a built-in default is not taken for the user's choice.
// Unreadable text such as "yes" counts as no choice.
Result<std::optional<bool>> ConfigStore::get_explicit_bool(Config key) const {
  AV_TRY(auto v, get_opt(key));
  if (!v) return std::optional<bool>();
  auto n = parse_number<int32_t>(*v);
  if (!n) return std::optional<bool>();
  return std::optional<bool>(*n != 0);
}

// Turns the stored number into a delay: 0 means never (none), 1 means at once (a delay of 0), and
// a larger one such as 3600 is the delay itself.
Result<std::optional<int64_t>> ConfigStore::delete_server_after() const {
  AV_TRY(auto v, get_parsed<int64_t>(Config::DeleteServerAfter));
  int64_t n = v.value_or(0);
  if (n == 0) return std::optional<int64_t>();
  if (n == 1) return std::optional<int64_t>(0);
  return std::optional<int64_t>(n);
}

// Here 1 has no special meaning and stays a delay of 1; only 0, or text that is no number, gives
// none.
Result<std::optional<int64_t>> ConfigStore::delete_device_after() const {
  AV_TRY(int32_t n, get_int(Config::DeleteDeviceAfter));
  if (n == 0) return std::optional<int64_t>();
  return std::optional<int64_t>(n);
}

Result<bool> ConfigStore::may_send_sync_items() const {
  AV_TRY(bool sync, get_bool(Config::SyncMsgs));
  if (!sync) return false;
  AV_TRY(bool bcc, get_bool(Config::BccSelf));
  if (!bcc) return false;
  AV_TRY(bool bot, get_bool(Config::Bot));
  return !bot;
}

Result<bool> ConfigStore::mvbox_watch_enabled() const {
  AV_TRY(bool mvbox_move, get_bool(Config::MvboxMove));
  if (mvbox_move) return true;
  AV_TRY(bool only, get_bool(Config::OnlyFetchMvbox));
  if (only) return true;
  AV_TRY(bool brisko, is_brisko());
  return !brisko;
}

Result<bool> ConfigStore::should_delete_to_trash() const {
  AV_TRY(auto explicit_flag, get_explicit_bool(Config::DeleteToTrash));
  if (explicit_flag) return *explicit_flag;
  // The provider database holds no delete-to-trash option yet.
  return false;
}

Result<bool> ConfigStore::is_brisko() const {
  return get_bool(Config::IsBrisko);
}

Result<bool> ConfigStore::is_configured() const {
  // Asked for each address of each incoming message: answered from the kept transports.
  bool any = false;
  AV_CHECK(with_own_addrs([&](const OwnAddrs& own) { any = !own.transports.empty(); }));
  return any;
}

// Ids 0 and 1 both mean the plain keys. Further transports read only their own row and then the
// built-in default: neither the environment nor the first transport's value reaches them.
Result<std::optional<std::string>> ConfigStore::get_transport(uint32_t transport_id,
                                                              Config key) const {
  if (transport_id <= 1) return get(key);
  AV_TRY(auto v, sql_.get_raw_config(transport_config_key(config_key_name(key), transport_id)));
  if (v) return v;
  if (auto d = config_default(key)) return std::optional<std::string>(*d);
  return std::optional<std::string>();
}

Result<void> ConfigStore::set_transport(uint32_t transport_id, Config key,
                                        std::optional<std::string_view> value) {
  if (transport_id <= 1) {
    AV_CHECK(set(key, value));
    return ok();
  }
  // Unlike `set`, this stores the value as given, without check or normal form.
  return sql_.set_raw_config(transport_config_key(config_key_name(key), transport_id), value);
}

// An empty text means that messages are not moved to a trash folder. Wanting the trash without
// having a folder for it is an error here, while `delete_msgs_target_or_expunge` answers that case
// with an empty text.
Result<std::string> ConfigStore::delete_msgs_target(uint32_t transport_id) const {
  AV_TRY(bool trash, should_delete_to_trash());
  if (!trash) return std::string();
  AV_TRY(auto folder, get_transport(transport_id, Config::ConfiguredTrashFolder));
  if (!folder) return fail("No configured trash folder");
  return *folder;
}

Result<std::vector<std::pair<uint32_t, std::string>>> ConfigStore::delete_msgs_targets() const {
  AV_TRY(auto ids, sql_.query_list("SELECT id FROM transports WHERE id>1 ORDER BY id", {},
                                   [](const Row& r) { return r.get<uint32_t>(0); }));
  std::vector<std::pair<uint32_t, std::string>> targets;
  AV_TRY(std::string first, delete_msgs_target(1));
  // The first transport's target goes in under id 0, not 1, and is there even when the table has
  // no rows. The others follow in rising order.
  targets.emplace_back(0, std::move(first));
  for (uint32_t id : ids) {
    AV_TRY(std::string target, delete_msgs_target(id));
    targets.emplace_back(id, std::move(target));
  }
  return targets;
}

Result<std::string> ConfigStore::delete_msgs_target_or_expunge(uint32_t transport_id) const {
  AV_TRY(bool trash, should_delete_to_trash());
  if (!trash) return std::string();
  AV_TRY(auto folder, get_transport(transport_id, Config::ConfiguredTrashFolder));
  return folder.value_or("");
}

Result<bool> ConfigStore::is_mvbox(uint32_t transport_id, std::string_view folder) const {
  AV_TRY(auto mvbox, get_transport(transport_id, Config::ConfiguredMvboxFolder));
  return mvbox && *mvbox == folder;
}

Result<std::string> ConfigStore::configured_addr() const {
  AV_TRY(auto v, get(Config::ConfiguredAddr));
  if (!v) return fail("No self addr configured");
  return *v;
}

// Calls `f` once on success and not at all on failure. On a hit `f` runs under `own_mu_`, so it
// must not call anything that comes back here: the mutex is not recursive. The addresses may be
// replaced afterwards, so `f` has to copy what it needs.
template <class F>
Result<void> ConfigStore::with_own_addrs(F&& f) const {
  const Sql::TablesVersion version = sql_.settings_version();
  {
    std::lock_guard lock(own_mu_);
    if (own_ && own_->version == version) {
      f(*own_);
      return ok();
    }
  }
  // One transaction reads both, so the primary address and the list belong to the same state. The
  // mutex is not held meanwhile; two threads may read at once, and the last one's result is kept.
  AV_TRY(OwnAddrs read, sql_.read_transaction([&](Connection& c) -> Result<OwnAddrs> {
    OwnAddrs r{version, std::nullopt, {}};
    AV_TRY(r.primary, c.query_value<std::string>(
                          "SELECT value FROM config WHERE keyname='configured_addr'"));
    AV_TRY(r.transports, c.query_list("SELECT addr FROM transports ORDER BY addr", {},
                                      [](const Row& row) { return row.get<std::string>(0); }));
    return r;
  }));
  // Must come before the move below, which empties `read`.
  f(read);
  std::lock_guard lock(own_mu_);
  // Kept with the version read before it: a write that ended meanwhile makes it stale.
  own_ = std::move(read);
  return ok();
}

// Without a stored primary address the comparison with none is true for each row, so all
// transports are listed.
Result<std::vector<std::string>> ConfigStore::secondary_self_addrs() const {
  std::vector<std::string> out;
  AV_CHECK(with_own_addrs([&](const OwnAddrs& own) {
    for (const auto& a : own.transports)
      if (a != own.primary) out.push_back(a);
  }));
  return out;
}

Result<bool> ConfigStore::is_own_address(std::string_view addr) const {
  AV_TRY(auto primary, get(Config::ConfiguredAddr));
  if (primary && contact_tools::address_equals(addr, *primary)) return true;
  bool own = false;
  AV_CHECK(with_own_addrs([&](const OwnAddrs& own_addrs) {
    for (const auto& a : own_addrs.transports)
      if (a != own_addrs.primary && contact_tools::address_equals(addr, a)) own = true;
  }));
  return own;
}

// Tells apart a missing row, which leads to the settings, and a row without a provider, which ends
// in none. COALESCE makes the latter an empty text, whether the member is null or absent.
Result<std::optional<std::string>> ConfigStore::configured_provider_id() const {
  AV_TRY(auto addr, get(Config::ConfiguredAddr));
  if (!addr) return std::optional<std::string>();
  // "provider_id" of the stored login settings: a text, or null for none.
  AV_TRY(auto id, sql_.query_value<std::string>(
                      "SELECT COALESCE(json_extract(configured_param, '$.provider_id'), '') "
                      "FROM transports WHERE addr=?",
                      {*addr}));
  if (!id) {
    // Accounts from before transports keep the provider id in the settings.
    return get(Config::ConfiguredProvider);
  }
  if (id->empty()) return std::optional<std::string>();
  return id;
}

Result<void> ConfigStore::set_ui(std::string_view name, std::optional<std::string_view> value) {
  // The prefix keeps these freely named entries from overwriting a core setting such as "addr" in
  // the same table.
  if (!name.starts_with("ui.")) return fail("set_ui_config(): prefix missing.");
  return sql_.set_raw_config(name, value);
}

Result<std::optional<std::string>> ConfigStore::get_ui(std::string_view name) const {
  if (!name.starts_with("ui.")) return fail("get_ui_config(): prefix missing.");
  return sql_.get_raw_config(name);
}

// ---------------------------------------------------------------- writing

Result<std::optional<std::string>> ConfigStore::set(Config key,
                                                    std::optional<std::string_view> value) {
  if (key == Config::Selfavatar || key == Config::ConfiguredAddr)
    return fail(std::string(config_key_name(key)) + " is written by the account, not the store");
  // Runs before the write, so a refused value leaves the stored one as it was.
  AV_CHECK(check_bool_config_value(key, value));
  std::optional<std::string> stored;
  if (value) stored = std::string(*value);
  if (key == Config::Addr && value) stored = unicode::to_lower(*value);
  if (key == Config::Displayname && value) stored = contact_tools::normalize_single_line(*value);
  AV_CHECK(sql_.set_raw_config(config_key_name(key), stored));
  if (key == Config::MvboxMove) {
    // Every transport configures its folders again for the new setting.
    AV_TRY(auto ids, sql_.query_list("SELECT id FROM transports", {},
                                     [](const Row& r) { return r.get<uint32_t>(0); }));
    // Id 1 stands for the plain key, which is cleared even if the table has no such row. If it has
    // one, the key is just cleared twice.
    ids.push_back(1);
    for (uint32_t id : ids)
      AV_CHECK(sql_.set_raw_config(transport_config_key("folders_configured", id), std::nullopt));
  }
  return stored;
}

}  // namespace avelin
