/*
 * Tests the queueing step on a real database, without building any mail. Each job goes through
 * insert(), which opens the transaction that insert_send_jobs expects of its caller, and the tests
 * then look at the smtp, imap_send and multi_device_sync tables. The parser for sync id lists is
 * tested apart, with no database.
 */
#include "send/send_jobs.hpp"

#include <gtest/gtest.h>

#include "context/context.hpp"
#include "sql/pool/connection.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using testing::TestContext;

// The addresses are numbered, so a lost, doubled or reordered recipient shows up when lists are
// compared.
std::vector<std::string> addresses(size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back("m" + std::to_string(i) + "@example.org");
  return out;
}

struct JobsTest : ::testing::Test {
  TestContext t;
  Result<std::vector<int64_t>> insert(const SendJob& job) {
    return t->sql.transaction([&](Connection& c) { return insert_send_jobs(c, job); });
  }
  struct SmtpRow {
    int64_t id;
    std::string mid, mime, recipients;
    int64_t msg_id;
  };
  // Ordered by id, which is the order of insertion, so rows line up with the returned ids and the
  // chunks.
  std::vector<SmtpRow> smtp_rows() {
    auto r = t->sql.query_list(
        "SELECT id, rfc724_mid, mime, recipients, msg_id FROM smtp ORDER BY id", {},
        [](const Row& row) -> Result<SmtpRow> {
          SmtpRow s;
          AV_TRY(s.id, row.get<int64_t>(0));
          AV_TRY(s.mid, row.get<std::string>(1));
          AV_TRY(s.mime, row.get<std::string>(2));
          AV_TRY(s.recipients, row.get<std::string>(3));
          AV_TRY(s.msg_id, row.get<int64_t>(4));
          return s;
        });
    EXPECT_TRUE(r) << r.error().to_string();
    return r.value_or(std::vector<SmtpRow>{});
  }
};

// 120 recipients at 50 per row need three rows of 50, 50 and 20. Joining the rows again must give
// the original list in its order.
TEST_F(JobsTest, ChunksRecipientsIntoRowsWithTheSameMail) {
  auto all = addresses(120);
  auto ids = insert(
      {"MIME", "mid@x", std::nullopt, MsgId{42}, all, 50, {ChatId{7}, {"AB12", "CD34"}, 1234}});
  ASSERT_TRUE(ids) << ids.error().to_string();
  auto rows = smtp_rows();
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(*ids, (std::vector<int64_t>{rows[0].id, rows[1].id, rows[2].id}));
  std::vector<std::string> seen;
  const size_t sizes[] = {50, 50, 20};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].mime, "MIME");
    EXPECT_EQ(rows[i].mid, "mid@x");
    EXPECT_EQ(rows[i].msg_id, 42);
    size_t n = 0;
    std::string_view rest = rows[i].recipients;
    // Cuts at each space; the last address has none after it, which empties the rest and ends the
    // loop.
    while (!rest.empty()) {
      auto sp = rest.find(' ');
      seen.emplace_back(rest.substr(0, sp));
      ++n;
      rest = sp == std::string_view::npos ? "" : rest.substr(sp + 1);
    }
    EXPECT_EQ(n, sizes[i]);
  }
  EXPECT_EQ(seen, all);
  // Each chunk keeps the gossip record, for whichever of them is sent.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM smtp WHERE gossip_chat_id=7 AND "
                          "gossip_fingerprints='AB12 CD34' AND gossip_time=1234"),
            3u);
}

// Two recipients end up in two rows of one each.
TEST_F(JobsTest, ChunkSizeZeroStillSends) {
  auto ids = insert({"MIME", "mid@x", std::nullopt, MsgId{42}, addresses(2), 0, {}});
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->size(), 2u);
}

TEST_F(JobsTest, SyncMessageGoesToImapAndTakesItsSyncRows) {
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(t->sql.execute("INSERT INTO multi_device_sync (item) VALUES ('x')"));
  // The three inserted rows have ids 1 to 3 and the job carries 1 and 3, so row 2 must survive.
  // The 120 recipients are there to show that a sync job writes no smtp row for them.
  auto ids =
      insert({"SYNC", "mid@x", std::vector<int64_t>{1, 3}, MsgId{42}, addresses(120), 50, {}});
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM imap_send WHERE mime='SYNC' AND msg_id=42"), 1u);
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM smtp"), 0u);
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM multi_device_sync"), 1u);
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM multi_device_sync WHERE id=2"), 1u);
}

// The trigger lets two rows in and aborts the third. As 120 recipients need three, the failure
// hits after two successful inserts, and the count of 0 proves that the transaction took them
// back.
TEST_F(JobsTest, AFailureInTheMiddleLeavesNoRow) {
  ASSERT_TRUE(t->sql.execute(
      "CREATE TRIGGER smtp_limit BEFORE INSERT ON smtp WHEN (SELECT COUNT(*) FROM smtp) >= 2 "
      "BEGIN SELECT RAISE(ABORT, 'queue full'); END"));
  auto ids = insert({"MIME", "mid@x", std::nullopt, MsgId{42}, addresses(120), 50, {}});
  ASSERT_FALSE(ids);
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM smtp"), 0u);
}

TEST(SyncIds, OnlyListsOfRowIds) {
  EXPECT_EQ(parse_sync_ids("1,2, 3"), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(parse_sync_ids("7"), (std::vector<int64_t>{7}));
  // Covers an empty text, a trailing comma, SQL after a number, a negative id and a letter. An
  // error is expected each time, not a shortened list.
  for (std::string_view bad : {"", "1,", "1) OR (1=1", "1; DROP TABLE smtp", "-1", "a"})
    EXPECT_FALSE(parse_sync_ids(bad)) << bad;
}

}  // namespace
}  // namespace avelin
