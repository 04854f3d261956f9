// The read-receipt queue: one e-mail per step, acknowledging every receipt queued for one
// contact.
#include <boost/asio/awaitable.hpp>

#include "async/task_fwd.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "mimefactory/mimefactory.hpp"
#include "smtp/smtp.hpp"

namespace avelin {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// True when sent; false after a temporary failure; an error when it failed for good.
async::Task<bool> send_one_mdn(Context& ctx, Smtp& smtp, const std::string& mid,
                               ContactId contact) {
  // A receipt may still be queued when its contact is blocked. Failing here makes send_queued_mdns
  // drop that row instead of trying it again.
  AV_CO_TRY(bool blocked, Contact::is_blocked_load(ctx, contact));
  if (blocked) co_return fail("Contact is blocked");
  // The other receipts waiting for this contact go into the same mail, whatever their own retry
  // counts. The one in mid is left out because it is passed separately.
  AV_CO_TRY(auto others,
            ctx.sql.query_list("SELECT rfc724_mid FROM smtp_mdns WHERE from_id=? AND rfc724_mid!=?",
                               {contact, mid}, [](const Row& r) { return r.get<std::string>(0); }));
  auto building = OutgoingMimeBuilder::for_read_receipt(ctx, contact, mid, others);
  AV_CO_TRY(OutgoingMimeBuilder builder, co_await std::move(building));
  std::vector<smtp_proto::Address> to;
  for (const auto& rcpt : builder.smtp_recipients) {
    auto addr = smtp_proto::Address::parse(rcpt);
    if (!addr) co_return fail("invalid recipient: " + rcpt + " " + addr.error().to_string());
    to.push_back(*addr);
  }
  if (to.empty()) co_return fail("Read receipt has no recipient");
  auto rendering = OutgoingMimeBuilder::render(std::move(builder), ctx);
  AV_CO_TRY(RenderedMail rendered, co_await std::move(rendering));
  // No message id is passed, so a permanent failure marks no message as failed and is reported
  // only through the error returned at the end.
  SendResult r = co_await send_smtp_queue_entry(ctx, to, rendered.message, smtp, std::nullopt);
  switch (r.kind) {
    case SendResult::Kind::Success: {
      log_info(ctx, "Successfully sent MDN for " + mid + ".");
      // The acknowledged receipts leave the queue in one transaction, since a row left behind
      // would be acknowledged again by a later mail.
      AV_CO_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
        AV_CHECK(c.execute("DELETE FROM smtp_mdns WHERE rfc724_mid = ?", {mid}));
        for (const auto& o : others)
          AV_CHECK(c.execute("DELETE FROM smtp_mdns WHERE rfc724_mid = ?", {o}));
        return ok();
      }));
      co_return true;
    }
    case SendResult::Kind::Retry:
      log_info(ctx, "Temporary SMTP failure while sending an MDN for " + mid + ".");
      co_return false;
    case SendResult::Kind::Failure:
      break;
  }
  co_return fail(std::move(*r.error));
}

}  // namespace

// Returns true after one mail was sent, so the caller calls again, and false when receipts are off
// or none is queued. An error, even after a temporary failure, ends the caller's loop.
async::Task<bool> send_queued_mdns(Context& ctx, Smtp& smtp) {
  AV_CO_TRY(bool enabled, ctx.get_config_bool(Config::MdnsEnabled));
  if (!enabled) {
    AV_CO_CHECK(ctx.sql.execute("DELETE FROM smtp_mdns"));
    co_return false;
  }
  log_info(ctx, "Sending MDNs.");
  // The count is raised before each attempt, so a receipt picked with a count of 0 to 6 can lead
  // up to seven attempts; once it stands at 7 it is dropped here.
  AV_CO_CHECK(ctx.sql.execute("DELETE FROM smtp_mdns WHERE retries > 6"));
  struct Due {
    std::string mid;
    ContactId contact;
  };
  AV_CO_TRY(auto due, ctx.sql.query_optional_row(
                          "SELECT rfc724_mid, from_id FROM smtp_mdns ORDER BY retries LIMIT 1", {},
                          [](const Row& r) -> Result<Due> {
                            AV_TRY(auto m, r.get<std::string>(0));
                            AV_TRY(ContactId c, r.get<ContactId>(1));
                            return Due{std::move(m), c};
                          }));
  if (!due) co_return false;
  // Counting first means an attempt that ends in an error is still counted, and the receipt then
  // sorts behind those tried less often.
  AV_CO_CHECK_CTX(
      ctx.sql.execute("UPDATE smtp_mdns SET retries=retries+1 WHERE rfc724_mid=?", {due->mid}),
      "Failed to update MDN retries count");
  auto sent = co_await send_one_mdn(ctx, smtp, due->mid, due->contact);
  if (!sent) {
    log_warn(ctx, "Error sending MDN for " + due->mid + ", removing it: " +
                      sent.error().to_string() + ".");
    // Only the leading receipt is dropped; the others that were to share its mail stay queued.
    AV_CO_CHECK(ctx.sql.execute("DELETE FROM smtp_mdns WHERE rfc724_mid = ?", {due->mid}));
    co_return fail(std::move(sent).error());
  }
  if (!*sent) co_return fail("Temporary error while sending an MDN");
  co_return true;
}

}  // namespace avelin
