/*
 * Keeps IMAP folders fetched by running one endless loop per folder. The two loop bodies report
 * that they have started and hand over to keep_iterating, which prepares a session, runs one
 * iteration after another on it and replaces it after a failure. An inbox iteration first does
 * account-wide chores in inbox_fetch_idle and then joins the path of the other folders in
 * fetch_idle, which fetches, moves and deletes and then waits for news. Errors returned from an
 * iteration cost the session, while errors that are merely logged let it go on, so the choice
 * between the two matters at each step.
 */
#include "scheduler/fetch_idle.hpp"

#include <ctime>

#include "async/task.hpp"
#include "base/text.hpp"
#include "chat/chat_info.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "ephemeral/ephemeral.hpp"
#include "events/events.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "scheduler/housekeeping.hpp"
#include "scheduler/release_time.hpp"
#include "scheduler/server_state.hpp"
#include "stats/stats.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

namespace {

// How long after its release a build counts as outdated.
constexpr int64_t kOutdatedAfter = 15811200;
constexpr uint64_t kQuotaRefreshSeconds = 60;

// Gives nothing when the time cannot be converted, or when strftime returns 0 because the text
// does not fit into the buffer. For example, 0 with "%Y-%m-%d" and local off gives "1970-01-01".
std::optional<std::string> format_time(int64_t t, const char* fmt, bool local) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if ((local ? localtime_r(&tt, &tm) : gmtime_r(&tt, &tm)) == nullptr) return std::nullopt;
  char buf[64];
  if (std::strftime(buf, sizeof buf, fmt, &tm) == 0) return std::nullopt;
  return std::string(buf);
}

async::Task<void> fetch_existing_msgs(Context& ctx, Session& session) {
  // The move folder goes first, and an error there returns before the inbox is looked at.
  auto mvbox = co_await add_recipients_as_contacts(ctx, session, Config::ConfiguredMvboxFolder);
  if (!mvbox) co_return fail(std::move(mvbox).error().context("failed to get recipients from the movebox"));
  auto inbox = co_await add_recipients_as_contacts(ctx, session, Config::ConfiguredInboxFolder);
  if (!inbox) co_return fail(std::move(inbox).error().context("failed to get recipients from the inbox"));
  log_info(ctx, "Done fetching existing messages.");
  co_return ok();
}

// Where the inbox loop appends sync messages: the move folder unless the server's family
// keeps everything in the inbox.
Result<std::string> sync_folder(const Context& ctx, uint32_t transport_id,
                                const std::string& watched) {
  AV_TRY(bool mvbox_move, ctx.get_config_bool(Config::MvboxMove));
  bool brisko = false;
  // IsBrisko matters only while MvboxMove is off, so it is read only then.
  if (!mvbox_move) {
    AV_TRY(brisko, ctx.get_config_bool(Config::IsBrisko));
  }
  if (mvbox_move || !brisko) {
    AV_TRY(auto mvbox, ctx.get_transport_config(transport_id, Config::ConfiguredMvboxFolder));
    // A transport without a move folder falls back to the watched folder, so the caller gets a
    // folder name in either case.
    return mvbox.value_or(watched);
  }
  return watched;
}

}  // namespace

// The switch has no default, which lets the compiler warn when an enumerator is added without a
// name. The return after it covers values outside the enumeration.
std::string_view folder_meaning_name(FolderMeaning m) {
  switch (m) {
    case FolderMeaning::Unknown: return "Unknown";
    case FolderMeaning::Spam: return "Spam";
    case FolderMeaning::Inbox: return "Inbox";
    case FolderMeaning::Mvbox: return "Mvbox";
    case FolderMeaning::Trash: return "Trash";
    case FolderMeaning::Virtual: return "Virtual";
  }
  return "Unknown";
}

// There are three outcomes: an error if the config cannot be read, an empty optional if the
// meaning has no config key or the key has no value, and otherwise the key with the folder name.
// fetch_idle uses the key to tell the inbox from the other folders.
Result<std::optional<std::pair<Config, std::string>>> folder_for_meaning(const Context& ctx,
                                                                        uint32_t transport_id,
                                                                        FolderMeaning meaning) {
  using Found = std::optional<std::pair<Config, std::string>>;
  auto key = folder_meaning_to_config(meaning);
  if (!key) return Found();
  auto value = ctx.get_transport_config(transport_id, *key);
  if (!value)
    return fail(std::move(value).error().context("Failed to retrieve " +
                                                 std::string(config_key_name(*key)) + " folder"));
  if (!*value) return Found();
  return Found(std::pair{*key, std::move(**value)});
}

