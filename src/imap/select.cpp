// Folder selection on a session and the per-folder UID bookkeeping of imap_sync: whether the
// stored UID records are still valid, whether new mail may be there, whether a resync is due.
#include <boost/asio/awaitable.hpp>
#include <limits>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "imap/imap.hpp"
#include "log/log.hpp"

namespace avelin {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// No stored value reads as 0, so callers see a folder without a row just like one whose column
// holds 0.
Result<uint32_t> read_u32(const Context& ctx, std::string_view q, uint32_t transport_id,
                          std::string_view folder) {
  AV_TRY(auto v, ctx.sql.query_value<int64_t>(q, {transport_id, folder}));
  return static_cast<uint32_t>(v.value_or(0));
}

}  // namespace

Result<uint32_t> get_uidvalidity(const Context& ctx, uint32_t transport_id, std::string_view folder) {
  return read_u32(ctx, "SELECT uidvalidity FROM imap_sync WHERE transport_id=? AND folder=?",
                  transport_id, folder);
}

Result<uint32_t> get_uid_next(const Context& ctx, uint32_t transport_id, std::string_view folder) {
  return read_u32(ctx, "SELECT uid_next FROM imap_sync WHERE transport_id=? AND folder=?",
                  transport_id, folder);
}

// Changes only this column when the row exists; modseq and uidvalidity of the folder stay as they
// were.
Result<void> set_uid_next(Context& ctx, uint32_t transport_id, std::string_view folder,
                          uint32_t uid_next) {
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO imap_sync (transport_id, folder, uid_next) VALUES (?, ?,?)\n"
      "                ON CONFLICT(transport_id, folder) DO UPDATE SET uid_next=excluded.uid_next",
      {transport_id, folder, uid_next}));
  return ok();
}

Result<void> set_modseq(Context& ctx, uint32_t transport_id, std::string_view folder,
                        uint64_t modseq) {
  // The database column takes signed 64-bit integers, so a value above 2^63-1 would turn negative
  // in the cast below. It is refused instead of stored.
  if (modseq > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return fail("MODSEQ " + std::to_string(modseq) + " does not fit the database");
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO imap_sync (transport_id, folder, modseq) VALUES (?,?,?)\n"
      "                ON CONFLICT(transport_id, folder) DO UPDATE SET modseq=excluded.modseq",
      {transport_id, folder, static_cast<int64_t>(modseq)}));
  return ok();
}

Result<void> set_uidvalidity(Context& ctx, uint32_t transport_id, std::string_view folder,
                             uint32_t uidvalidity) {
  AV_CHECK(ctx.sql.execute(
      "INSERT INTO imap_sync (transport_id, folder, uidvalidity) VALUES (?,?,?)\n"
      "                ON CONFLICT(transport_id, folder) DO UPDATE SET "
      "uidvalidity=excluded.uidvalidity",
      {transport_id, folder, uidvalidity}));
  return ok();
}

std::string Session::SelectError::to_string() const {
  if (kind == Kind::NotExist)
    return "Got a NO response when trying to select " + folder +
           ", usually this means that it doesn't exist: " + text;
  return "IMAP other error: " + text;
}

// Does nothing unless a folder is selected and a deletion was flagged in it. IMAP CLOSE removes
// the messages flagged \Deleted and also leaves the folder, hence the reset of the selection
// afterwards. If CLOSE fails, the fields keep their values, so the next call tries again.
async::Task<void> Session::maybe_close_folder(const Context& ctx) {
  if (!selected_folder || !expunge_pending) co_return ok();
  log_info(ctx, "Expunge messages in " + text::quoted(*selected_folder) + ".");
  auto r = co_await inner_->close();
  if (!r) co_return fail(std::move(r).error().context("IMAP close/expunge failed"));
  log_info(ctx, "Close/expunge succeeded.");
  selected_folder.reset();
  expunge_pending = false;
  new_mail_pending = false;
  co_return ok();
}

