// A database written out as the statements that make it again, and as lines to compare two
// databases by: how the newest schema's statements are written and held to the steps.
#pragma once

#include <string>
#include <vector>

namespace avelin {
class Sql;
namespace testing {

// The statements that make a database like `sql`'s: every object of its schema in the order
// it was made, each table's rows right after the table (before any trigger could fire on
// them), the AUTOINCREMENT counters last.
std::vector<std::string> schema_script_of(Sql& sql);

// The source file holding `statements` ("sql/migrations/newest_schema.inc"), one a line.
std::string schema_script_source(const std::vector<std::string>& statements);

// The schema table's rows in order, every row of every table with its row id, and the
// header fields the program sets or reads: one line each, equal for two databases alike.
std::vector<std::string> database_dump(Sql& sql);

// The lines only `a` has ("- ") and those only `b` has ("+ "), in order; empty when equal.
std::string line_diff(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace testing
}  // namespace avelin