// A clock behind the release time gives the bad-time warning, one far past it gives the update
// reminder, and times in between give nothing.
void maybe_add_time_based_warnings(Context& ctx, int64_t now) {
  if (now < release_timestamp()) {
    const std::string shown = format_time(now, "%Y-%m-%d %H:%M:%S", true).value_or("YY-MM-DD hh:mm:ss");
    Message msg = Message::new_text(stock_replace1(
        stock_translated(ctx.stock_strings(), StockMessage::BadTimeWarning), shown));
    // The label uses the UTC day, so it stays the same for all calls within that day, while the
    // text shows local time to the user.
    if (auto day = format_time(now, "%Y-%m-%d", false))
      (void)add_device_msg_with_importance(ctx, "bad-time-warning-" + *day, &msg, true);
    else
      log_warn(ctx, "Can't convert current timestamp");
    return;
  }
  // The limit is 183 days of 86400 seconds. At exactly 15811200 seconds after the release nothing
  // happens; one second later the reminder is due, with a label that changes once per UTC month.
  if (now > release_timestamp() + kOutdatedAfter) {
    Message msg = Message::new_text(stock_translated(ctx.stock_strings(), StockMessage::UpdateReminder));
    if (auto month = format_time(now, "%Y-%m", false))
      (void)add_device_msg(ctx, "outdated-warning-" + *month, &msg);
  }
}

// Does one iteration for one folder and returns once the wait at its end is over. An error makes
// keep_iterating drop the session, so steps that the mail can do without only log theirs.
async::Task<void> fetch_idle(Context& ctx, Imap& imap, Session& session, FolderMeaning meaning,
                             const FolderLoopEnv& env) {
  const uint32_t transport_id = session.transport_id();
  AV_CO_TRY(auto found, folder_for_meaning(ctx, transport_id, meaning));
  if (!found) {
    imap.connectivity.set(ctx, {DetailedConnectivity::Kind::NotConfigured, {}});
    // Waits for an interrupt before failing. Failing at once would make keep_iterating prepare a
    // new session and come straight back here, over and over.
    auto woken = imap.interrupt_receiver.receive();
    (void)co_await std::move(woken);
    co_return fail("Cannot fetch folder " + std::string(folder_meaning_name(meaning)) +
                   " because it is not configured");
  }
  const std::string folder = found->second;
  const bool inbox = found->first == Config::ConfiguredInboxFolder;

  if (inbox) {
    AV_CO_TRY(std::string sync_into, sync_folder(ctx, transport_id, folder));
    AV_CO_TRY(auto primary, ctx.get_config(Config::ConfiguredAddr));
    // With several transports, only the inbox loop whose address is the primary one sends the sync
    // messages. A failure to send is logged and does not stop the fetching.
    if (primary.value_or("") == imap.addr) {
      auto sent = co_await send_sync_msgs(ctx, session, sync_into);
      if (!sent) log_warn(ctx, "fetch_idle: send_sync_msgs: " + sent.error().to_string());
    }
    auto seen = co_await store_seen_flags_on_imap(ctx, session);
    if (!seen) co_return fail(std::move(seen).error().context("store_seen_flags_on_imap"));
  }

  // Without the trash folder that deletions are to go to, deletions are expunged instead of
  // leaving the folder unfetched; the condition is shown to the user.
  AV_CO_TRY(bool to_trash, ctx.should_delete_to_trash());
  AV_CO_TRY(auto trash, ctx.get_transport_config(transport_id, Config::ConfiguredTrashFolder));
  const bool trash_missing = to_trash && !trash;
  // Written on each pass, false included, so the note on the connectivity page goes away again.
  // The value was read before the folder scan below, so a trash folder found by that scan clears
  // the note on the next pass.
  env.trash_missing.set(trash_missing);
  if (trash_missing && inbox) session.last_folder_scan.reset();  // look for it now
  {
    auto fetched = co_await fetch_move_delete(imap, ctx, session, folder, meaning);
    if (!fetched) co_return fail(std::move(fetched).error().context("fetch_move_delete"));
    auto marked = delete_expired_imap_messages(ctx, session.transport_id());
    if (!marked) co_return fail(std::move(marked).error().context("delete_expired_imap_messages"));
  }

  if (inbox) {
    auto scanned = co_await scan_folders(ctx, imap, session, env.interrupt_folder_loops);
    if (!scanned) {
      log_warn(ctx, "scan_folders: " + scanned.error().to_string());
    } else if (*scanned) {
      // When the scan returns true, the folder is gone through once more before the wait begins.
      // Unlike a failed scan, a failure of this second pass ends the iteration.
      auto again = co_await fetch_move_delete(imap, ctx, session, folder, meaning);
      if (!again) co_return fail(std::move(again).error().context("fetch_move_delete after scan_folders"));
    }
  }

  auto flags = co_await sync_seen_flags(ctx, session, folder);
  if (!flags) log_warn(ctx, "sync_seen_flags: " + flags.error().to_string());

  // all_work_done takes Idle as rest, so this state may be set only after the fetching steps
  // above; set earlier, the account would look finished while mail was still being fetched.
  set_connectivity_idle(imap.connectivity, ctx);
  // Emitted for whichever folder gets this far, not just for the inbox.
  ctx.emit_event(event::ImapInboxIdle{});

  bool fake = !session.capabilities().can_idle;
  if (fake) {
    log_info(ctx, "IMAP session does not support IDLE, going to fake idle.");
  } else {
    // A failed read of the setting is logged and leaves real IDLE in use; only a value of true
    // switches to fake idle. A server without IDLE gets fake idle without the setting being read.
    auto disabled = ctx.get_config_bool(Config::DisableIdle);
    if (!disabled) log_warn(ctx, "Failed to get disable_idle config: " + disabled.error().to_string());
    if (disabled && *disabled) {
      log_info(ctx, "IMAP IDLE is disabled, going to fake idle.");
      fake = true;
    }
  }
  if (fake) {
    auto waiting = imap.fake_idle(ctx, folder);
    co_await std::move(waiting);
    co_return ok();
  }
  log_info(ctx, "IMAP session in folder " + text::quoted(folder) + " supports IDLE, using it.");
  // The wait takes the same interrupt receiver as the branch for an unconfigured folder above. An
  // error here is returned, so the next iteration starts on a new session.
  auto idled = co_await session.idle(ctx, imap.interrupt_receiver, folder);
  if (!idled) co_return fail(std::move(idled).error().context("idle"));
  co_return ok();
}

