// Fetching against a scripted server, for answers Dovecot cannot be made to give: a
// flags-only FETCH for a requested UID ahead of its body, answers out of order, a damaged
// or oversized response, a header without a sender; and the UID-set and classification
// tables.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include "imap-proto/tests/script_stream.hpp"
#include "imap/imap.hpp"
#include "imap/receive_interim.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using boost::asio::awaitable;
using imap_proto::testing::Script;
using imap_proto::testing::ScriptStream;

struct Handed {
  std::string mid;
  std::string data;
  bool seen;
  std::optional<uint32_t> partial;
};

struct FetchFixture {
  boost::asio::io_context io;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  testing::TestContext t;
  std::vector<Handed> handed;
  FetchFixture() {
    interim::set_receive_imf_for_tests([this](Context&, std::string_view mid,
                                              std::span<const uint8_t> data, bool seen,
                                              std::optional<uint32_t> partial)
                                           -> Result<std::optional<ReceivedMessage>> {
      handed.push_back({std::string(mid), std::string(data.begin(), data.end()), seen, partial});
      return std::optional<ReceivedMessage>(ReceivedMessage{});
    });
  }
  ~FetchFixture() { interim::set_receive_imf_for_tests(nullptr); }

  // Runs `body` with a session over the script.
  template <class F>
  void on_session(F body) {
    imap_proto::testing::run(io, [&](boost::asio::any_io_executor ex) -> awaitable<void> {
      async::InterruptChannel resync;
      Session s(std::make_unique<imap_proto::Client>(std::make_unique<ScriptStream>(ex, script),
                                                     limits),
                Capabilities{}, 1, resync);
      co_await body(s);
    });
    EXPECT_TRUE(script->done()) << script->mismatch;
  }

  // Runs fetch_many_msgs over the script; the UIDs reported, in order.
  std::vector<uint32_t> fetch(std::vector<uint32_t> uids, bool partial) {
    std::vector<uint32_t> reported;
    on_session([&](Session& s) -> awaitable<void> {
      std::map<uint32_t, std::string> mids;
      for (uint32_t u : uids) mids[u] = "m" + std::to_string(u) + "@x";
      ReportChannel reports(1000);
      auto r = co_await fetch_many_msgs(*t, s, "INBOX", uids, mids, partial, reports);
      EXPECT_TRUE(r) << r.error().to_string();
      while (auto item = reports.try_receive()) {
        if (!*item) break;
        reported.push_back((*item)->uid);
      }
    });
    return reported;
  }

  // One batch of new mail in INBOX, whose recorded next UID is 1; the server's is
  // `server_next`.
  Result<BatchResult> batch(uint32_t server_next) {
    Result<BatchResult> out = fail("not run");
    EXPECT_TRUE(t->sql.set_raw_config("configured_addr", "alice@example.test"));
    EXPECT_TRUE(set_uidvalidity(*t, 1, "INBOX", 7));
    EXPECT_TRUE(set_uid_next(*t, 1, "INBOX", 1));
    on_session([&](Session& s) -> awaitable<void> {
      s.selected_folder = "INBOX";
      s.selected_mailbox.emplace();
      s.selected_mailbox->uid_next = server_next;
      Imap imap;
      imap.transport_id = 1;
      out = co_await fetch_new_msg_batch(imap, *t, s, "INBOX", FolderMeaning::Inbox);
    });
    return out;
  }
  uint32_t uid_next() { return get_uid_next(*t, 1, "INBOX").value_or(0); }

  imap_proto::Limits limits;
};

// An IMAP literal.
std::string lit(std::string_view data) {
  return "{" + std::to_string(data.size()) + "}\r\n" + std::string(data);
}
constexpr std::string_view kPrefetch =
    " (UID INTERNALDATE RFC822.SIZE FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID DATE "
    "X-MICROSOFT-ORIGINAL-MESSAGE-ID FROM IN-REPLY-TO REFERENCES CHAT-VERSION AUTO-SUBMITTED "
    "AUTOCRYPT-SETUP-MESSAGE)])\r\n";
// The prefetch answer for one chat message from a known sender, under the response name
// `name`.
std::string prefetched(uint32_t uid, uint64_t size = 40, std::string_view name = "FETCH",
                       std::string_view uid_text = {}) {
  const std::string u = std::to_string(uid);
  return "* " + u + " " + std::string(name) + " (UID " + (uid_text.empty() ? u : std::string(uid_text)) +
         " RFC822.SIZE " + std::to_string(size) +
         " FLAGS () BODY[HEADER.FIELDS (MESSAGE-ID FROM CHAT-VERSION)] " +
         lit("Message-ID: <m" + u + "@x>\r\nFrom: bob@example.net\r\nChat-Version: 1.0\r\n\r\n") +
         ")\r\n";
}
std::string body(uint32_t uid) {
  const std::string u = std::to_string(uid);
  return "* " + u + " FETCH (UID " + u + " FLAGS () BODY[] " + lit("body " + u) + ")\r\n";
}