awaitable<std::variant<Session::NewlySelected, Session::SelectError>> Session::select_folder(
    const Context& ctx, std::string folder) {
  using R = std::variant<NewlySelected, SelectError>;
  // No command is sent for the folder already selected, so selected_mailbox still holds what the
  // earlier SELECT reported.
  if (selected_folder && *selected_folder == folder) co_return R(NewlySelected::No);
  // Must come before the SELECT: selecting another folder leaves the current one without
  // expunging, and its flagged messages would remain on the server.
  auto closed = co_await maybe_close_folder(ctx);
  if (!closed)
    co_return R(SelectError{SelectError::Kind::Other, folder, closed.error().to_string()});
  auto mb = co_await inner_->select(folder, caps_.can_condstore);
  if (!mb) {
    // After a failed SELECT the server has no folder selected. Forgetting the old name keeps a
    // later call for that folder from taking the shortcut above and working without a selection.
    selected_folder.reset();
    selected_mailbox.reset();
    // Only a NO response counts as a missing folder, which lets the caller create it; other
    // errors, such as a lost connection, must not lead to a CREATE.
    if (mb.error().is(imap_proto::ImapError::No))
      co_return R(SelectError{SelectError::Kind::NotExist, folder,
                              std::string(mb.error().root_cause())});
    co_return R(SelectError{SelectError::Kind::Other, folder, mb.error().to_string()});
  }
  log_info(ctx, "Selected folder " + text::quoted(folder) + ".");
  selected_folder = folder;
  selected_mailbox = std::move(*mb);
  co_return R(NewlySelected::Yes);
}

