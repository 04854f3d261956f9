// The send queue: one run sends queued status updates, every `smtp` row oldest first, and
// then the queued read receipts.
#include <boost/asio/awaitable.hpp>
#include <shared_mutex>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "chat/chat_info.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/delivered.hpp"
#include "message/message.hpp"
#include "mimefactory/mimefactory.hpp"
#include "send/send_msg.hpp"
#include "smtp/smtp.hpp"
#include "stock_str/stock_str.hpp"
#include "webxdc/status_queue.hpp"

namespace avelin {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// A row is sent at most this often; its next handling gives it up.
constexpr int64_t kMaxRetries = 6;

bool send_allowed(const Context& ctx) {
  std::shared_lock l(ctx.rate_limiter_lock());
  return ctx.rate_limiter().is_send_allowed();
}

std::string id_list(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i)
    out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "]";
}

std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t end = s.find(' ', start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The notice for a provider that refuses unencrypted mail, in the message's chat.
Result<void> note_unencrypted_refusal(Context& ctx, MsgId msg_id) {
  struct Row2 {
    ChatId chat;
    int64_t ts;
  };
  AV_TRY(auto row, ctx.sql.query_optional_row("SELECT chat_id, timestamp FROM msgs WHERE id=?;",
                                              {msg_id}, [](const Row& r) -> Result<Row2> {
                                                AV_TRY(ChatId c, r.get<ChatId>(0));
                                                AV_TRY(int64_t t, r.get<int64_t>(1));
                                                return Row2{c, t};
                                              }));
  if (!row) return ok();
  AV_TRY(auto addr, ctx.get_config(Config::ConfiguredAddr));
  std::string domain;
  if (addr) {
    size_t at = addr->find('@');
    if (at != std::string::npos) {
      size_t second = addr->find('@', at + 1);
      domain = addr->substr(at + 1, second == std::string::npos ? std::string::npos
                                                                : second - at - 1);
    }
  }
  const std::string text =
      stock_replace1(stock_translated(ctx.stock_strings(), StockMessage::ProviderRequiresEncryption), domain);
  InfoMsg info;
  info.text = text;
  info.cmd = SystemMessage::InvalidUnencryptedMail;
  info.sort_timestamp = row->ts;
  info.timestamp_sent = row->ts;
  AV_CHECK(add_info_msg_with(ctx, row->chat, info));
  return ok();
}

// A row of the run's list, with its message.
struct QueuedRow {
  int64_t id;
  MsgId msg_id;
};

// Whether the message still has a queued row besides the one just sent: a later row of this
// run's list that is still there, or a row queued since the list was read (row ids only
// grow). Rows before `index` are gone: the run goes on past a row only once it is removed.
// Asking the whole table instead would read every queued mail's text for each row sent,
// since the message id is stored after it.
Result<bool> rows_left(Connection& c, MsgId msg, const std::vector<QueuedRow>& run, size_t index) {
  auto count = [&](std::string_view sql, int64_t id) -> Result<bool> {
    AV_TRY(auto n, c.query_value<int64_t>(sql, {id, msg}));
    return n.value_or(0) > 0;
  };
  for (size_t i = index + 1; i < run.size(); ++i) {
    if (run[i].msg_id != msg) continue;
    AV_TRY(bool there, count("SELECT COUNT(*) FROM smtp WHERE id=? AND msg_id=?", run[i].id));
    if (there) return true;
  }
  return count("SELECT COUNT(*) FROM smtp WHERE id>? AND msg_id=?", run.back().id);
}

async::Task<void> process_queued_smtp_row(Context& ctx, Smtp& smtp,
                                          const std::vector<QueuedRow>& run, size_t index) {
  const int64_t row_id = run[index].id;
  auto connected = co_await smtp.connect_configured(ctx);
  if (!connected) {
    Error e = std::move(connected).error().context("SMTP connection failure");
    smtp.last_send_error = e.to_string();
    co_return fail(std::move(e));
  }
  struct Job {
    std::string mime;
    std::string recipients;
    MsgId msg_id;
    int64_t retries;
    GossipRecord gossip;
  };
  // The attempt is counted before anything is sent; one statement counts and reads it.
  AV_CO_TRY_CTX(auto job, ctx.sql.call_write([&](Connection& c) {
    return c.query_optional_row(
        "UPDATE smtp SET retries=retries+1 WHERE id=? RETURNING mime, recipients, msg_id, "
        "retries, gossip_chat_id, gossip_fingerprints, gossip_time",
        {row_id}, [](const Row& r) -> Result<Job> {
          AV_TRY(auto mime, r.get<std::string>(0));
          AV_TRY(auto rcpt, r.get<std::string>(1));
          AV_TRY(MsgId id, r.get<MsgId>(2));
          AV_TRY(int64_t retries, r.get<int64_t>(3));
          AV_TRY(ChatId gossip_chat, r.get<ChatId>(4));
          AV_TRY(auto gossip_fprs, r.get<std::string>(5));
          AV_TRY(int64_t gossip_time, r.get<int64_t>(6));
          return Job{std::move(mime), std::move(rcpt), id, retries,
                     gossip_record_of_row(gossip_chat, gossip_fprs, gossip_time)};
        });
  }), "failed to update retries count");
  if (!job) co_return ok();
  if (job->retries > kMaxRetries) {
    AV_CO_TRY(auto msg, Message::load_from_db_optional(ctx, job->msg_id));
    if (msg) {
      AV_CO_CHECK(set_msg_failed(ctx, *msg, "Number of retries exceeded the limit."));
    }
    AV_CO_CHECK_CTX(ctx.sql.execute("DELETE FROM smtp WHERE id=?", {row_id}),
                    "Failed to remove message with exceeded retry limit from smtp table");
    co_return ok();
  }
  log_info(ctx, "Try number " + std::to_string(job->retries) + " to send message Msg#" +
                    std::to_string(id_value(job->msg_id)) + " (entry " + std::to_string(row_id) +
                    ") over SMTP.");
  std::vector<smtp_proto::Address> recipients;
  for (const auto& piece : split_blanks(job->recipients)) {
    // Non-ASCII addresses go on: the send step sends them with SMTPUTF8 or fails them.
    auto a = smtp_proto::Address::parse_utf8(piece);
    if (!a) {
      log_warn(ctx, "Invalid recipient: " + piece + " " + a.error().to_string() + ".");
      continue;
    }
    recipients.push_back(std::move(*a));
  }
  SendResult r = co_await send_smtp_queue_entry(ctx, recipients, job->mime, smtp, job->msg_id);
  switch (r.kind) {
    case SendResult::Kind::Retry: {
      if (!r.retry_recipients.empty()) {
        std::string rest;
        for (const auto& a : r.retry_recipients)
          rest += (rest.empty() ? "" : " ") + a;
        AV_CO_CHECK(ctx.sql.execute("UPDATE smtp SET recipients=? WHERE id=?", {rest, row_id}));
      }
      co_return fail("Retry");
    }
    case SendResult::Kind::Success: {
      // One commit removes the row, records the keys it gossiped and, when it was the
      // message's last row, marks the message delivered.
      using Delivered = std::optional<std::optional<ChatId>>;
      AV_CO_TRY(Delivered delivered, ctx.sql.transaction([&](Connection& c) -> Result<Delivered> {
        AV_CHECK(c.execute("DELETE FROM smtp WHERE id=?", {row_id}));
        AV_CHECK(record_gossip(c, job->gossip));
        AV_TRY(bool left, rows_left(c, job->msg_id, run, index));
        if (left) return Delivered();
        // A message one of whose chunks failed for good stays failed, with that error.
        AV_TRY(auto state,
               c.query_value<int64_t>("SELECT state FROM msgs WHERE id=?", {job->msg_id}));
        if (state == static_cast<int64_t>(MessageState::OutFailed)) return Delivered();
        AV_TRY(auto chat, write_delivered(c, job->msg_id));
        return Delivered(chat);
      }));
      if (delivered) emit_delivered(ctx, job->msg_id, *delivered);
      co_return ok();
    }
    case SendResult::Kind::Failure: {
      const Error& e = *r.error;
      if (text::ascii_lower(e.outermost()).find("invalid unencrypted mail") != std::string::npos) {
        AV_CO_CHECK(note_unencrypted_refusal(ctx, job->msg_id));
      }
      AV_CO_CHECK(ctx.sql.execute("DELETE FROM smtp WHERE id=?", {row_id}));
      co_return fail(std::string(e.outermost()));
    }
  }
  co_return ok();
}

}  // namespace

