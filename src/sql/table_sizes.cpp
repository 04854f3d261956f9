#include "sql/table_sizes.hpp"

#include "sql/pool/connection.hpp"
#include "sql/sql.hpp"

namespace avelin {

namespace {

// "a""b" for a"b: the name as an SQL identifier, whatever it holds.
std::string quote_sql_identifier(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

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

Result<DatabaseUsage> database_usage(const Sql& sql) {
  AV_TRY(auto page_size, sql.query_value<int64_t>("PRAGMA page_size"));
  AV_TRY(auto page_count, sql.query_value<int64_t>("PRAGMA page_count"));
  DatabaseUsage u;
  u.bytes = page_size.value_or(0) * page_count.value_or(0);
  AV_TRY(u.tables, largest_tables(sql));
  for (const auto& t : u.tables) {
    // Table names come from the database, which may be a foreign backup: quoted, never
    // pasted into the statement as they stand.
    auto n = sql.query_value<int64_t>("SELECT COUNT(*) FROM " + quote_sql_identifier(t.name));
    u.rows.push_back(n ? *n : std::nullopt);
  }
  return u;
}

}  // namespace avelin
