// Handing one rendered e-mail to the server and sorting the outcome into accepted, failed
// for good, or to be tried again.
#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "mimeparser/mime_parser.hpp"
#include "smtp/smtp.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace asio = boost::asio;
using asio::awaitable;
using smtp_proto::SmtpErrc;

namespace {

// The inner step's failure, with the text each kind shows.
struct SendError {
  // The kind decides the outcome in send_smtp_queue_entry: SmtpSend is sorted further by its error
  // code, while the other three fail for good.
  enum class Kind { Envelope, SmtpSend, NoTransport, Other };
  Kind kind;
  Error error;
  std::string text() const {
    switch (kind) {
      case Kind::Envelope:
        return "Envelope error: " + error.to_string();
      case Kind::SmtpSend:
        return "Send error: " + error.to_string();
      case Kind::NoTransport:
        return "SMTP has no transport";
      case Kind::Other:
        break;
    }
    return error.to_string();
  }
};

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (const auto& s : v)
    out += (out.empty() ? "" : std::string(sep)) + s;
  return out;
}

// "5.5.0" as the first word of a 550 reply: servers that say so mostly mean "later".
bool likely_transient(const smtp_proto::Reply& r) {
  if (!r.permanent() || r.category() != 5 || r.detail() != 0 || r.lines.empty()) return false;
  std::string_view first = r.lines.front();
  size_t start = first.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  first.remove_prefix(start);
  // The whole first word must match: "5.5.0 try later" counts, "5.5.01 try later" does not. If no
  // blank follows, the rest of the line is the word.
  return first.substr(0, first.find_first_of(" \t")) == "5.5.0";
}

// What a completed transaction refused: permanently refused recipients with the first
// refusal, and those refused only for now.
struct Refusals {
  std::vector<std::string> permanent;
  // Set exactly when permanent is not empty, which is what lets the caller dereference it after
  // testing that list.
  std::optional<smtp_proto::Reply> first_permanent;
  std::vector<std::string> transient;
};

Refusals refusals_of(const smtp_proto::SendReport& report) {
  Refusals out;
  for (const auto& r : report.recipients) {
    if (r.accepted()) continue;
    // A 550 reply opening with 5.5.0 counts as refused for now, so it must be tested before the
    // rest is taken as permanent.
    if (r.reply.transient() || likely_transient(r.reply)) {
      out.transient.push_back(r.address.text());
    } else {
      if (!out.first_permanent) out.first_permanent = r.reply;
      out.permanent.push_back(r.address.text());
    }
  }
  return out;
}

// The server's text becomes part of one outermost message. The queue searches that outermost text
// for "invalid unencrypted mail", and mark_failed shows it to the user, so wrapping it as inner
// context would hide it from both.
std::string permanent_text(const Error& client_error, const std::vector<std::string>& refused) {
  std::string text = "Permanent SMTP error: " + client_error.to_string();
  if (!refused.empty()) text += " (refused: " + join(refused, ", ") + ")";
  return text;
}

// Trouble in here is only logged, because the caller still has its own outcome to return.
void mark_failed(Context& ctx, MsgId id, const Error& e) {
  const std::string shown = "Msg#" + std::to_string(id_value(id));
  auto msg = Message::load_from_db(ctx, id);
  if (!msg) {
    log_error(ctx, "Failed to load " + shown + " to mark it as failed: " +
                       msg.error().to_string() + ".");
    return;
  }
  auto r = set_msg_failed(ctx, *msg, e.outermost());
  if (!r) log_error(ctx, "Failed to mark " + shown + " as failed: " + r.error().to_string() + ".");
}

}  // namespace

