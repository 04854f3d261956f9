// An account's settings over its database: reading with the environment override, the
// computed keys and the defaults, the typed readers and the rules built on several keys, and
// the writes that touch nothing but the `config` table. The Context owns one and forwards to
// it; writes that reach further (the avatar file, the primary transport, events, sync
// items, waking the loops) are the Context's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "sql/sql.hpp"

namespace avelin {

// The core's version text, which "sys.version" reads.
inline constexpr std::string_view kCoreVersion = "2.35.0";
inline constexpr std::string_view kCoreReleaseDate = "2025-12-16";

class ConfigStore {
 public:
  // `blobdir` resolves the stored avatar reference into a path.
  ConfigStore(Sql& sql, std::filesystem::path blobdir);
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // --- reading ---
  // Stored value with the "AVELIN_<KEY>" override and the computed "sys." keys; no default.
  Result<std::optional<std::string>> get_opt(Config key) const;
  Result<bool> is_stored(Config key) const;
  // The raw value, else the key's built-in default.
  Result<std::optional<std::string>> get(Config key) const;
  template <class T>
  Result<std::optional<T>> get_parsed(Config key) const {
    AV_TRY(auto v, get(key));
    if (!v) return std::optional<T>();
    return parse_number<T>(*v);
  }
  Result<int32_t> get_int(Config key) const;
  Result<uint32_t> get_u32(Config key) const;
  Result<int64_t> get_i64(Config key) const;
  Result<bool> get_bool(Config key) const;
  Result<std::optional<bool>> get_explicit_bool(Config key) const;

  Result<std::optional<int64_t>> delete_server_after() const;
  Result<std::optional<int64_t>> delete_device_after() const;
  Result<bool> may_send_sync_items() const;
  Result<bool> mvbox_watch_enabled() const;
  Result<bool> should_delete_to_trash() const;
  Result<bool> is_brisko() const;
  // True when the account has at least one transport.
  Result<bool> is_configured() const;

  // The folder keys hold one value per transport (see `transport_config_key`); the first
  // transport's are the plain keys, whose writes go through the Context.
  Result<std::optional<std::string>> get_transport(uint32_t transport_id, Config key) const;
  Result<void> set_transport(uint32_t transport_id, Config key,
                             std::optional<std::string_view> value);
  Result<std::string> delete_msgs_target(uint32_t transport_id) const;
  Result<std::vector<std::pair<uint32_t, std::string>>> delete_msgs_targets() const;
  Result<std::string> delete_msgs_target_or_expunge(uint32_t transport_id) const;
  Result<bool> is_mvbox(uint32_t transport_id, std::string_view folder) const;

  Result<std::string> configured_addr() const;
  Result<std::vector<std::string>> secondary_self_addrs() const;
  Result<bool> is_own_address(std::string_view addr) const;
  // The provider id of the primary transport; for accounts from before transports, the one
  // kept in the settings. None when no address is configured or no provider is known.
  Result<std::optional<std::string>> configured_provider_id() const;

  Result<void> set_ui(std::string_view name, std::optional<std::string_view> value);
  Result<std::optional<std::string>> get_ui(std::string_view name) const;

  // --- writing ---
  // Checks the value and stores it in its normal form (lower-case address, one-line display
  // name; a changed mvbox_move makes every transport configure its folders again). Returns
  // what was stored. The avatar and the configured address are refused: they need more than
  // the database.
  Result<std::optional<std::string>> set(Config key, std::optional<std::string_view> value);

  // Strict decimal: optional sign, digits, nothing else; none when it does not fit.
  template <class T>
  static std::optional<T> parse_number(std::string_view v) {
    return text::parse_int<T>(v);
  }

 private:
  // The transports' addresses and the stored primary one, as of `version`: every incoming
  // message asks whether its addresses are our own.
  struct OwnAddrs {
    Sql::TablesVersion version;
    std::optional<std::string> primary;
    std::vector<std::string> transports;  // in byte order
  };
  template <class F>
  Result<void> with_own_addrs(F&& f) const;

  Sql& sql_;
  std::filesystem::path blobdir_;
  mutable std::mutex own_mu_;
  mutable std::optional<OwnAddrs> own_;
};

}  // namespace avelin
