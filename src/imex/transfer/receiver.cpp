/*
 * Runs the exchange on one stream: it sends the token, reads an eight-byte size, feeds what
 * follows to the import and answers with one byte. The entry point takes the account's ongoing
 * slot and races that exchange against a stop. Both share the job object and the stream slot,
 * which is how a stop reaches an import already under way.
 */
#include "imex/transfer/receiver.hpp"

#include <boost/asio/this_coro.hpp>

#include "async/task.hpp"
#include "configure/transports.hpp"
#include "context/context.hpp"
#include "context/ongoing_stop.hpp"
#include "events/events.hpp"
#include "imex/backup_import.hpp"
#include "imex/imex_jobs.hpp"
#include "imex/transfer/protocol.hpp"
#include "log/log.hpp"

namespace avelin {

namespace {

// The stream of the reception, so that a stop can close it while the import waits on it.
struct StreamSlot {
  TransferStreamPtr stream;
};

async::Task<void> receive_backup_over_p2p(Context& ctx, const TransferNet& net, NodeAddr addr,
                                          std::string token, std::shared_ptr<ImexJobs> jobs,
                                          std::shared_ptr<StreamSlot> slot) {
  // The provider's relay, if it names one, is dialled together with its direct addresses.
  AV_CO_TRY(TransferEndpointPtr endpoint, co_await net.bind(false, addr.relay_url));
  struct CloseEndpoint {
    TransferEndpointPtr ep;
  } keep_ep{endpoint};
  auto connected = co_await endpoint->connect(addr);
  if (!connected) {
    co_await endpoint->close();
    co_return fail(std::move(connected).error());
  }
  TransferStreamPtr stream = *connected;
  // Published before the first byte is exchanged, so that a later stop finds a stream to close.
  // While the connect is pending the slot stays empty, which the caller checks for.
  slot->stream = stream;
  // Gathered in one coroutine so that an early error return inside it still passes through the two
  // closes below.
  auto run = [&]() -> async::Task<void> {
    log_info(ctx, "Sending backup authentication token.");
    AV_CO_CHECK(co_await stream->write_all(
        {reinterpret_cast<const uint8_t*>(token.data()), token.size()}));
    log_info(ctx, "Starting to read backup from the stream.");
    std::array<uint8_t, 8> size_bytes{};
    AV_CO_CHECK(co_await stream->read_exact(size_bytes));
    const uint64_t total = decode_size(size_bytes);
    log_info(ctx, "Received backup file size.");
    ctx.emit_event(event::ImexProgress{1});
    auto ex = co_await boost::asio::this_coro::executor;
    ContextRef keep = ctx.shared_from_this();
    std::string passphrase = transfer_passphrase(token);
    // Captures by value, so nothing the job uses depends on this coroutine's frame.
    auto read = [keep, ex, stream, total, passphrase, jobs]() -> Result<void> {
      StreamByteReader source(ex, stream, jobs->cancelled());
      return import_backup_stream(*keep, source, total, passphrase, jobs->cancelled());
    };
    auto imported = co_await jobs->run(std::move(read));
    if (!imported)
      co_return fail(std::move(imported).error().context("Failed to import backup from QUIC stream"));
    log_info(ctx, "Finished importing backup from the stream.");
    ctx.emit_event(event::ImexProgress{1000});
    // The backup is in: a provider that has gone meanwhile changes nothing.
    const uint8_t ack = '.';
    auto acked = co_await stream->write_all({&ack, 1});
    // The wait for the peer has to come before the closes: closing ends the connection at once and
    // could cut off the acknowledgement.
    if (acked) (void)co_await stream->finish();
    log_info(ctx, "Sent backup reception acknowledgment.");
    (void)co_await stream->stopped();
    co_return ok();
  };
  auto r = co_await run();
  co_await stream->close();
  co_await endpoint->close();
  co_return r;
}

}  // namespace

async::Task<void> receive_backup(Context& ctx, Qr qr, const TransferNet& net) {
  // Refused before the slot is taken and ahead of the error block at the end, so a wrong kind of
  // code emits no progress event.
  if (qr.kind != QrKind::Backup2) co_return fail("QR code for backup must be of type AVBACKUP2");
  AV_CO_TRY(auto stop, ctx.alloc_ongoing());
  struct FreeOngoing {
    Context& ctx;
    ~FreeOngoing() { ctx.free_ongoing(); }
  } free_slot{ctx};
  // From here on failures are collected rather than returned, so that each reaches the log and the
  // final ImexProgress 0.
  Result<void> result = ok();
  // A configured account is in use: the backup would replace it under its running I/O.
  auto configured = is_configured(ctx);
  if (!configured) {
    result = fail(std::move(configured).error());
  } else if (*configured) {
    result = fail("Cannot import backups to accounts in use.");
  } else {
    auto jobs = ImexJobs::create();
    auto slot = std::make_shared<StreamSlot>();
    auto raced = co_await async::race(
        receive_backup_over_p2p(ctx, net, qr.node_addr, qr.auth_token, jobs, slot),
        stop->stopped());
    if (raced.index() == 0) {
      result = std::move(std::get<0>(raced));
    } else {
      // The flag is set first, for an import that is between two reads; closing the stream then
      // fails a read that is already waiting.
      jobs->cancel();
      result = fail("Backup reception canceled");
      if (slot->stream) co_await slot->stream->close();
    }
    co_await jobs->drain();
  }
  if (!result) {
    log_error(ctx, result.error().to_string());
    ctx.emit_event(event::ImexProgress{0});
  }
  co_return result;
}

}  // namespace avelin
