/*
 * Reads and writes the rows of the `tokens` table, with one SQL statement per function and no
 * state of its own. The queries that token_test.cpp checks for index use are copied there as text,
 * so a changed query must be changed in both places.
 */
#include "token/token.hpp"

#include "context/context.hpp"
#include "sql/sql.hpp"

namespace avelin {

namespace {
// The enumerator's number is what the table stores, so changing it would leave existing rows
// unfound.
int64_t ns_value(TokenNamespace ns) { return static_cast<int64_t>(ns); }
}  // namespace

Result<void> insert_token(Context& ctx, TokenNamespace ns,
                          std::optional<std::string_view> foreign_key, std::string_view token,
                          int64_t timestamp) {
  // An absent key is stored as '' and not as NULL, because `foreign_key=?` never matches NULL in
  // SQL. A repeated token simply adds another row.
  AV_TRY(auto n, ctx.sql.execute(
                     "INSERT INTO tokens (namespc, foreign_key, token, timestamp) VALUES (?, ?, ?, ?)",
                     {ns_value(ns), foreign_key.value_or(""), token, timestamp}));
  (void)n;
  return ok();
}

Result<std::optional<std::string>> lookup_token(const Context& ctx, TokenNamespace ns,
                                                std::optional<std::string_view> foreign_key) {
  return ctx.sql.query_value<std::string>(
      "SELECT token FROM tokens WHERE namespc=? AND foreign_key=? ORDER BY timestamp DESC LIMIT 1",
      {ns_value(ns), foreign_key.value_or("")});
}

Result<bool> token_exists(const Context& ctx, TokenNamespace ns, std::string_view token) {
  AV_TRY(size_t n, ctx.sql.count("SELECT COUNT(*) FROM tokens WHERE namespc=? AND token=?;",
                                 {ns_value(ns), token}));
  return n != 0;
}

Result<void> delete_tokens_for(Context& ctx, std::string_view foreign_key) {
  // An empty key is no wildcard: it deletes just the tokens of the own contact's invitations.
  AV_TRY(auto n, ctx.sql.execute("DELETE FROM tokens WHERE foreign_key=?", {foreign_key}));
  (void)n;
  return ok();
}

Result<std::optional<AuthToken>> lookup_auth_token(const Context& ctx, std::string_view token) {
  // Bound to the Auth namespace, so an invitation number is not found here even if its text is
  // given.
  return ctx.sql.query_optional_row(
      "SELECT foreign_key, timestamp FROM tokens WHERE namespc=? AND token=?",
      {ns_value(TokenNamespace::Auth), token}, [](const Row& r) -> Result<AuthToken> {
        AV_TRY(auto fk, r.get<std::optional<std::string>>(0));
        // Both columns are read as optional, so a NULL becomes "" or 0 rather than a failed read.
        AV_TRY(auto ts, r.get<std::optional<int64_t>>(1));
        return AuthToken{fk.value_or(""), ts.value_or(0)};
      });
}

}  // namespace avelin
