/*
 * Offers the account's backup to a receiver that knows the token. Preparing binds an endpoint,
 * takes the ongoing slot, pauses IO, exports the database under a key derived from a fresh token
 * and spawns the accept loop, which owns these resources from then on. The loop serves one
 * connection at a time: token in, size and archive out, acknowledgement in. Delivery, an error,
 * the user's stop or the provider's destruction ends the offer, and the delivered flag tells the
 * waiting caller which it was: success or not.
 */
#include "imex/transfer/provider.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <filesystem>

#include "blob/blob.hpp"
#include "chat/chat_info.hpp"
#include "context/context.hpp"
#include "context/ongoing_stop.hpp"
#include "e2ee/key.hpp"
#include "events/events.hpp"
#include "imex/backup_archive.hpp"
#include "imex/backup_export.hpp"
#include "imex/imex_jobs.hpp"
#include "imex/temp_path_guard.hpp"
#include "imex/transfer/protocol.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "scheduler/scheduler.hpp"
#include "stock_str/stock_context.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace fs = std::filesystem;

// Set when the provider object goes; the serving task then ends.
struct DropToken {
  std::atomic<bool> dropped{false};
  async::Notify wake;
  // The flag is set before the wake-up, so a waiter that wakes finds it set.
  void drop() {
    dropped.store(true);
    wake.notify_one();
  }
  // Returns at once if the drop came first. The flag stays set, so a drop during one wait is also
  // seen by the next, be it in the accept loop or in serve_one.
  boost::asio::awaitable<void> wait() {
    while (!dropped.load()) co_await wake.notified();
  }
};

