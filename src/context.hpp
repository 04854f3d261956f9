// The shared handle of one account (first version: what the database layer uses).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text.hpp"
#include "config.hpp"
#include "events/events.hpp"
#include "sql/sql.hpp"

namespace avelin {

struct OwnKeyState;

class Context {
 public:
  Context(std::filesystem::path dbfile, uint32_t id = 1,
          std::shared_ptr<Events> events = std::make_shared<Events>());
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  uint32_t get_id() const { return id_; }
  const std::filesystem::path& get_blobdir() const { return blobdir_; }
  Events& events() const { return *events_; }
  void emit_event(EventType typ) const;

  // Opens the database when the passphrase fits; false (database left closed) when not.
  Result<bool> open(std::string passphrase);

  void set_migration_error(std::string text);
  std::optional<std::string> get_migration_error() const;
  void set_last_error(std::string text) const;
  std::string get_last_error() const;

  Result<std::optional<std::string>> get_config(Config key) const;
  Result<void> set_config(Config key, std::optional<std::string_view> value) const;
  Result<bool> get_config_bool(Config key) const;
  template <class T>
  Result<std::optional<T>> get_config_parsed(Config key) const {
    AV_TRY(auto v, get_config(key));
    if (!v) return std::nullopt;
    return text::parse_int<T>(*v);
  }
  Result<int64_t> get_config_i64(Config key) const;
  Result<std::string> get_configured_addr() const;

  // The message id of the debug-logging app, when one is set.
  std::optional<uint32_t> debug_logging() const;
  void set_debug_logging(std::optional<uint32_t> msg_id) const;

  mutable Sql sql;

  // The own key's fingerprint cache and generation lock (see key_state.hpp).
  OwnKeyState& own_key_state() const { return *own_key_state_; }

 private:
  uint32_t id_;
  std::filesystem::path blobdir_;
  std::shared_ptr<Events> events_;
  mutable std::mutex mutex_;
  std::optional<std::string> migration_error_;
  mutable std::string last_error_;
  mutable std::optional<uint32_t> debug_logging_;
  std::shared_ptr<OwnKeyState> own_key_state_;
};

// Records the debug-logging app (or clears it) in `debug_logging`.
Result<void> set_debug_logging_xdc(const Context& ctx, std::optional<uint32_t> msg_id);

// Resolves "$BLOBDIR/..." inside the account's blob directory.
std::filesystem::path get_abs_path(const Context& ctx, const std::filesystem::path& path);

// Removes one plain file, emitting DeletedBlobFile with the caller's path.
Result<void> delete_file(const Context& ctx, const std::filesystem::path& path);

}  // namespace avelin