TEST(FetchManyMsgs, TakesOnlyTheResponseWithTheBodyAndHandsOverInRequestOrder) {
  FetchFixture f;
  f.script->expect("A1 UID FETCH 5:7 (FLAGS BODY.PEEK[])\r\n")
      .send(
          // A flags-only update for a requested UID before its body: not the message.
          "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n"
          "* 3 FETCH (UID 7 FLAGS () BODY[] {5}\r\nseven)\r\n"
          "* 2 FETCH (UID 6 FLAGS () BODY[] {3}\r\nsix)\r\n"
          "* 1 FETCH (UID 5 FLAGS () BODY[] {4}\r\nfive)\r\n"
          "* 4 FETCH (UID 99 FLAGS () BODY[] {1}\r\nx)\r\n"
          "A1 OK done\r\n");
  EXPECT_EQ(f.fetch({5, 6, 7}, false), (std::vector<uint32_t>{5, 6, 7}));
  ASSERT_EQ(f.handed.size(), 3u);
  EXPECT_EQ(f.handed[0].data, "five");
  EXPECT_TRUE(f.handed[0].seen);  // the flags of the update are merged
  EXPECT_EQ(f.handed[1].data, "six");
  EXPECT_EQ(f.handed[2].mid, "m7@x");
}

TEST(FetchManyMsgs, AUidWhoseBodyWasDamagedIsNotReported) {
  FetchFixture f;
  f.script->expect("A1 UID FETCH 1:3 (FLAGS RFC822.SIZE BODY.PEEK[HEADER])\r\n")
      .send(
          "* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 900000 BODY[HEADER] {4}\r\nh1\r\n)\r\n"
          "* 2 GETCH (UID 2 FLAGS () RFC822.SIZE 9 BODY[HEADER] {4}\r\nh2\r\n)\r\n"
          "* 3 FETCH (UID 3 FLAGS (\\Deleted) BODY[HEADER] {4}\r\nh3\r\n)\r\n"
          "A1 OK done\r\n");
  // 2 never arrived: no report, so the batch does not count it as fetched. 3 is deleted on
  // the server: reported, not handed over.
  EXPECT_EQ(f.fetch({1, 2, 3}, true), (std::vector<uint32_t>{1, 3}));
  ASSERT_EQ(f.handed.size(), 1u);
  EXPECT_EQ(f.handed[0].partial, 900000u);
}

// A prefetch answer the client cannot read, damaged or under an unknown name, leaves no
// trace of its UID: the server's UID list shows it missing, the next UID stops there and
// the batch says so, while the messages around it are fetched.
TEST(FetchNewMsgBatch, AnUnreadablePrefetchAnswerHoldsTheNextUidAtItsMessage) {
  struct Case {
    const char* what;
    std::string damaged;
  } cases[] = {{"unknown response name", prefetched(2, 40, "GETCH")},
               {"malformed response", prefetched(2, 40, "FETCH", "two")}};
  for (const auto& c : cases) {
    FetchFixture f;
    f.script->expect("A1 UID FETCH 1:500" + std::string(kPrefetch))
        .send(prefetched(1) + c.damaged + prefetched(3) + "A1 OK done\r\n")
        .expect("A2 UID SEARCH UID 1:500\r\n")
        .send("* SEARCH 1 2 3\r\nA2 OK done\r\n")
        .expect("A3 UID FETCH 1,3 (FLAGS BODY.PEEK[])\r\n")
        .send(body(1) + body(3) + "A3 OK done\r\n");
    auto r = f.batch(4);
    EXPECT_FALSE(r) << c.what;
    ASSERT_EQ(f.handed.size(), 2u) << c.what;
    EXPECT_EQ(f.handed[1].data, "body 3");
    EXPECT_EQ(f.uid_next(), 2u) << c.what;
  }
}

// A message larger than the connection holds is not downloaded on every pass for ever: it
// is stored from its header as a partial download and the folder moves on.
TEST(FetchNewMsgBatch, AMessageTooLargeToHoldBecomesAPartialDownload) {
  FetchFixture f;
  f.limits.max_literal = 200;
  const std::string big(300, 'x');
  f.script->expect("A1 UID FETCH 1:500" + std::string(kPrefetch))
      .send(prefetched(1, big.size()) + "A1 OK done\r\n")
      .expect("A2 UID FETCH 1 (FLAGS BODY.PEEK[])\r\n")
      .send("* 1 FETCH (UID 1 FLAGS () BODY[] " + lit(big) + ")\r\nA2 OK done\r\n")
      .expect("A3 UID FETCH 1 (FLAGS RFC822.SIZE BODY.PEEK[HEADER])\r\n")
      .send("* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 300 BODY[HEADER] " +
            lit("Message-ID: <m1@x>\r\n\r\n") + ")\r\nA3 OK done\r\n");
  auto r = f.batch(2);
  EXPECT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(f.handed.size(), 1u);
  EXPECT_EQ(f.handed[0].partial, 300u);
  EXPECT_EQ(f.uid_next(), 2u);
}

