/*
 * Checks the quota rules from the inside out: first the highest percentage over roots and
 * resources, then the decision to warn or re-arm, both as tables of plain values without a server.
 * The last test stores records in a test context and moves a test clock to see when an update is
 * due.
 */
#include <gtest/gtest.h>

#include <limits>

#include "context/context.hpp"
#include "scheduler/server_state.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

imap_proto::QuotaResource res(std::string name, uint64_t usage, uint64_t limit) {
  return {std::move(name), usage, limit};
}

TEST(QuotaTest, HighestUsageOverRootsAndResources) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    QuotaRoots roots;
    uint64_t percent;
    std::string root, resource;
  };
  // In the overflow case kMax / 10 times 100 does not fit, so the product is held at kMax and
  // divided by 1000. In the case of equal ones, 5 of 10 and 1 of 2 are both 50 %, and the later
  // resource is reported.
  const Case cases[] = {
      {"limit zero is 0 %", {{"", {res("STORAGE", 0, 0)}}}, 0, "", "STORAGE"},
      {"two roots, the higher wins", {{"a", {res("STORAGE", 90, 100)}}, {"b", {res("STORAGE", 92, 100)}}}, 92, "b", "STORAGE"},
      {"higher root first", {{"a", {res("STORAGE", 97, 100)}}, {"b", {res("MESSAGE", 10, 100)}}}, 97, "a", "STORAGE"},
      {"equal ones: the later wins", {{"r", {res("STORAGE", 5, 10), res("MESSAGE", 1, 2)}}}, 50, "r", "MESSAGE"},
      {"overflow saturates", {{"r", {res("STORAGE", kMax / 10, 1000)}}}, kMax / 1000, "r", "STORAGE"},
      {"over the limit", {{"r", {res("MESSAGE", 150, 100)}}}, 150, "r", "MESSAGE"},
  };
  for (const auto& c : cases) {
    auto h = get_highest_usage(c.roots);
    ASSERT_TRUE(h) << c.name;
    EXPECT_EQ(h->percent, c.percent) << c.name;
    EXPECT_EQ(h->root, c.root) << c.name;
    EXPECT_EQ(h->resource, c.resource) << c.name;
  }
  auto none = get_highest_usage({{"empty", {}}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "no quota_resource found, this is unexpected");
}

TEST(QuotaTest, WarningLevelsWarnOnceEachAndRearmAtSeventyFive) {
  struct Case {
    uint64_t highest;
    int64_t stored;
    QuotaWarning due;
  };
  // The pairs sit on the edges: 79 and 80 around the first level, 95 after 94 at the second, 76
  // and 75 around the re-arm point. The last row shows that low usage asks for re-arming even when
  // nothing was stored.
  const Case cases[] = {
      {85, 0, QuotaWarning::Warn},  {85, 85, QuotaWarning::None}, {80, 0, QuotaWarning::Warn},
      {79, 0, QuotaWarning::None},  {96, 85, QuotaWarning::Warn}, {97, 96, QuotaWarning::None},
      {95, 94, QuotaWarning::Warn}, {76, 96, QuotaWarning::None}, {75, 96, QuotaWarning::Rearm},
      {0, 0, QuotaWarning::Rearm},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quota_warning_due(c.highest, c.stored), c.due) << c.highest << " after " << c.stored;
}

TEST(QuotaTest, NeedsUpdatePerTransportByAge) {
  testing::TestContext t;
  test_clock::Scope clock(1'800'000'000);
  EXPECT_TRUE(quota_needs_update(*t, 1, 60));
  // Empty roots are enough, as only the presence and the age of the record count.
  t->server_records().set_quota(1, QuotaInfo{QuotaRoots{}, system_time_now()});
  test_clock::advance(std::chrono::seconds(59));
  EXPECT_FALSE(quota_needs_update(*t, 1, 60));
  EXPECT_TRUE(quota_needs_update(*t, 2, 60));  // another transport keeps its own record
  // At exactly 60 seconds the update is due, so the bound is inclusive.
  test_clock::advance(std::chrono::seconds(1));
  EXPECT_TRUE(quota_needs_update(*t, 1, 60));
}

}  // namespace
}  // namespace avelin