async::Task<void> send_smtp_messages(Context& ctx, Smtp& smtp) {
  const bool limited = !send_allowed(ctx);
  if (!limited)
    AV_CO_CHECK(co_await send_queued_status_updates(ctx, &send_msg, smtp.status_updates_sent));
  AV_CO_TRY(auto run, ctx.sql.query_list("SELECT id, msg_id FROM smtp ORDER BY id ASC", {},
                                         [](const Row& r) -> Result<QueuedRow> {
                                           AV_TRY(int64_t id, r.get<int64_t>(0));
                                           AV_TRY(MsgId msg, r.get<MsgId>(1));
                                           return QueuedRow{id, msg};
                                         }));
  std::vector<int64_t> ids;
  for (const auto& row : run) ids.push_back(row.id);
  log_info(ctx, "Selected rows from SMTP queue: " + id_list(ids) + ".");
  for (size_t i = 0; i < run.size(); ++i) {
    auto r = co_await process_queued_smtp_row(ctx, smtp, run, i);
    if (!r) co_return fail(std::move(r).error().context("Failed to send message"));
  }
  if (limited) co_return ok();
  while (true) {
    if (!send_allowed(ctx)) {
      log_info(ctx, "Ratelimiter does not allow sending MDNs now.");
      co_return ok();
    }
    auto sent = co_await send_queued_mdns(ctx, smtp);
    if (!sent) co_return fail(std::move(sent).error().context("Failed to send MDNs"));
    if (!*sent) co_return ok();
  }
}

}  // namespace avelin
