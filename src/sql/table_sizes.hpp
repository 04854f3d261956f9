// The space the tables of the database take, for the storage report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin {

class Sql;

struct TableSize {
  std::string name;
  int64_t bytes = 0;
  bool operator==(const TableSize&) const = default;
};
// The ten largest tables, largest first.
Result<std::vector<TableSize>> largest_tables(const Sql& sql);

struct DatabaseUsage {
  int64_t bytes = 0;  // page size times page count
  std::vector<TableSize> tables;  // as largest_tables gives them
  std::vector<std::optional<int64_t>> rows;  // of each table; none where counting failed
};
Result<DatabaseUsage> database_usage(const Sql& sql);

}  // namespace avelin
