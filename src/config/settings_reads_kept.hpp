// Settings read once for a stretch of work on one thread, such as a run of received mail
// stored in one write transaction, which reads the same few settings for every mail.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.hpp"
#include "sql/sql.hpp"

namespace avelin {

class ConfigStore;

// While one lives, this thread's `ConfigStore::get` of `store` answers a key it has read
// before from what it read, for as long as the settings version stays the one it was read
// at: any write to the settings or the transports, on this thread or another, makes every
// key read again. The environment's overrides are taken as they were at the first read of a
// key in the scope, so a scope is meant for one short stretch of work, never kept longer.
// Not for work inside `Sql::with_whole_transaction`, whose writes count only once it ends.
// Scopes on one thread nest; an inner one for a store that already has one adds nothing.
class SettingsReadsKept {
 public:
  explicit SettingsReadsKept(const ConfigStore& store);
  ~SettingsReadsKept();
  SettingsReadsKept(const SettingsReadsKept&) = delete;
  SettingsReadsKept& operator=(const SettingsReadsKept&) = delete;

 private:
  friend class ConfigStore;
  // The scope of `store` on this thread, if any.
  static SettingsReadsKept* of(const ConfigStore& store);

  const ConfigStore* store_;
  SettingsReadsKept* outer_;
  bool active_;
  Sql::TablesVersion version_{};
  std::vector<std::pair<Config, std::optional<std::string>>> values_;
};

}  // namespace avelin