namespace {

// What one offer holds while its accept loop runs. `ctx` is declared first and so destroyed last,
// after the pause guard and the export file.
struct Serving {
  ContextRef ctx;
  TransferEndpointPtr endpoint;
  std::string token;
  std::shared_ptr<const OngoingStop> stop;
  std::shared_ptr<DropToken> drop;
  SharedTempPath export_file;
  std::optional<IoPausedGuard> paused;
  std::shared_ptr<std::atomic<bool>> delivered;
  // Keeps the slot from being freed twice: the loop sets it after freeing, and the destructor
  // frees only if the loop never got there.
  bool slot_freed = false;
  // A task that ends abnormally still lets the account go.
  ~Serving() {
    if (!slot_freed) ctx->free_ongoing();
  }
};

// A wrong token is a value and not an error, because the accept loop goes on after it but ends the
// offer on an error.
enum class Served { Done, WrongToken };

// One connection: token, size, archive, acknowledgement.
async::Task<Served> send_backup_over_p2p(Context& ctx, TransferStreamPtr stream,
                                         const std::string& token, SharedTempPath export_file,
                                         std::shared_ptr<ImexJobs> jobs) {
  std::string got(token.size(), '\0');
  AV_CO_CHECK(co_await stream->read_exact({reinterpret_cast<uint8_t*>(got.data()), got.size()}));
  if (!backup_tokens_equal(got, token)) {
    log_warn(ctx, "Received wrong backup authentication token.");
    co_return Served::WrongToken;
  }
  log_info(ctx, "Received valid backup authentication token.");
  ctx.emit_event(event::ImexProgress{1});
  // The jobs below run on another thread and can outlast this coroutine when it loses the race in
  // serve_one. They therefore hold the context, the file and the stream by shared pointer and use
  // nothing from this frame.
  ContextRef keep = ctx.shared_from_this();
  struct Listed {
    std::vector<fs::path> listing;
    uint64_t total = 0;
  };
  // The listing is taken once, and both the announced total and the archive are built from it. A
  // second listing could include blobs added in between and no longer match the size already sent.
  auto list = [keep, export_file]() -> Result<Listed> {
    AV_TRY(auto listing, BlobDirContents::list(*keep));
    AV_TRY(uint64_t total, backup_total_size(*keep, export_file->path(), listing));
    return Listed{std::move(listing), total};
  };
  AV_CO_TRY(Listed listed, co_await jobs->run(std::move(list)));
  auto size = encode_size(listed.total);
  AV_CO_CHECK(co_await stream->write_all(size));
  auto ex = co_await boost::asio::this_coro::executor;
  auto write = [keep, export_file, stream, ex, jobs, listed]() -> Result<void> {
    StreamByteWriter sink(ex, stream, jobs->cancelled());
    // The archive writer hands over 10 KiB blocks; each write to the stream is a round trip
    // to its thread.
    BufferedByteWriter pieces(sink, 1 << 20);
    AV_CHECK(export_backup_stream(*keep, export_file->path(), listed.listing, pieces, listed.total,
                                  jobs->cancelled()));
    // Sends the last piece, which is usually smaller than 1 MiB and would otherwise stay in the
    // buffer.
    return pieces.flush();
  };
  auto sent = co_await jobs->run(std::move(write));
  if (!sent) co_return fail(std::move(sent).error().context("Failed to write backup into QUIC stream"));
  log_info(ctx, "Finished writing backup into QUIC stream.");
  log_info(ctx, "Waiting for acknowledgment.");
  // A finished write says only that the stream took the bytes. The receiver's byte confirms the
  // transfer; its arrival counts, its value is not looked at.
  uint8_t ack = 0;
  AV_CO_CHECK(co_await stream->read_exact({&ack, 1}));
  log_info(ctx, "Received backup reception acknowledgement.");
  ctx.emit_event(event::ImexProgress{1000});
  Message msg = Message::new_text(stock_translated(ctx, StockMessage::AccountTransferred));
  AV_CO_CHECK(add_device_msg(ctx, std::nullopt, &msg));
  co_return Served::Done;
}

// One connection raced against the user's stop and the provider's drop; the stream is
// closed on every way out, so that work waiting on it ends.
async::Task<Served> serve_one(Serving& s, TransferStreamPtr stream) {
  auto jobs = ImexJobs::create();
  // Outer index 1 is the drop, which leaves the error set below in place. Outer index 0 holds the
  // inner race: index 0 there is the transfer's own result, index 1 the user's stop.
  auto raced = co_await async::race(
      async::race(send_backup_over_p2p(*s.ctx, stream, s.token, s.export_file, jobs),
                  s.stop->stopped()),
      s.drop->wait());
  Result<Served> r = fail("Backup provider dropped");
  if (raced.index() == 0) {
    auto& inner = std::get<0>(raced);
    r = inner.index() == 0 ? std::move(std::get<0>(inner)) : Result<Served>(fail("Backup transfer canceled"));
  }
  // The order matters: the flag keeps jobs from starting new writes, closing the stream ends a
  // write they are blocked on, and only then can drain wait for them without hanging on the peer.
  if (!r) jobs->cancel();
  co_await stream->close();
  co_await jobs->drain();
  co_return r;
}

boost::asio::awaitable<void> backup_provider_accept_loop(std::shared_ptr<Serving> s) {
  Context& ctx = *s->ctx;
  for (;;) {
    auto ev = co_await async::race(s->endpoint->accept(),
                                   async::race(s->stop->stopped(), s->drop->wait()));
    // Reached only when the stop or drop comes between connections. During a transfer, serve_one
    // reports it as an error, handled further down.
    if (ev.index() == 1) {
      if (std::get<1>(ev).index() == 0) {
        log_info(ctx, "Backup transfer canceled by the user, stopping accept loop.");
      } else {
        log_info(ctx, "Backup transfer canceled by dropping the provider, stopping accept loop.");
      }
      ctx.emit_event(event::ImexProgress{0});
      break;
    }
    auto& incoming = std::get<0>(ev);
    if (!incoming) break;  // the endpoint was closed
    // A single failed accept concerns that connection only, so the offer stays open.
    if (!*incoming) {
      log_warn(ctx, fmt::format("Failed to accept incoming connection: {}.",
                                incoming->error().to_string()));
      continue;
    }
    auto served = co_await serve_one(*s, **incoming);
    if (!served) {
      log_error(ctx, "Error while handling backup connection: " + served.error().to_string() + ".");
      ctx.emit_event(event::ImexProgress{0});
      break;
    }
    // A wrong token, or a port scan, does not end the offer: the next one may be the
    // receiver that read the code.
    if (*served == Served::WrongToken) continue;
    log_info(ctx, "Backup transfer finished successfully.");
    // Set before the task ends, so wait(), which joins the task first, sees it.
    s->delivered->store(true);
    break;
  }
  // Every way out of the loop passes here. The endpoint closes first so that nobody else connects,
  // then the export file is let go, the slot is freed, and the pause guard is released last.
  co_await s->endpoint->close();
  s->export_file.reset();
  log_info(ctx, "Finished accept loop.");
  ctx.free_ongoing();
  s->slot_freed = true;
  s->paused.reset();
}

}  // namespace