// A sender the prefetched header does not name (a server that cuts the header section
// reads the same) is no reason to leave the message on the server: the pipeline decides.
TEST(FetchNewMsgBatch, AHeaderWithoutAReadableSenderIsDownloaded) {
  for (const char* from : {"", "From: \r\n", "From: <>\r\n"}) {
    FetchFixture f;
    const std::string head = "Message-ID: <m1@x>\r\n" + std::string(from) + "\r\n";
    f.script->expect("A1 UID FETCH 1:500" + std::string(kPrefetch))
        .send("* 1 FETCH (UID 1 RFC822.SIZE 40 FLAGS () BODY[HEADER.FIELDS (MESSAGE-ID FROM)] " +
              lit(head) + ")\r\nA1 OK done\r\n")
        .expect("A2 UID FETCH 1 (FLAGS BODY.PEEK[])\r\n")
        .send(body(1) + "A2 OK done\r\n");
    auto r = f.batch(2);
    EXPECT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(f.handed.size(), 1u) << from;
    EXPECT_EQ(f.uid_next(), 2u);
  }
}

// With a download limit, a message above it is fetched as its header only, in a FETCH of its
// own between the runs of whole ones, and each is handed over with or without its size.
TEST(FetchNewMsgBatch, ADownloadLimitSplitsTheRunsIntoWholeAndPartialFetches) {
  FetchFixture f;
  ASSERT_TRUE(f.t->set_config(Config::DownloadLimit, "163840"));
  f.script->expect("A1 UID FETCH 1:500" + std::string(kPrefetch))
      .send(prefetched(1) + prefetched(2, 200000) + prefetched(3) + "A1 OK done\r\n")
      .expect("A2 UID FETCH 1 (FLAGS BODY.PEEK[])\r\n")
      .send(body(1) + "A2 OK done\r\n")
      .expect("A3 UID FETCH 2 (FLAGS RFC822.SIZE BODY.PEEK[HEADER])\r\n")
      .send("* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 200000 BODY[HEADER] " +
            lit("Message-ID: <m2@x>\r\n\r\n") + ")\r\nA3 OK done\r\n")
      .expect("A4 UID FETCH 3 (FLAGS BODY.PEEK[])\r\n")
      .send(body(3) + "A4 OK done\r\n");
  auto r = f.batch(4);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->count, 3u);
  EXPECT_FALSE(r->more);
  ASSERT_EQ(f.handed.size(), 3u);
  EXPECT_EQ(f.handed[0].partial, std::nullopt);
  EXPECT_EQ(f.handed[1].partial, 200000u);
  EXPECT_EQ(f.handed[2].data, "body 3");
  EXPECT_EQ(f.uid_next(), 4u);
}