// Most chores here log their errors and carry on. Only the IsBrisko settings, download_msgs and
// fetch_idle itself can end the iteration with an error.
async::Task<void> inbox_fetch_idle(Context& ctx, Imap& imap, Session& session,
                                   const FolderLoopEnv& env) {
  AV_CO_TRY(bool fix_brisko, ctx.get_config_bool(Config::FixIsBrisko));
  // With FixIsBrisko on, the stored IsBrisko value is kept whatever the server reports. The update
  // comes before fetch_idle because sync_folder reads the value there.
  if (!fix_brisko) {
    AV_CO_CHECK(ctx.set_config_bool(Config::IsBrisko, session.capabilities().is_brisko));
  }

  if (quota_needs_update(ctx, session.transport_id(), kQuotaRefreshSeconds)) {
    auto quota = co_await update_recent_quota(ctx, session);
    if (!quota) log_warn(ctx, "Failed to update quota: " + quota.error().to_string() + ".");
  }

  if (auto request = imap.resync_request_sender.try_receive(); request && *request) {
    auto resynced = co_await resync_folders(ctx, session);
    if (!resynced) {
      log_warn(ctx, "Failed to resync folders: " + resynced.error().to_string() + ".");
      // The request was taken out of the channel above, so it is put back for the next iteration
      // to try again.
      imap.resync_request_sender.send();
    }
  }

  maybe_add_time_based_warnings(ctx, unix_time_now());

  // If the last run's time cannot be read, housekeeping is left out of this iteration rather than
  // run on a guess.
  if (auto last = ctx.get_config_i64(Config::LastHousekeeping); !last) {
    log_warn(ctx, "Failed to get last housekeeping time: " + std::string(last.error().outermost()));
  } else if (housekeeping_due(*last, unix_time_now())) {
    (void)log_err(ctx, housekeeping(ctx));
  }

  {
    auto stats = maybe_send_stats(ctx);
    (void)log_err(ctx, co_await std::move(stats));
  }

  auto fetched_existing = ctx.get_config_bool(Config::FetchedExistingMsgs);
  if (!fetched_existing) {
    log_warn(ctx, "Can't get Config::FetchedExistingMsgs: " + fetched_existing.error().to_string());
  } else if (!*fetched_existing) {
    // Set first: a scan that fails is not repeated.
    if (auto set = ctx.set_config_bool(Config::FetchedExistingMsgs, true); !set)
      log_warn(ctx, "Can't set Config::FetchedExistingMsgs: " + set.error().to_string());
    auto scanned = co_await fetch_existing_msgs(ctx, session);
    if (!scanned) log_warn(ctx, "Failed to fetch existing messages: " + scanned.error().to_string());
  }

  // Runs ahead of fetch_idle, which may wait for a long time at its end. An error ends the
  // iteration before the folder is fetched.
  auto downloaded = co_await download_msgs(ctx, session);
  if (!downloaded) co_return fail(std::move(downloaded).error().context("Failed to download messages"));

  // Optional server steps: a failure must not keep the mail from being fetched.
  auto metadata = co_await update_metadata(ctx, session);
  if (!metadata) log_warn(ctx, "update_metadata: " + metadata.error().to_string());
  auto token = co_await register_token(ctx, session);
  if (!token) log_warn(ctx, "Failed to register push token: " + token.error().to_string());

  auto iteration = fetch_idle(ctx, imap, session, FolderMeaning::Inbox, env);
  co_return co_await std::move(iteration);
}

