/*
 * Checks the token functions against a fresh account database in each test, then asks SQLite for
 * its query plans. The rows are chosen so that a query that forgot one of its conditions would
 * find a different token.
 */
#include "token/token.hpp"

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "sql/sql.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using NS = TokenNamespace;

TEST(Tokens, LookupTakesTheNewestOfItsNamespaceAndForeignKey) {
  testing::TestContext t;
  Context& ctx = *t;
  // The newer token goes in first, so insertion order and time order disagree and a lookup by last
  // row would return "early".
  ASSERT_TRUE(insert_token(ctx, NS::Auth, "grp", "late", 200));
  ASSERT_TRUE(insert_token(ctx, NS::Auth, "grp", "early", 100));
  ASSERT_TRUE(insert_token(ctx, NS::InviteNumber, "grp", "number", 50));
  // The oldest row of all: without the foreign key condition, the lookup for the own contact would
  // return "late" instead.
  ASSERT_TRUE(insert_token(ctx, NS::Auth, std::nullopt, "own", 10));

  EXPECT_EQ(*lookup_token(ctx, NS::Auth, "grp"), "late");
  EXPECT_EQ(*lookup_token(ctx, NS::InviteNumber, "grp"), "number");
  // An absent foreign key is the empty one: the own contact's invitation.
  EXPECT_EQ(*lookup_token(ctx, NS::Auth, std::nullopt), "own");
  EXPECT_EQ(*lookup_token(ctx, NS::Auth, ""), "own");
  // The own contact has an Auth token only; the number stored for "grp" must not show up here.
  EXPECT_EQ(*lookup_token(ctx, NS::InviteNumber, std::nullopt), std::nullopt);
  EXPECT_EQ(*lookup_token(ctx, NS::Auth, "other"), std::nullopt);
}

TEST(Tokens, ExistenceIgnoresTheForeignKeyButNotTheNamespace) {
  testing::TestContext t;
  Context& ctx = *t;
  ASSERT_TRUE(insert_token(ctx, NS::Auth, "grp", "code", 1));
  ASSERT_TRUE(insert_token(ctx, NS::InviteNumber, "", "number", 1));
  // Each token is looked up in its own namespace and in the other one, so an answer that ignored
  // the namespace would fail on either side.
  EXPECT_TRUE(*token_exists(ctx, NS::Auth, "code"));
  EXPECT_FALSE(*token_exists(ctx, NS::InviteNumber, "code"));
  EXPECT_TRUE(*token_exists(ctx, NS::InviteNumber, "number"));
  EXPECT_FALSE(*token_exists(ctx, NS::Auth, "number"));

  auto found = lookup_auth_token(ctx, "code");
  // Checks the result first and then the optional in it, since both are dereferenced below.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->foreign_key, "grp");
  EXPECT_EQ((*found)->timestamp, 1);
  // "number" is in the table, but as an invitation number, so it must not pass for an
  // authentication code.
  EXPECT_EQ(*lookup_auth_token(ctx, "number"), std::nullopt);
}

TEST(Tokens, DeletionTakesBothNamespacesOfOneForeignKeyOnly) {
  testing::TestContext t;
  Context& ctx = *t;
  // Gives six rows, from "i-a" and "s-a" to "i-" and "s-" for the empty key, so each deletion has
  // neighbours that must survive.
  for (const char* fk : {"a", "b", ""}) {
    ASSERT_TRUE(insert_token(ctx, NS::InviteNumber, fk, std::string("i-") + fk, 1));
    ASSERT_TRUE(insert_token(ctx, NS::Auth, fk, std::string("s-") + fk, 1));
  }
  // The same token twice is two rows.
  ASSERT_TRUE(insert_token(ctx, NS::Auth, "a", "s-a", 1));
  EXPECT_EQ(*ctx.sql.count("SELECT COUNT(*) FROM tokens WHERE token='s-a'"), 2u);

  ASSERT_TRUE(delete_tokens_for(ctx, "a"));
  EXPECT_FALSE(*token_exists(ctx, NS::InviteNumber, "i-a"));
  // Holds only if both copies of "s-a" are gone.
  EXPECT_FALSE(*token_exists(ctx, NS::Auth, "s-a"));
  EXPECT_TRUE(*token_exists(ctx, NS::Auth, "s-b"));
  ASSERT_TRUE(delete_tokens_for(ctx, ""));
  EXPECT_FALSE(*token_exists(ctx, NS::Auth, "s-"));
  // The empty key must match only itself, so the rows of "b" are still there.
  EXPECT_TRUE(*token_exists(ctx, NS::InviteNumber, "i-b"));
}

// Every shown invitation adds a row; the handshake's lookups must not scan the table.
TEST(Tokens, LookupsUseAnIndex) {
  testing::TestContext t;
  auto plan = [&](std::string_view sql) {
    // EXPLAIN QUERY PLAN only plans the statement, so the two values merely fill its placeholders.
    // Column 3 of its rows is the readable detail, such as "SEARCH ... USING INDEX ...".
    auto rows = t->sql.query_list(std::string("EXPLAIN QUERY PLAN ") + std::string(sql),
                                  {int64_t{110}, "x"},
                                  [](const Row& r) { return r.get<std::string>(3); });
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::string all;
    // A failed query gives an empty plan, in which the searches below find nothing, so the test
    // fails without reading a missing value.
    for (const auto& s : rows.value_or(std::vector<std::string>{})) all += s + "\n";
    return all;
  };
  EXPECT_NE(plan("SELECT COUNT(*) FROM tokens WHERE namespc=? AND token=?;").find("USING"),
            std::string::npos);
  // The authentication code's lookup reads the index alone.
  EXPECT_NE(plan("SELECT foreign_key, timestamp FROM tokens WHERE namespc=? AND token=?")
                .find("USING COVERING INDEX"),
            std::string::npos);
  // Here the second placeholder is the foreign key, not the token, so this query needs an index on
  // other columns than the two above.
  EXPECT_NE(plan("SELECT token FROM tokens WHERE namespc=? AND foreign_key=? ORDER BY "
                 "timestamp DESC LIMIT 1")
                .find("USING"),
            std::string::npos);
}

}  // namespace
}  // namespace avelin