// A mail the pipeline fails on is reported all the same, so that it is not fetched for
// ever, and the user learns of it in the device chat; a UID without a Message-ID given is
// not handed over.
TEST(FetchManyMsgs, APipelineFailureIsReportedAndToldInTheDeviceChat) {
  FetchFixture f;
  interim::set_receive_imf_for_tests([&](Context&, std::string_view mid, std::span<const uint8_t>,
                                         bool, std::optional<uint32_t>)
                                         -> Result<std::optional<ReceivedMessage>> {
    f.handed.push_back({std::string(mid), "", false, std::nullopt});
    if (mid == "m1@x") return fail("a broken mail");
    return std::optional<ReceivedMessage>(ReceivedMessage{});
  });
  f.script->expect("A1 UID FETCH 1:2 (FLAGS BODY.PEEK[])\r\n")
      .send(body(1) + body(2) + "A1 OK done\r\n");
  EXPECT_EQ(f.fetch({1, 2}, false), (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(f.handed.size(), 2u);
  auto told = f.t->sql.query_value<std::string>(
      "SELECT txt FROM msgs WHERE txt LIKE '%Failed to receive a message%'");
  ASSERT_TRUE(told);
  ASSERT_TRUE(*told);
  EXPECT_NE(told->value().find("a broken mail"), std::string::npos) << told->value();

  FetchFixture g;
  g.script->expect("A1 UID FETCH 5 (FLAGS BODY.PEEK[])\r\n").send(body(5) + "A1 OK done\r\n");
  g.on_session([&](Session& s) -> awaitable<void> {
    ReportChannel reports(10);
    std::vector<uint32_t> uids{5};
    std::map<uint32_t, std::string> no_mids;
    auto r = co_await fetch_many_msgs(*g.t, s, "INBOX", uids, no_mids, false, reports);
    EXPECT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(reports.try_receive());
  });
  EXPECT_TRUE(g.handed.empty());
}

// A message whose header names no Message-ID is still placed, downloaded and handed over,
// under an id made up for it.
TEST(FetchNewMsgBatch, AMessageWithoutAMessageIdGetsOneMadeUp) {
  FetchFixture f;
  f.script->expect("A1 UID FETCH 1:500" + std::string(kPrefetch))
      .send("* 1 FETCH (UID 1 RFC822.SIZE 40 FLAGS () BODY[HEADER.FIELDS (MESSAGE-ID FROM)] " +
            lit("From: bob@example.net\r\nChat-Version: 1.0\r\n\r\n") + ")\r\nA1 OK done\r\n")
      .expect("A2 UID FETCH 1 (FLAGS BODY.PEEK[])\r\n")
      .send(body(1) + "A2 OK done\r\n");
  auto r = f.batch(2);
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(f.handed.size(), 1u);
  EXPECT_TRUE(f.handed[0].mid.starts_with("GEN_")) << f.handed[0].mid;
  auto row = f.t->sql.query_value<std::string>("SELECT rfc724_mid FROM imap WHERE uid=1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, f.handed[0].mid);
}

TEST(FetchManyMsgs, EmptyListSendsNothing) {
  FetchFixture f;
  EXPECT_TRUE(f.fetch({}, false).empty());
}

TEST(UidSets, RunsAndBatches) {
  auto sets = uid_sequence_sets({1, 2, 3, 5, 7, 8, 9});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].first, "1:3,5,7:9");
  std::vector<uint32_t> many;
  for (uint32_t u = 1000000; u < 1000000 + 400; u += 2) many.push_back(u);
  auto split = uid_sequence_sets(many);
  ASSERT_GT(split.size(), 1u);
  size_t total = 0;
  for (const auto& [text, uids] : split) {
    total += uids.size();
    EXPECT_LE(text.size(), 990u + 8);
  }
  EXPECT_EQ(total, many.size());

  UidBatches b({{1, 5, "A"}, {2, 6, "A"}, {3, 8, "A"}, {4, 9, "B"}, {5, 9, "B"}});
  auto one = b.next();
  ASSERT_TRUE(one);
  EXPECT_EQ(one->folder, "A");
  EXPECT_EQ(one->row_ids, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(one->uid_set, "5:6,8");
  auto two = b.next();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->uid_set, "9");  // equal UIDs share one entry
  EXPECT_EQ(two->row_ids, (std::vector<int64_t>{4, 5}));
  EXPECT_FALSE(b.next());
}

TEST(FolderMeaning, AttributesThenNames) {
  struct Case {
    std::string name;
    FolderMeaning meaning;
  } names[] = {{"INBOX", FolderMeaning::Inbox},   {"inbox", FolderMeaning::Inbox},
               {"Корзина", FolderMeaning::Trash}, {"КОРЗИНА", FolderMeaning::Trash},
               {"Papierkorb", FolderMeaning::Trash}, {"junk", FolderMeaning::Spam},
               {"Спам", FolderMeaning::Spam},     {"INBOX.Junk", FolderMeaning::Unknown},
               {"Archive", FolderMeaning::Unknown}};
  for (const auto& c : names) EXPECT_EQ(folder_meaning_by_name(c.name), c.meaning) << c.name;
  EXPECT_EQ(folder_meaning_by_flags({"\\HasNoChildren", "\\Trash"}), FolderMeaning::Trash);
  EXPECT_EQ(folder_meaning_by_flags({"\\Junk"}), FolderMeaning::Spam);
  EXPECT_EQ(folder_meaning_by_flags({"\\All", "\\Trash"}), FolderMeaning::Virtual);
  EXPECT_EQ(folder_meaning_by_flags({"\\important"}), FolderMeaning::Unknown);
}

TEST(HeaderAddresses, TheLastFromAndSeveralSenders) {
  auto parsed = mime::parse_header_block(
      "From: A <a@x.test>\r\nFrom: B <B@Y.test>\r\nTo: g: c@z.test, D@Z.test;\r\n\r\n");
  ASSERT_TRUE(parsed);
  auto from = from_header_addresses(parsed->headers);
  ASSERT_TRUE(from);
  EXPECT_EQ(from->addr, "b@y.test");
  EXPECT_TRUE(has_ambiguous_sender(parsed->headers));
  auto to = recipient_header_addresses(parsed->headers);
  ASSERT_EQ(to.size(), 2u);
  EXPECT_EQ(to[1].addr, "d@z.test");
}

}  // namespace
}  // namespace avelin
