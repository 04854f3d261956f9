// Sending mail over SMTP: the account's client state with its reusable connection, the
// login, the send step with its classification of outcomes, and the queues that feed it
// (the `smtp` rows, read receipts and webxdc status updates).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "events/events.hpp"
#include "net/connectivity.hpp"
#include "net/proxy_config.hpp"
#include "smtp-proto/address.hpp"
#include "smtp-proto/client.hpp"
#include "transport/login_param.hpp"
#include "webxdc/status_queue.hpp"

namespace avelin {

class Context;

using ProxyConfig = net::ProxyConfig;

// The SMTP client state of one account. One task uses it at a time.
struct Smtp {
  std::optional<smtp_proto::Client> transport;  // the logged-in connection, if any
  std::optional<std::string> from;              // envelope sender
  std::optional<std::string> last_send_error;
  ConnectivityStore connectivity;
  std::optional<int64_t> last_success;  // unix seconds of the last login or accepted message
  // Where the connection's goodbye runs after disconnect().
  boost::asio::any_io_executor executor;
  RecentStatusUpdates status_updates_sent;

  // Opens, or reuses while fresh, a logged-in connection to the configured transport.
  async::Task<void> connect_configured(Context& ctx);
  // Logs in to the first candidate that accepts (ordered by connection history).
  // `entered_security` is what the user chose for the server: only Plain lets a password go
  // over an unencrypted link.
  async::Task<void> connect(Context& ctx, const std::vector<ConfiguredServerLoginParam>& servers,
                            const std::string& password, const std::optional<ProxyConfig>& proxy,
                            const std::string& addr, bool strict_tls, bool oauth2,
                            Socket entered_security = Socket::Automatic);
  // Closes the connection in the background with QUIT; never fails.
  void disconnect();
};

// Says goodbye on a detached connection; every outcome is ignored.
async::Awaitable<void> smtp_quit_task(smtp_proto::Client client);

// One logged-in session on one candidate.
async::Task<smtp_proto::Client> smtp_connect_and_login(
    Context& ctx, const std::optional<ProxyConfig>& proxy, bool strict_tls,
    const ConnectionCandidate& candidate, bool oauth2, const std::string& addr,
    const std::string& user, const std::string& password,
    Socket entered_security = Socket::Automatic);

// The connection with its greeting read (and STARTTLS done where asked), before EHLO.
async::Task<smtp_proto::Client> smtp_open_stream(Context& ctx,
                                                 const std::optional<ProxyConfig>& proxy,
                                                 bool strict_tls,
                                                 const ConnectionCandidate& candidate);

// Every read and write of an SMTP connection fails after this long without progress (the
// network layer's limit; tests shorten it).
std::chrono::milliseconds smtp_io_timeout();
void set_smtp_io_timeout(std::chrono::milliseconds limit);

// The outcome of handing one e-mail to the server.
struct SendResult {
  enum class Kind { Success, Failure, Retry };
  Kind kind = Kind::Success;
  std::optional<Error> error;  // the final failure's error
  // Retry only these recipients: the others of the row already accepted the mail.
  std::vector<std::string> retry_recipients;

  static SendResult success() { return {Kind::Success, std::nullopt, {}}; }
  static SendResult retry() { return {Kind::Retry, std::nullopt, {}}; }
  static SendResult failure(Error e) { return {Kind::Failure, std::move(e), {}}; }
};

// Sends one rendered e-mail to the recipients and classifies the outcome; on a final
// failure the message (when given) is already marked failed.
async::Awaitable<SendResult> send_smtp_queue_entry(
    Context& ctx, const std::vector<smtp_proto::Address>& recipients, const std::string& mime,
    Smtp& smtp, std::optional<MsgId> msg_id);

// One run of the send queue: status updates, every `smtp` row oldest first, then read
// receipts. An error means something is left to retry.
async::Task<void> send_smtp_messages(Context& ctx, Smtp& smtp);

// Sends at most one read-receipt e-mail (for every receipt queued for one contact); true
// when one was sent.
async::Task<bool> send_queued_mdns(Context& ctx, Smtp& smtp);


}  // namespace avelin
