/*
 * Checks the header helpers at two levels: single functions on literal text, and collect_headers
 * over mails parsed in turn. The Collect fixture keeps one set of outputs across merge() calls, so
 * the first merge in a test acts as the outer level and later ones as levels inside it. The order
 * of the merges is therefore part of each such test.
 */
#include "mimeparser/text/known_headers.hpp"

#include <gtest/gtest.h>

#include "mimeparser/test_support/mail_fixtures.hpp"

namespace avelin {
namespace {

using Names = std::set<std::string, std::less<>>;

TEST(KnownHeaders, NamesFollowTheTable) {
  EXPECT_EQ(known_header_name(KnownHeader::MessageId), "message-id");
  EXPECT_EQ(known_header_name(KnownHeader::ChatDispositionNotificationTo),
            "chat-disposition-notification-to");
  EXPECT_EQ(known_header_name(KnownHeader::IrohGossipTopic), "iroh-gossip-topic");
  // Pins the enumerator's number, so a shift in the enum's order fails here even while the names
  // still match.
  EXPECT_EQ(static_cast<int>(KnownHeader::Autocrypt), 45);
}

TEST(KnownHeaders, MessageIds) {
  struct Case {
    std::string_view text;
    std::vector<std::string> ids;
  } cases[] = {
      {"<a@x>  <b@y> c@z", {"a@x", "b@y", "c@z"}},
      {"<>", {}},
      {"\t<a@x>\u00a0<b@y>", {"a@x", "b@y"}},  // no-break space is white space too
      {"", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_message_ids(c.text), c.ids) << c.text;
  // The message carries the input with its spaces untouched, hence the two blanks after the colon.
  EXPECT_EQ(first_message_id(" <>  ").error().to_string(), "could not parse message_id:  <>  ");
  // The empty Message-ID line does not end the search; the id comes from the X-Message-ID line.
  // The next check shows that the name is matched with its case, unlike in parsed headers.
  EXPECT_EQ(find_message_id_line("Subject: x\r\nMessage-ID:\r\nX-Message-ID: <m@x>\r\n"), "m@x");
  EXPECT_EQ(find_message_id_line("message-id: <m@x>"), std::nullopt);
}

TEST(KnownHeaders, SecurityHeadersOutsideTheProtectedPart) {
  struct Case {
    std::string_view secure_join;
    bool kept;
  } cases[] = {{"vc-request", true}, {"vg-request", true}, {"VC-REQUEST", false},
               {"vc-auth-required", false}};
  for (const auto& c : cases) {
    HeaderMap h{{"secure-join", std::string(c.secure_join)}, {"chat-verified", "1"},
                {"subject", "s"}};
    Names removed;
    drop_unprotected_security_headers(h, removed);
    EXPECT_EQ(h.contains("secure-join"), c.kept) << c.secure_join;
    // The name is recorded even when the header stays: "vc-request" remains in h and "secure-join"
    // is in removed as well.
    EXPECT_TRUE(removed.contains("secure-join"));
    EXPECT_FALSE(h.contains("chat-verified"));
    EXPECT_TRUE(h.contains("subject"));
  }
  HeaderMap none{{"subject", "s"}};
  Names removed;
  drop_unprotected_security_headers(none, removed);
  EXPECT_TRUE(removed.empty());
  // Taking an absent header leaves removed alone, so the set names only headers that were really
  // there.
  EXPECT_EQ(take_header(none, "absent", removed), std::nullopt);
  EXPECT_TRUE(removed.empty());
}

struct Collect : ::testing::Test {
  testing::TestContext t;
  HeaderMap headers;
  Names removed;
  std::vector<AddressInfo> recipients, past;
  std::optional<AddressInfo> from, receipt;
  std::optional<std::string> list_post;
  // ASSERT_TRUE returns from merge() only, not from the test that called it; after a parse failure
  // the test goes on with the old state.
  void merge(std::string_view mail) {
    auto part = mime::parse(testing::crlf(mail));
    ASSERT_TRUE(part) << part.error().to_string();
    collect_headers(*t, {headers, removed, recipients, past, from, list_post, receipt}, *part);
  }
};

TEST_F(Collect, InnerLevelSpeaksForTheDistrustedNames) {
  merge("From: a@x\nTo: b@y\nSubject: one\nSubject: two\nChat-Version: 1.0\nPrecedence: bulk\n"
        "List-Post: <mailto:List@Example.org>\n\nbody\n");
  // Of two Subject lines in one level the last one wins.
  EXPECT_EQ(headers["subject"], "two");
  EXPECT_EQ(list_post, "list@example.org");
  // This level has no Chat-Version, so the outer one is dropped, while Precedence and Subject
  // survive. Its Cc replaces the outer To instead of adding to it, which leaves one recipient.
  merge("From: A <a@x>\nCc: C@Z\n\ninner\n");
  EXPECT_FALSE(headers.contains("chat-version"));
  EXPECT_TRUE(removed.contains("chat-version"));
  EXPECT_EQ(headers["precedence"], "bulk");
  EXPECT_EQ(headers["subject"], "two");
  ASSERT_EQ(recipients.size(), 1u);
  EXPECT_EQ(recipients[0].addr, "c@z");
  EXPECT_EQ(from->display_name, "A");
}

TEST_F(Collect, HiddenLevelDropsEverythingAbove) {
  merge("From: a@x\nSubject: outer\nPrecedence: bulk\n\nbody\n");
  // The hp=cipher parameter makes this level discard the outer headers, including Precedence,
  // which the plain inner level above left in place.
  merge("Content-Type: text/plain; hp=cipher\nSubject: inner\n\nx\n");
  EXPECT_EQ(headers.size(), 2u);  // subject and content-type
  EXPECT_EQ(headers["subject"], "inner");
  EXPECT_TRUE(removed.contains("precedence"));
}

TEST_F(Collect, ReadReceiptAddress) {
  merge("From: a@x\nChat-Disposition-Notification-To: a@x\n\nb\n");
  EXPECT_EQ(receipt->addr, "a@x");
  EXPECT_FALSE(headers.contains("chat-disposition-notification-to"));
  merge("Chat-Disposition-Notification-To: a@x, b@y\n\nb\n");
  EXPECT_FALSE(receipt);
  // Fills receipt again, so that the final check shows the group syntax clearing it and not a
  // leftover from the two-address case.
  merge("Chat-Disposition-Notification-To: a@x\n\nb\n");
  merge("Chat-Disposition-Notification-To: team: a@x;\n\nb\n");
  EXPECT_FALSE(receipt);
}

TEST(KnownHeaders, SentTimestamp) {
  auto h = mime::parse(testing::crlf("Date: Thu, 01 Jan 2015 00:00:00 +0000\n\n"));
  ASSERT_TRUE(h);
  EXPECT_EQ(sent_timestamp_from_date(h->headers, 5, 2000000000), 1420070400);
  // The date lies 400 seconds after the given now of 1420070000, so the result is capped at now
  // plus kDateLeadLimit.
  EXPECT_EQ(sent_timestamp_from_date(h->headers, 5, 1420070000), 1420070000 + kDateLeadLimit);
  auto bad = mime::parse(testing::crlf("DATE: yesterday\n\n"));
  // An unreadable date yields the second argument, here 5.
  EXPECT_EQ(sent_timestamp_from_date(bad->headers, 5, 2000000000), 5);
  auto two = mime::parse(testing::crlf("MESSAGE-ID: <a@x>\nMessage-Id: <b@x>\n\n"));
  // Names match in any case, and here the first duplicate is returned, whereas collect_headers
  // keeps the last Subject.
  EXPECT_EQ(raw_header_value(two->headers, KnownHeader::MessageId), "<a@x>");
}

}  // namespace
}  // namespace avelin