async::Task<TransferProvider> TransferProvider::prepare(Context& ctx, const TransferNet& net) {
  // The offer runs without relays: its code names the direct addresses only, as the code's
  // readers expect of a provider (a receiver still dials a relay that a code names).
  AV_CO_TRY(TransferEndpointPtr endpoint, co_await net.bind(true, std::nullopt));
  // Every failure after the bind must go through here, because closing the endpoint has to be
  // awaited and a destructor cannot do that. It captures by reference, so await it on the spot.
  auto bound_fail = [&](Error e) -> async::Task<TransferProvider> {
    co_await endpoint->close();
    co_return fail(std::move(e));
  };
  NodeAddr addr = endpoint->node_addr();
  auto stop = ctx.alloc_ongoing();
  if (!stop) co_return co_await bound_fail(std::move(stop).error());
  // Frees the slot on each early return below. It is created only after the slot was obtained, so
  // a failed allocation frees nothing.
  struct FreeOnFailure {
    Context& ctx;
    bool armed = true;
    ~FreeOnFailure() {
      if (armed) ctx.free_ongoing();
    }
  } slot{ctx};
  auto paused = co_await ctx.scheduler().pause(ctx);
  if (!paused) co_return co_await bound_fail(std::move(paused).error());
  fs::path blobdir = ctx.get_blobdir();
  if (!blobdir.has_parent_path()) co_return co_await bound_fail(Error("Context dir not found"));
  auto key = co_await ensure_self_key_exists(ctx);
  if (!key)
    co_return co_await bound_fail(std::move(key).error().context(
        "Cannot create private key or private key not available"));
  fs::path export_path = blobdir.parent_path() / std::string(kDbBackupName);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link left at this path is found and
  // removed too.
  if (fs::exists(fs::symlink_status(export_path, ec))) {
    if (!fs::remove(export_path, ec) && ec)
      co_return co_await bound_fail(Error("cannot delete " + export_path.string() + ": " + ec.message()));
    log_warn(ctx, "Previous database export deleted");
  }
  // Guarded before the export starts, so that a failed export leaves no partial database behind.
  auto export_file = std::make_shared<TempPathGuard>(export_path);
  // Fresh for each offer and used twice: the receiver proves itself with it, and the database key
  // is derived from it.
  std::string token = create_random_id();
  auto exported = co_await export_database(ctx, export_path, transfer_passphrase(token), unix_time_now());
  if (!exported)
    co_return co_await bound_fail(std::move(exported).error().context("Database export failed"));

  auto drop = std::make_shared<DropToken>();
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Serving> serving(new Serving{ctx.shared_from_this(), endpoint, token, *stop, drop,
                                                   export_file, std::move(*paused), delivered, false});
  // From here on Serving frees the slot. Left armed, the guard would free it on return while the
  // loop is still running.
  slot.armed = false;
  TransferProvider p;
  p.endpoint_ = endpoint;
  p.node_addr_ = std::move(addr);
  p.token_ = token;
  p.drop_ = drop;
  p.delivered_ = delivered;
  // The loop becomes the only owner of `serving`, so its resources go when the task ends, not when
  // the provider does.
  p.task_ = async::spawn(backup_provider_accept_loop(std::move(serving)));
  co_return std::move(p);
}

// Only signals the loop and does not wait for it; the loop then cleans up by itself. `drop_` is
// empty in a provider that was never prepared.
TransferProvider::~TransferProvider() {
  if (drop_) drop_->drop();
}

// The address is the one read during prepare, so the code stays the same even after the endpoint
// has closed.
Qr TransferProvider::qr() const {
  Qr q;
  q.kind = QrKind::Backup2;
  q.auth_token = token_;
  q.node_addr = node_addr_;
  return q;
}

// A stopped, dropped or failed offer also ends its task normally, so joining without an error does
// not yet mean success; the delivered flag decides.
async::Task<void> TransferProvider::wait() const {
  auto r = co_await task_.join();
  if (!r) co_return fail(std::move(r).error().context("backup provider task failed"));
  if (!delivered_ || !delivered_->load()) co_return fail("The backup was not transferred.");
  co_return ok();
}

}  // namespace avelin
