/*
 * Checks the header parser against a table of values, then the learning of server ids over a
 * series of mails. The Learning fixture keeps one context for a whole test, so the id set left by
 * one check is the input of the next and the order of the calls matters. The mails are written as
 * text and parsed, so the check gets its headers from the MIME parser.
 */
#include "mimeparser/authres.hpp"

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"

namespace avelin {
namespace {

TEST(Authres, OneHeaderValue) {
  struct Case {
    std::string_view value;
    std::string_view id;
    DkimOutcome outcome;
  } cases[] = {
      {"A; dkim=pass header.d=d.example", "A", DkimOutcome::Passed},
      {"A; dkim=pass header.i=@d.example", "A", DkimOutcome::Passed},
      {"A; dkim=pass header.d=other.example", "A", DkimOutcome::NoResult},
      {"A; dkim=fail header.d=d.example", "A", DkimOutcome::Failed},
      {"A;dkim=pass header.d=d.example", "A", DkimOutcome::NoResult},
      {"A; dkim=neutral (dkim=pass header.d=d.example) header.d=d.example", "A",
       DkimOutcome::Failed},
      {"A; dkim=", "A", DkimOutcome::Failed},
      {"two words; dkim=pass header.d=d.example", "invalidAuthservId", DkimOutcome::Passed},
      {"; spf=pass", "invalidAuthservId", DkimOutcome::NoResult},
      {"A (comment\nover lines); spf=pass", "invalidAuthservId", DkimOutcome::NoResult},
  };
  for (const auto& c : cases) {
    auto [id, outcome] = parse_authres_header(c.value, "d.example");
    EXPECT_EQ(id, c.id) << c.value;
    EXPECT_EQ(outcome, c.outcome) << c.value;
  }
}

struct Learning : ::testing::Test {
  testing::TestContext t;
  Result<bool> check(std::vector<std::string> values) {
    std::string mail;
    for (const auto& v : values)
      mail += "Authentication-Results: " + v + "\n";
    auto part = mime::parse(testing::crlf(mail + "From: x@d.example\n\nb\n"));
    return check_authentication_results(*t, part->headers, "x@d.example");
  }
  // "-" stands for a key that was never set, which keeps it apart from an empty stored value.
  std::string candidates() { return t->get_config(Config::AuthservIdCandidates)->value_or("-"); }
};

TEST_F(Learning, CandidatesNarrowOrMove) {
  EXPECT_EQ(check({}), true);
  EXPECT_EQ(candidates(), "-");
  EXPECT_EQ(check({"B; dkim=pass header.d=d.example", "A; dkim=fail"}), true);  // first decides
  EXPECT_EQ(candidates(), "A B");
  // {A, B} and {B, C} share B, so the failure reported by C is passed over.
  EXPECT_EQ(check({"C; dkim=fail", "B; dkim=pass header.d=d.example"}), true);
  EXPECT_EQ(candidates(), "B");
  EXPECT_EQ(check({"C; dkim=fail"}), false);
  EXPECT_EQ(candidates(), "C");
  // C is known, but one header has no DKIM result and the other passes for a different domain; a
  // known id without a verdict gives false.
  EXPECT_EQ(check({"C; spf=pass", "C; dkim=pass header.d=x"}), false);
}

TEST_F(Learning, InvalidFromFails) {
  auto part = mime::parse(testing::crlf("From: nobody\n\nb\n"));
  auto r = check_authentication_results(*t, part->headers, "nobody");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("invalid email nobody: ")) << r.error().to_string();
}

}  // namespace
}  // namespace avelin
