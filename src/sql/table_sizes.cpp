#include "sql/table_sizes.hpp"

#include "sql/pool/connection.hpp"
#include "sql/sql.hpp"

namespace avelin {

Result<std::vector<TableSize>> largest_tables(const Sql& sql) {
  return sql.query_list(
      "SELECT name, SUM(pgsize) AS size FROM dbstat "
      "WHERE name IN (SELECT name FROM sqlite_master WHERE type='table') "
      "GROUP BY name ORDER BY size DESC LIMIT 10",
      {}, [](const Row& r) -> Result<TableSize> {
        AV_TRY(auto name, r.get<std::string>(0));
        AV_TRY(auto size, r.get<int64_t>(1));
        return TableSize{std::move(name), size};
      });
}

}  // namespace avelin
