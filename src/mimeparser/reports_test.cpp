// Delivery status and read-receipt reports, as the tree walk meets them in whole mails.
#include "mimeparser/reports.hpp"

#include <gtest/gtest.h>

#include "mimeparser/test_support/mail_fixtures.hpp"

namespace avelin {
namespace {

using testing::crlf;

// Builds a bounce of a text part, a status part and, unless `third` is empty, a third part that
// brings its own Content-Type line. The blank line before `action_block` ends the per-message
// fields, so the block is read as the per-recipient one. `report_type` carries its own leading ";
// ", so an empty string drops the parameter and leaves the header well formed.
std::string dsn(std::string_view action_block, std::string_view third,
                std::string_view report_type = "; report-type=delivery-status") {
  std::string mail = "From: MAILER-DAEMON@example.org (Mail Delivery System)\nTo: alice@example.org\n"
                     "Subject: Undelivered Mail Returned to Sender\n"
                     "Content-Type: multipart/report" + std::string(report_type) + "; boundary=r\n\n"
                     "--r\nContent-Type: text/plain\n\nI'm sorry to have to inform you.\n"
                     "--r\nContent-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.org\n"
                     "\n" + std::string(action_block) + "\n";
  if (!third.empty()) mail += "--r\n" + std::string(third);
  return crlf(mail + "--r--\n");
}

// The usual third part: the headers of the bounced mail, with the id that the expected reports
// name.
constexpr std::string_view kHeaders =
    "Content-Type: text/rfc822-headers\n\nMessage-ID: <sent-1@example.org>\nSubject: x\n\n";

struct Reports : ::testing::Test {
  testing::MailAccount alice{"alice@example.org"};
};

// Runs whole mails through the parser and compares the report found. The cases pin the failure
// default without an Action, the exact match on "failed", the fallback to Original-Recipient, and
// the kinds of third part that yield no report.
TEST_F(Reports, DeliveryStatus) {
  struct Case {
    std::string_view name;
    std::string mail;
    std::optional<DeliveryReport> got;
  } cases[] = {
      {"failed", dsn("Final-Recipient: rfc822; B@x\nAction: failed\n", kHeaders),
       DeliveryReport{"sent-1@example.org", true, "b@x"}},
      {"delayed", dsn("Final-Recipient: rfc822; b@x\nAction: delayed\n", kHeaders),
       DeliveryReport{"sent-1@example.org", false, "b@x"}},
      {"capital Failed", dsn("Action: Failed\n", kHeaders),
       DeliveryReport{"sent-1@example.org", false, std::nullopt}},
      {"no action", dsn("Original-Recipient: rfc822; b@x\n", kHeaders),
       DeliveryReport{"sent-1@example.org", true, "b@x"}},
      {"no report type", dsn("Action: failed\n", kHeaders, ""),
       DeliveryReport{"sent-1@example.org", true, std::nullopt}},
      {"message/rfc822", dsn("Action: failed\n",
                             "Content-Type: message/rfc822\n\nMessage-ID: <sent-1@example.org>\n"
                             "\nbody\n"),
       DeliveryReport{"sent-1@example.org", true, std::nullopt}},
      {"two parts only", dsn("Action: failed\n", ""), std::nullopt},
      {"text/plain third", dsn("Action: failed\n",
                               "Content-Type: text/plain\n\nMessage-ID: <sent-1@example.org>\n\n"),
       std::nullopt},
      {"third without id", dsn("Action: failed\n", "Content-Type: text/rfc822-headers\n\nSubject: x\n\n"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = alice.parse(c.mail);
    // The error is read only when the assertion fails, since the streamed text is not evaluated on
    // success.
    ASSERT_TRUE(m) << c.name << ": " << m.error().to_string();
    EXPECT_EQ(m->delivery_report, c.got) << c.name;
  }
  // The loop's last case logs the same warning, so its events are taken out first; the check below
  // then rests on the single mail parsed after this.
  alice.t.take_events();
  (void)alice.parse(dsn("Action: failed\n", "Content-Type: text/rfc822-headers\n\nSubject: x\n\n"));
  EXPECT_TRUE(testing::has_event_ending(alice.t.take_events(),
                                        "ignoring unknown ndn-notification, Message-Id: None"));
}

TEST_F(Reports, ReadReceipt) {
  // `fields` fills the notification part, while `report_headers` goes among the mail's own headers
  // and must end in a line break, because Content-Type follows directly.
  auto mdn = [](std::string_view fields, std::string_view report_headers = "") {
    return crlf("From: bob@example.net\nTo: alice@example.org\nChat-Version: 1.0\n" +
                std::string(report_headers) +
                "Content-Type: multipart/report; report-type=disposition-notification; "
                "boundary=r\n\n--r\nContent-Type: text/plain\n\nThe message was displayed.\n"
                "--r\nContent-Type: message/disposition-notification\n\n" +
                std::string(fields) + "\n--r--\n");
  };
  auto full = alice.parse(mdn("Original-Message-ID: <a@x>\nAdditional-Message-IDs: <b@x> <c@x>\n"
                              "Disposition: manual-action/MDN-sent-automatically; displayed\n"));
  ASSERT_TRUE(full) << full.error().to_string();
  ASSERT_EQ(full->read_receipts.size(), 1u);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(full->read_receipts[0],
            (ReadReceiptReport{"a@x", {"b@x", "c@x"}}));
  // A mail that is a mere receipt still leaves one part, with an unknown view type and no text.
  ASSERT_EQ(full->parts.size(), 1u);
  EXPECT_EQ(full->parts[0].viewtype, Viewtype::Unknown);
  EXPECT_TRUE(full->parts[0].text.empty());

  // Without Original-Message-ID the id comes from In-Reply-To of the outer mail. at(0) throws on
  // an empty list, so a lost receipt shows as a test failure.
  auto irt = alice.parse(mdn("Disposition: displayed\n", "In-Reply-To: <d@x>\n"));
  ASSERT_TRUE(irt);
  EXPECT_EQ(irt->read_receipts.at(0).original_message_id, "d@x");

  // Without a Disposition field no receipt is recorded, yet the mail parses and keeps its one
  // part.
  auto unknown = alice.parse(mdn("Original-Message-ID: <a@x>\n"));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->read_receipts.empty());
  EXPECT_EQ(unknown->parts.size(), 1u);

  // parse_read_receipt_report fails on a report with one part, but that must not fail the mail: it
  // parses and has no receipt.
  auto single = alice.parse(crlf("From: bob@example.net\nContent-Type: multipart/report; "
                                 "report-type=disposition-notification; boundary=r\n\n--r\n"
                                 "Content-Type: text/plain\n\nx\n--r--\n"));
  ASSERT_TRUE(single);
  EXPECT_TRUE(single->read_receipts.empty());
}

}  // namespace
}  // namespace avelin