// Selects the folder and compares the server's UIDVALIDITY and UIDNEXT with the imap_sync row.
// False means that the folder does not exist and create was not set; with create set, the outcome
// is true or an error. Callers should read the stored validity or modseq after this call, since it
// may rewrite them.
async::Task<bool> Session::select_with_uidvalidity(Context& ctx, std::string folder, bool create) {
  NewlySelected newly = NewlySelected::No;
  auto sel = co_await select_folder(ctx, folder);
  if (auto* e = std::get_if<SelectError>(&sel)) {
    if (!create) {
      if (e->kind == SelectError::Kind::NotExist) co_return false;
      co_return fail(Error(e->to_string()).context("Failed to select folder " + text::quoted(folder)));
    }
    const std::string outer = "Failed to select or create folder " + text::quoted(folder);
    if (e->kind == SelectError::Kind::Other)
      co_return fail(Error(e->to_string())
                         .context("failed to select folder " + folder +
                                  " with error other than NO, not trying to create it")
                         .context(outer));
    log_info(ctx, "Failed to select folder " + text::quoted(folder) +
                      " because it does not exist, trying to create it.");
    auto created = co_await inner_->create(folder);
    // A failed CREATE is not final: the folder may have appeared in the meantime, so the second
    // SELECT decides. The CREATE error is reported only if that SELECT fails too.
    if (!created) log_info(ctx, "Couldn't select folder, then create() failed: " +
                                    created.error().to_string() + ".");
    auto again = co_await select_folder(ctx, folder);
    if (auto* e2 = std::get_if<SelectError>(&again)) {
      if (!created) co_return fail(std::move(created).error().context(outer));
      co_return fail(Error(e2->to_string())
                         .context("failed to select newely created folder " + folder)
                         .context(outer));
    }
    newly = std::get<NewlySelected>(again);
  } else {
    newly = std::get<NewlySelected>(sel);
  }

  const uint32_t t = transport_id_;
  // Sync rows are keyed by transport, so with the unknown ID 0 they could not be assigned to one.
  if (t == 0) co_return fail("Cannot select folder when transport ID is unknown");
  if (!selected_mailbox) co_return fail("No mailbox selected, folder: " + text::quoted(folder));
  AV_CO_TRY_CTX(uint32_t old_validity, get_uidvalidity(ctx, t, folder),
                "Failed to get old UID validity for folder " + text::quoted(folder));
  AV_CO_TRY_CTX(uint32_t old_next, get_uid_next(ctx, t, folder),
                "Failed to get old UID NEXT for folder " + text::quoted(folder));
  // Without a UIDVALIDITY nothing tells whether stored UIDs still name the same messages, so there
  // is no fallback as there is for UIDNEXT.
  if (!selected_mailbox->uid_validity) co_return fail("No UIDVALIDITY for folder " + folder);
  const uint32_t new_validity = *selected_mailbox->uid_validity;
  std::optional<uint32_t> new_next = selected_mailbox->uid_next;
  if (!new_next) {
    log_warn(ctx, "SELECT response for IMAP folder " + text::quoted(folder) +
                      " has no UIDNEXT, fall back to STATUS command.");
    std::vector<std::string> items{"UIDNEXT"};
    auto st = co_await inner_->status(folder, items);
    if (!st) co_return fail(std::move(st).error().context("STATUS (UIDNEXT) error for " + text::quoted(folder)));
    new_next = st->uid_next;
    if (!new_next) log_warn(ctx, "STATUS " + folder + " (UIDNEXT) did not return UIDNEXT.");
    // Kept with the mailbox, so that a later call on the same selection finds the value and needs
    // no second STATUS.
    selected_mailbox->uid_next = new_next;
  }

  // With 7 stored and 9 from the server, UIDs recorded under 7 no longer identify anything: their
  // rows go, modseq restarts at 0 and uid_next takes the server's number, or 0 if unknown. A
  // folder without a stored row reads as 0 and takes this branch too.
  if (new_validity != old_validity) {
    // One transaction: a crash half-way must not leave rows of the old validity next to
    // the new validity, or the new validity next to an old uid_next.
    const uint32_t next = new_next.value_or(0);
    AV_CO_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
      AV_CHECK(c.execute(
          "INSERT INTO imap_sync (transport_id, folder, modseq, uid_next, uidvalidity) "
          "VALUES (?,?,0,?,?) ON CONFLICT(transport_id, folder) DO UPDATE SET modseq=0, "
          "uid_next=excluded.uid_next, uidvalidity=excluded.uidvalidity",
          {t, folder, next, new_validity}));
      AV_CHECK(c.execute("DELETE FROM imap WHERE transport_id=? AND folder=? AND uidvalidity!=?",
                         {t, folder, new_validity}));
      return ok();
    }));
    new_mail_pending = true;
    // Old values of 0/0 mean that nothing was recorded for the folder yet, so there is nothing to
    // resync.
    if (old_validity != 0 || old_next != 0) resync_.send();
    log_info(ctx, "transport " + std::to_string(t) + ": UID validity for folder " + folder +
                      " changed from " + std::to_string(old_validity) + "/" +
                      std::to_string(old_next) + " to " + std::to_string(new_validity) + "/" +
                      std::to_string(next) + ".");
    co_return true;
  }
  // Without a new SELECT the UIDNEXT at hand can be as old as the selection, so it is not used to
  // judge whether mail has arrived.
  if (newly == NewlySelected::No) co_return true;
  if (!new_next) {
    log_warn(ctx, "Folder " + folder +
                      " was just selected but we failed to determine UIDNEXT, assume that it "
                      "has new mail.");
    new_mail_pending = true;
    co_return true;
  }
  // Under one validity UIDNEXT may only grow. With 120 stored and 100 reported, 100 is stored and
  // a resync requested; the check below still compares with 120 and so marks new mail as pending
  // as well.
  if (*new_next < old_next) {
    log_warn(ctx, "The server illegally decreased the uid_next of folder " + text::quoted(folder) +
                      " from " + std::to_string(old_next) + " to " + std::to_string(*new_next) +
                      " without changing validity (" + std::to_string(new_validity) +
                      "), resyncing UIDs...");
    AV_CO_CHECK(set_uid_next(ctx, t, folder, *new_next));
    resync_.send();
  }
  // A stored 120 against a reported 125 means that UIDs were assigned since. Equal numbers leave
  // the flag as it is, so an earlier pending mark is not lost.
  if (*new_next != old_next) new_mail_pending = true;
  co_return true;
}

// The empty reference with the pattern * asks for folders at all levels of the hierarchy.
async::Task<std::vector<imap_proto::ListData>> Session::list_folders() {
  co_return co_await inner_->list("", "*");
}

async::Task<void> Session::add_flag_to_uids(std::string uid_set, std::string flag) {
  // Set before the command is sent, so that the folder is still closed with an expunge if the
  // STORE fails after the server has flagged some messages.
  if (flag == "\\Deleted") expunge_pending = true;
  // The plus sign adds the flag and leaves the other flags of the messages alone.
  const std::string query = "+FLAGS (" + flag + ")";
  co_return co_await inner_->uid_store(uid_set, query);
}

}  // namespace avelin