// Connects if needed, runs the transaction in inner, then turns the result into Success, Retry or
// Failure. Retry leaves the stored mail to be tried again; Failure makes the callers remove it.
// With a msg_id, a Failure also marks that message as failed.
awaitable<SendResult> send_smtp_queue_entry(Context& ctx,
                                            const std::vector<smtp_proto::Address>& recipients,
                                            const std::string& mime, Smtp& smtp,
                                            std::optional<MsgId> msg_id) {
  // The whole mail may hold private text: the process log at debug level only, never an
  // event that the interface or a debug-logging app would see. A handshake request carries
  // its secret in the clear, so secrets are taken out as in the dumps of received mail.
  if (std::getenv("AVC_MIME_DEBUG"))
    plog::debug("SMTP-sending out mime message:\n" + redact_secrets(mime));

  set_connectivity_on_work(smtp.connectivity, ctx);
  // The read-receipt path comes here without having connected, so the connection is made here as
  // well. A failure to connect is a Retry without a recipient list, which leaves the queued row's
  // recipients as they are.
  auto connected = co_await smtp.connect_configured(ctx);
  if (!connected) {
    smtp.last_send_error =
        std::move(connected).error().context("Failed to open SMTP connection").to_string();
    co_return SendResult::retry();
  }

  std::vector<std::string> shown;
  for (const auto& r : recipients)
    shown.push_back(r.text());
  const std::string display = join(shown, ",");
  // Filled from the finished transaction, or from the transport's last report when send fails.
  // Whenever inner returns no error it has a value, so it can be dereferenced on that path.
  std::optional<smtp_proto::SendReport> report;
  std::vector<std::string> unsendable;
  auto unsendable_text = [&] {
    return "the server does not support SMTPUTF8, needed for " + join(unsendable, ", ");
  };

  // No error means the transaction completed, not that every recipient was accepted; refusals are
  // sorted out afterwards from the report. The coroutine uses its captures through this closure,
  // so the closure has to stay alive until the await below is done.
  auto inner = [&]() -> awaitable<std::optional<SendError>> {
    auto bot = ctx.get_config_bool(Config::Bot);
    if (!bot) co_return SendError{SendError::Kind::Other, std::move(bot).error()};
    // Mail sent by a bot does not count against the rate limit. For others the attempt is counted
    // before sending, so failed ones count too, and the lock is released before the next co_await.
    if (!*bot) {
      std::lock_guard l(ctx.rate_limiter_lock());
      ctx.rate_limiter().note_sent();
    }
    smtp_proto::Envelope envelope;
    if (smtp.from) {
      auto f = smtp_proto::Address::parse_utf8(*smtp.from);
      if (!f) co_return SendError{SendError::Kind::Envelope, std::move(f).error()};
      envelope.from = *f;
    }
    envelope.to = recipients;
    // Also reached when the queue could parse none of a row's recipients. It ends as a permanent
    // failure, since trying again would meet the same list.
    if (envelope.to.empty())
      co_return SendError{SendError::Kind::Envelope, Error("missing destination address")};
    if (!smtp.transport) {
      log_warn(ctx, "uh? SMTP has no transport, failed to send to " + display);
      co_return SendError{SendError::Kind::NoTransport, Error("SMTP has no transport")};
    }
    if (!smtp.transport->has_extension("SMTPUTF8")) {
      // This server cannot take non-ASCII addresses: the others still get the mail.
      std::erase_if(envelope.to, [&](const smtp_proto::Address& a) {
        if (a.ascii()) return false;
        unsendable.push_back(a.text());
        return true;
      });
      // With one ASCII and one non-ASCII recipient the mail still goes out to the first, and the
      // outcome below becomes a Failure naming the second. Only when nobody is left does sending
      // stop here, with InvalidInput.
      if (envelope.to.empty())
        co_return SendError{SendError::Kind::SmtpSend,
                            Error::coded(SmtpErrc::InvalidInput, unsendable_text())};
    }
    auto sent = co_await smtp.transport->send(envelope, mime);
    if (!sent) {
      report = smtp.transport->last_report();
      co_return SendError{SendError::Kind::SmtpSend, std::move(sent).error()};
    }
    report = std::move(*sent);
    const std::string line =
        "Message len=" + std::to_string(mime.size()) + " was SMTP-sent to " + display;
    log_info(ctx, line + ".");
    ctx.emit_event(event::SmtpMessageSent{line});
    smtp.last_success = unix_time_now();
    co_return std::nullopt;
  };
  std::optional<SendError> err = co_await inner();
  // A completed transaction clears the previous error; the refusal branches below set it again if
  // some recipients did not get the mail.
  smtp.last_send_error = err ? std::optional(err->text()) : std::nullopt;

  SendResult outcome = SendResult::success();
  if (!err) {
    // Accepted for some recipients only: a permanent refusal fails the message (naming who
    // was refused); one for now keeps the row for exactly those recipients.
    Refusals refused = refusals_of(*report);
    // The order sets the precedence: an address that cannot be sent to comes first, then a
    // permanent refusal, then a temporary one. One recipient refused for good and another for now
    // therefore give a Failure, not a Retry.
    if (!unsendable.empty()) {
      Error e("Cannot send to some recipients: " + unsendable_text());
      log_warn(ctx, e.to_string() + ".");
      smtp.last_send_error = e.to_string();
      outcome = SendResult::failure(std::move(e));
    } else if (!refused.permanent.empty()) {
      Error e(permanent_text(smtp_proto::reply_error(*refused.first_permanent), refused.permanent));
      log_info(ctx, "Permanent error, message sending failed.");
      smtp.last_send_error = e.to_string();
      outcome = SendResult::failure(std::move(e));
    } else if (!refused.transient.empty()) {
      log_info(ctx, "Transient error for " + join(refused.transient, ",") +
                        ", postponing retry for later.");
      smtp.last_send_error = "Transient error for " + join(refused.transient, ",");
      outcome = SendResult::retry();
      // The queue writes this list over the row's recipients. If one of three was refused for now,
      // only that one is tried again and the two that accepted get no second copy.
      outcome.retry_recipients = refused.transient;
    }
    // As after any failure, the next message gets a fresh connection.
    if (outcome.kind != SendResult::Kind::Success) smtp.disconnect();
  } else {
    switch (err->kind) {
      case SendError::Kind::SmtpSend: {
        const Error& e = err->error;
        log_info(ctx, "SMTP failed to send: " + e.to_string() + ".");
        // Taken before the disconnect below, because it comes from the transport.
        const auto& reply = smtp.transport ? smtp.transport->last_refusal() : std::nullopt;
        // The retries in this branch carry no recipient list, so the next attempt goes to all
        // recipients of the row. The check for a likely transient reply has to stay ahead of the
        // plain permanent one, which would otherwise catch it.
        if (e.is(SmtpErrc::Transient)) {
          log_info(ctx, "Transient error " + (reply ? reply->to_string() : e.to_string()) +
                            ", postponing retry for later.");
          outcome = SendResult::retry();
        } else if (e.is(SmtpErrc::Permanent) && reply && likely_transient(*reply)) {
          log_info(ctx,
                   "Permanent error that is likely to actually be transient, postponing retry "
                   "for later.");
          outcome = SendResult::retry();
        } else if (e.is(SmtpErrc::Permanent)) {
          log_info(ctx, "Permanent error, message sending failed.");
          std::vector<std::string> refused;
          // There may be no report, or one without permanent refusals; the text then names no
          // recipients.
          if (report) refused = refusals_of(*report).permanent;
          outcome = SendResult::failure(Error(permanent_text(e, refused)));
        } else if (e.is(SmtpErrc::InvalidInput)) {
          // Nothing was sent: an address this server cannot take will not pass later.
          log_info(ctx, "Message cannot be sent to this server, message sending failed.");
          outcome = SendResult::failure(Error("Cannot send to " + display + ": " + std::string(e.outermost())));
        } else {
          log_info(ctx,
                   "Message sending failed without error returned by the server, retry later.");
          // Covers failures without a server verdict, such as a lost connection. For messages the
          // repeats are bounded by the retry count that the queue keeps in the row.
          outcome = SendResult::retry();
        }
        log_info(ctx, "Failed to send message over SMTP, disconnecting.");
        smtp.disconnect();
        break;
      }
      case SendError::Kind::Envelope:
        smtp.disconnect();
        log_warn(ctx, "SMTP job is invalid: " + err->error.to_string() + ".");
        outcome = SendResult::failure(err->error);
        break;
      case SendError::Kind::NoTransport:
        log_error(ctx, "SMTP job failed because SMTP has no transport.");
        outcome = SendResult::failure(Error("SMTP has no transport"));
        break;
      case SendError::Kind::Other:
        smtp.disconnect();
        log_warn(ctx, "Unable to load SMTP job: " + err->error.to_string() + ".");
        outcome = SendResult::failure(err->error);
        break;
    }
  }
  // Read receipts pass no id and skip this. For a message sent in several rows, the failed state
  // set here keeps a later successful row from marking it delivered.
  if (outcome.kind == SendResult::Kind::Failure && msg_id) mark_failed(ctx, *msg_id, *outcome.error);
  co_return outcome;
}

}  // namespace avelin
