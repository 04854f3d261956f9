// The space the tables of the database take, for the storage report.
#pragma once

#include <cstdint>
#include <string>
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

}  // namespace avelin
