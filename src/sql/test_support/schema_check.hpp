// Compares an account database with the documented layout of the newest schema.
#pragma once

#include <string>
#include <vector>

namespace avelin {
class Sql;
namespace testing {
// One line per difference; empty when the database has exactly the expected layout.
// `key_contacts_map` tells whether that table is expected.
std::vector<std::string> schema_differences(Sql& sql, bool key_contacts_map);
}  // namespace testing
}  // namespace avelin