namespace {

// The loop shared by the inbox and the further folders: a session kept from one successful
// iteration to the next, a new one after a failure.
async::Awaitable<void> keep_iterating(Context& ctx, Imap& imap, FolderMeaning meaning,
                                      const FolderLoopEnv& env) {
  const bool inbox = meaning == FolderMeaning::Inbox;
  const std::string name = inbox ? "inbox" : std::string(folder_meaning_name(meaning));
  std::optional<Session> session;
  // A further folder's first connection waits for the inbox's: set up at once beside it, it
  // held back the inbox's first IDLE on a busy server, and it configured the folders twice.
  std::optional<StopSignal> inbox_first_session = env.inbox_first_session;
  // The wait comes before the loop, so it holds back the first session only; later reconnects of a
  // further folder do not depend on the inbox.
  if (!inbox && inbox_first_session) {
    auto inbox_prepared = inbox_first_session->wait();
    co_await std::move(inbox_prepared);
  }
  for (;;) {
    if (!session) {
      log_info(ctx, "Preparing new IMAP session for " + name + ".");
      auto prepared = co_await imap.prepare_folders(ctx);
      // Fired before the result is checked, because the other loops would otherwise stay blocked
      // for as long as the inbox could not connect. Firing again for later inbox sessions finds
      // those loops already past their wait.
      if (inbox && inbox_first_session) inbox_first_session->fire();
      if (!prepared) {
        log_warn(ctx, "Failed to prepare " + name + " connection: " +
                          prepared.error().to_string() + ".");
        continue;
      }
      session.emplace(std::move(*prepared));
    }
    Result<void> r = ok();
    if (inbox) {
      auto it = inbox_fetch_idle(ctx, imap, *session, env);
      r = co_await std::move(it);
    } else {
      auto it = fetch_idle(ctx, imap, *session, meaning, env);
      r = co_await std::move(it);
    }
    if (!r) {
      log_warn(ctx, inbox ? "Failed inbox fetch_idle: " + r.error().to_string() + "."
                          : "Failed fetch_idle: " + r.error().to_string());
      // An empty session makes the next turn prepare a new one. If the first iteration succeeds
      // and the second fails, the first two share a session and the third starts by connecting.
      session.reset();
    } else {
      log_info(ctx, "IMAP loop iteration for " + name + " finished, keeping the session" +
                        (inbox ? "." : ""));
    }
  }
}

}  // namespace

// env is taken by value so that it lives in this coroutine's frame while keep_iterating holds a
// reference to it. If nobody is left to receive the start signal, the loop is not entered at all.
async::Awaitable<void> inbox_loop_body(Context& ctx, StartSignal::Sender started, Imap& imap,
                                       FolderLoopEnv env) {
  if (!started.send(std::monostate{})) {
    log_warn(ctx, "Inbox loop, missing started receiver.");
    co_return;
  }
  auto loop = keep_iterating(ctx, imap, FolderMeaning::Inbox, env);
  co_await std::move(loop);
}

// The counterpart for further folders, with the same start handshake. keep_iterating chooses the
// kind of iteration by the meaning, so passing Inbox here would run the inbox chores too.
async::Awaitable<void> simple_imap_loop_body(Context& ctx, StartSignal::Sender started,
                                             Imap& imap, FolderMeaning meaning,
                                             FolderLoopEnv env) {
  if (!started.send(std::monostate{})) {
    log_warn(ctx, "Simple imap loop for " + std::string(folder_meaning_name(meaning)) +
                      ", missing started receiver.");
    co_return;
  }
  auto loop = keep_iterating(ctx, imap, meaning, env);
  co_await std::move(loop);
}

}  // namespace avelin
