// The newest schema of a new database as statements compiled in.
#include "sql/migrations/migrations.hpp"

namespace avelin::migrations {

namespace {

constexpr const char* kNewestSchemaStatements[] = {
#include "sql/migrations/newest_schema.inc"
};

}  // namespace

std::span<const char* const> newest_schema() { return kNewestSchemaStatements; }

}  // namespace avelin::migrations
