// Keeping the server and the database in step: \Seen flags from the server (CONDSTORE),
// queued \Seen flags to the server, the resync of a folder's UID rows, and the recipients
// of mail the user sent as contacts.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <set>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "imap/imap.hpp"
#include "log/log.hpp"
#include "message/message.hpp"

namespace avelin {


namespace {

// Returns whether the message has a timer, not whether the row changed. The deadline is only set
// or moved earlier: at time 1000 with a timer of 60, a stored 0 or 1200 becomes 1060, while 1030
// stays.
Result<bool> start_msg_ephemeral_timer(Context& ctx, MsgId id) {
  AV_TRY(auto timer, ctx.sql.query_value<int64_t>("SELECT ephemeral_timer FROM msgs WHERE id=?", {id}));
  if (!timer || *timer <= 0) return false;
  const int64_t deadline = unix_time_now() + *timer;
  AV_CHECK(ctx.sql.execute(
      "UPDATE msgs SET ephemeral_timestamp = ? WHERE (ephemeral_timestamp == 0 OR "
      "ephemeral_timestamp > ?) AND id = ?",
      {deadline, deadline, id}));
  return true;
}


}  // namespace

// Asks for the flags changed since the stored modseq and applies \Seen to local messages. A flag
// taken away on the server changes nothing here. Servers or folders without mod-sequences are
// skipped as a success.
async::Task<void> sync_seen_flags(Context& ctx, Session& session, std::string folder) {
  if (!session.capabilities().can_condstore) {
    log_info(ctx, "Server does not support CONDSTORE, skipping flag synchronization.");
    co_return ok();
  }
  auto sel = co_await session.select_with_uidvalidity(ctx, folder, false);
  if (!sel) co_return fail(std::move(sel).error().context("Failed to select folder"));
  if (!*sel) co_return ok();
  if (!session.selected_mailbox) co_return fail("No mailbox selected, folder: " + folder);
  if (!session.selected_mailbox->highest_modseq) {
    log_info(ctx, "Mailbox " + folder + " does not support mod-sequences, skipping flag synchronization.");
    co_return ok();
  }
  const uint32_t t = session.transport_id();
  // Read after the selection, which may just have stored a new validity and set modseq back to 0.
  AV_CO_TRY_CTX(uint32_t validity, get_uidvalidity(ctx, t, folder),
                "failed to get UID validity for folder " + folder);
  AV_CO_TRY_CTX(auto stored, ctx.sql.query_value<int64_t>(
                                 "SELECT modseq FROM imap_sync WHERE transport_id=? AND folder=?",
                                 {t, folder}),
                "failed to get MODSEQ for folder " + folder);
  // A negative value is raised to 0 first; cast directly, -1 would become the largest 64-bit
  // number and no change would ever be newer.
  uint64_t highest = static_cast<uint64_t>(std::max<int64_t>(stored.value_or(0), 0));
  const std::string modifiers = "(CHANGEDSINCE " + std::to_string(highest) + ")";
  auto started = co_await session.inner().uid_fetch("1:*", "(FLAGS)", modifiers);
  if (!started) co_return fail(std::move(started).error().context("failed to fetch flags"));
  std::set<ChatId> changed;
  bool without_uid = false;
  while (true) {
    auto next = co_await session.inner().next_fetch();
    if (!next) co_return fail(std::move(next).error().context("failed to get FETCH result"));
    if (!*next) break;
    const auto& f = **next;
    // Without a UID the entry cannot be matched to a row. It is remembered, and new mail is marked
    // as pending after the loop.
    if (!f.uid) {
      log_info(ctx, "FETCH result contains no UID, skipping");
      without_uid = true;
      continue;
    }
    if (f.has_flag("\\Seen")) {
      const uint32_t uid = *f.uid;
      auto update = [&]() -> Result<void> {
        // Goes from the UID to the Message-ID in imap and from there to the message, since msgs
        // holds no UIDs here. No match is no error: the mail may have no local message.
        AV_TRY_CTX(auto row,
                   ctx.sql.query_optional_row(
                       "SELECT id, chat_id FROM msgs WHERE id > 9 AND rfc724_mid IN ( SELECT "
                       "rfc724_mid FROM imap WHERE transport_id=? AND folder=? AND uidvalidity=? "
                       "AND uid=? LIMIT 1 )",
                       {t, folder, validity, uid},
                       [](const Row& r) -> Result<std::pair<int64_t, int64_t>> {
                         AV_TRY(int64_t id, r.get<int64_t>(0));
                         AV_TRY(int64_t chat, r.get<int64_t>(1));
                         return std::pair{id, chat};
                       }),
                   "failed to get msg and chat ID for IMAP message " + folder + "/" +
                       std::to_string(uid));
        if (!row) return ok();
        const MsgId id = static_cast<MsgId>(row->first);
        AV_TRY_CTX(
            size_t n,
            ctx.sql.execute("UPDATE msgs SET state=?1 WHERE (state=?2 OR state=?3) AND id=?4",
                            {16, 10, 13, id}),
            "failed to update msg Msg#" + std::to_string(id_value(id)) + " state");
        // Zero rows means that the message was in neither of the two states the update accepts. A
        // repeated \Seen therefore neither starts the timer again nor announces the chat.
        if (n > 0) {
          AV_CHECK_CTX(
              start_msg_ephemeral_timer(ctx, id),
              "failed to start ephemeral timer for message Msg#" + std::to_string(id_value(id)));
          // The set makes a chat appear once, however many of its messages were seen.
          changed.insert(static_cast<ChatId>(row->second));
        }
        return ok();
      };
      auto r = update();
      // Leaving here skips the storing of modseq, so the next run asks for the same changes again.
      // With 500 stored and entries at 510 and 530, a failure keeps 500 and a full pass stores
      // 530.
      if (!r)
        co_return fail(std::move(r).error().context("Transport " + std::to_string(t) +
                                                    ": Failed to update seen status for msg " +
                                                    folder + "/" + std::to_string(uid)));
    }
    if (f.modseq) {
      // Starts from the stored value, so entries with lower or missing mod-sequences cannot move
      // it backwards.
      highest = std::max(highest, *f.modseq);
    } else {
      log_warn(ctx, "FETCH result contains no MODSEQ");
    }
  }
  if (without_uid) session.new_mail_pending = true;
  // Stored only after the whole response was read and applied; storing it earlier could skip
  // changes for good after an interruption.
  AV_CO_CHECK_CTX(set_modseq(ctx, t, folder, highest), "failed to set MODSEQ for folder " + folder);
  for (ChatId chat : changed) {
    ctx.emit_event(event::MsgsNoticed{chat});
    ctx.emit_event(event::ChatlistItemChanged{chat});
  }
  co_return ok();
}

// Sends the queued \Seen flags batch by batch. A batch that fails is logged and stays queued while
// the next ones go on; only database errors end the run.
async::Task<void> store_seen_flags_on_imap(Context& ctx, Session& session) {
  const uint32_t t = session.transport_id();
  // Rows whose target differs from their folder are still to be moved or deleted, so they wait in
  // the queue. The order brings the UIDs of one folder together, ascending, for the batching.
  AV_CO_TRY(auto rows,
            ctx.sql.query_list(
                "SELECT imap.id, uid, folder FROM imap, imap_markseen WHERE imap.id = "
                "imap_markseen.id AND target = folder AND transport_id=? ORDER BY folder, uid",
                {t}, [](const Row& r) -> Result<UidBatches::Row> {
                  AV_TRY(int64_t id, r.get<int64_t>(0));
                  AV_TRY(int64_t uid, r.get<int64_t>(1));
                  AV_TRY(std::string folder, r.get<std::string>(2));
                  return UidBatches::Row{id, static_cast<uint32_t>(uid), std::move(folder)};
                }));
  UidBatches batches(std::move(rows));
  while (auto b = batches.next()) {
    auto sel = co_await session.select_with_uidvalidity(ctx, b->folder, false);
    if (!sel) {
      log_warn(ctx, "Cannot select folder " + text::quoted(b->folder) + " for setting SEEN flags: " +
                        sel.error().to_string() + ".");
      continue;
    }
    if (!*sel) {
      // Nothing left to mark there: the rows would otherwise stay queued for ever.
      log_warn(ctx, "store_seen_flags_on_imap: No folder " + b->folder + ".");
    } else {
      const std::string flag = "\\Seen";
      auto stored = co_await session.add_flag_to_uids(b->uid_set, flag);
      if (!stored) {
        log_warn(ctx, "Cannot mark messages " + b->uid_set + " in folder " + b->folder +
                          " as seen, will retry later: " + stored.error().to_string() + ".");
        continue;
      }
    }
    // Reached only when the server took the flag or the folder is gone. A crash before the commit
    // repeats the STORE, which changes nothing on messages that already have the flag.
    AV_CO_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
      for (int64_t id : b->row_ids) AV_CHECK(c.execute("DELETE FROM imap_markseen WHERE id=?", {id}));
      return ok();
    }));
  }
  co_return ok();
}

// Rebuilds the imap rows of one folder from the server's list. Everything is collected first and
// the rows are replaced at the end, so a failed fetch leaves the old ones in place. For a folder
// that no longer exists the collection stays empty, and its rows are all removed.
async::Task<void> resync_folder_uids(Context& ctx, Session& session, std::string folder,
                                     FolderMeaning meaning) {
  const uint32_t t = session.transport_id();
  std::map<uint32_t, std::pair<std::string, std::string>> found;
  std::set<uint32_t> without_mid;
  uint32_t validity = 0;
  AV_CO_TRY(bool exists, co_await session.select_with_uidvalidity(ctx, folder, false));
  if (!exists) {
    log_warn(ctx, "resync_folder_uids: No folder " + folder + ".");
  } else {
    auto r = co_await session.inner().uid_fetch(
        "1:*", "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID X-MICROSOFT-ORIGINAL-MESSAGE-ID FROM "
               "IN-REPLY-TO REFERENCES CHAT-VERSION AUTO-SUBMITTED AUTOCRYPT-SETUP-MESSAGE)])");
    if (!r) co_return fail(std::move(r).error().context("Can't resync folder " + folder));
    // Looked up once before the loop, as it is the same for each deleted message of the transport.
    AV_CO_TRY(std::string delete_target,
              ctx.get_delete_msgs_target_or_expunge(session.transport_id()));
    while (true) {
      AV_CO_TRY(auto f, co_await session.inner().next_fetch());
      if (!f) break;
      std::vector<mime::Header> headers;
      if (const auto* h = f->header()) {
        auto parsed = mime::parse_header_block(
            std::string_view(reinterpret_cast<const char*>(h->data()), h->size()));
        if (!parsed) {
          log_warn(ctx, "Failed to parse FETCH headers: " + parsed.error().to_string());
          continue;
        }
        headers = std::move(parsed->headers);
      }
      // Rows are keyed by UID, so an entry without one cannot be recorded.
      if (!f->uid) continue;
      auto mid = message_id_from_headers(headers);
      if (!mid) {
        // Its row carries a generated Message-ID that the server cannot give back: keep it.
        without_mid.insert(*f->uid);
        continue;
      }
      // The same rule as fetching: a message the user deleted stays planned for deletion.
      AV_CO_TRY(auto ex, rfc724_mid_exists_ex(ctx, *mid, "deleted=1"));
      std::string target;
      if (ex && ex->second) {
        target = delete_target;
      } else {
        // The target is decided anew from folder, meaning and headers, so a resync also replaces
        // move plans made earlier.
        AV_CO_TRY(target,
                  decide_target_folder(ctx, session.transport_id(), folder, meaning, headers));
      }
      found[*f->uid] = {*mid, target};
    }
    log_info(ctx, "resync_folder_uids: Collected " + std::to_string(found.size()) +
                      " message IDs in " + folder + ".");
    // The selection above has stored the server's validity, so the new rows are written under the
    // current one. For a missing folder it stays 0 and no row is written.
    AV_CO_TRY(validity, get_uidvalidity(ctx, t, folder));
  }
  // Rows of messages without a Message-ID stay (of the current validity): the server cannot
  // give their generated ids back.
  AV_CO_TRY(auto kept, ctx.sql.query_list(
                           "SELECT uid, rfc724_mid, target FROM imap WHERE transport_id=? AND "
                           "folder=? AND uidvalidity=?",
                           {t, folder, validity},
                           [](const Row& r) -> Result<std::pair<uint32_t, std::pair<std::string, std::string>>> {
                             AV_TRY(int64_t uid, r.get<int64_t>(0));
                             AV_TRY(std::string mid, r.get<std::string>(1));
                             AV_TRY(std::string target, r.get<std::string>(2));
                             return std::pair{static_cast<uint32_t>(uid), std::pair{mid, target}};
                           }));
  // Suppose UIDs 42 and 43 have rows and the server lists only 42, without a Message-ID: the row
  // of 42 is carried over, and 43 is dropped as gone. A UID without a stored row gets none here.
  for (auto& [uid, v] : kept)
    if (without_mid.contains(uid)) found.try_emplace(uid, std::move(v));
  AV_CO_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    // Has no condition on uidvalidity, so leftovers of older validities go too. Deleting and
    // inserting share one transaction, or a failure between them would leave the folder without
    // rows.
    AV_CHECK(c.execute("DELETE FROM imap WHERE transport_id=? AND folder=?", {t, folder}));
    for (const auto& [uid, v] : found) {
      AV_CHECK(c.execute(
          "INSERT INTO imap (transport_id, rfc724_mid, folder, uid, uidvalidity, target) "
          "VALUES (?,?,?,?,?,?) ON CONFLICT(transport_id, folder, uid, uidvalidity) "
          "DO UPDATE SET rfc724_mid=excluded.rfc724_mid, target=excluded.target",
          {t, v.first, folder, uid, validity, v.second}));
    }
    return ok();
  }));
  co_return ok();
}

// Attributes decide the meaning, and the name only helps when they say nothing. Folders that
// remain unknown are left alone, and the first folder that fails ends the run with its error.
async::Task<void> resync_folders(Context& ctx, Session& session) {
  auto listed = co_await session.list_folders();
  if (!listed) co_return fail(std::move(listed).error().context("listing folders for resync"));
  for (const auto& e : *listed) {
    FolderMeaning m = folder_meaning_by_flags(e.attributes);
    if (m == FolderMeaning::Unknown) m = folder_meaning_by_name(e.name);
    if (m == FolderMeaning::Virtual || m == FolderMeaning::Unknown || m == FolderMeaning::Mvbox)
      continue;
    AV_CO_CHECK(co_await resync_folder_uids(ctx, session, e.name, m));
  }
  co_return ok();
}

// Reads the mails sent by the user in the folder configured under folder_key and adds their
// recipients as contacts. An unconfigured or missing folder is a success with nothing done.
async::Task<void> add_recipients_as_contacts(Context& ctx, Session& session, Config folder_key) {
  AV_CO_TRY(auto folder, ctx.get_transport_config(session.transport_id(), folder_key));
  if (!folder) {
    log_info(ctx, "Folder " + std::string(config_key_name(folder_key)) +
                      " is not configured, skipping fetching contacts from it.");
    co_return ok();
  }
  auto sel = co_await session.select_with_uidvalidity(ctx, *folder, false);
  if (!sel) co_return fail(std::move(sel).error().context("could not select " + *folder));
  if (!*sel) co_return ok();
  // The lambda gives all errors of the server part one common context below. It captures by
  // reference and is awaited within this function, while the captured variables still exist.
  auto collect = [&]() -> async::Task<std::vector<AddressInfo>> {
    AV_CO_TRY(std::string self, ctx.get_configured_addr());
    AV_CO_TRY(auto others, ctx.get_secondary_self_addrs());
    // Values go into the command as quoted strings or literals, never pasted.
    imap_proto::SearchKey key = imap_proto::SearchKey::from(self);
    // Each further own address wraps the key in another OR, so mail sent from any of them matches
    // in a single search.
    for (const auto& a : others)
      key = imap_proto::SearchKey::any(std::move(key), imap_proto::SearchKey::from(a));
    AV_CO_TRY(auto uids, co_await session.inner().uid_search(key));
    // A SEARCH response need not be in ascending order, so the UIDs are sorted before they are
    // turned into sequence sets.
    std::sort(uids.begin(), uids.end());
    std::vector<AddressInfo> out;
    for (auto& [set, in_set] : uid_sequence_sets(uids)) {
      auto r = co_await session.inner().uid_fetch(set, "(UID BODY.PEEK[HEADER.FIELDS (FROM TO CC BCC)])");
      if (!r) co_return fail(std::move(r).error().context("IMAP Could not fetch"));
      while (true) {
        AV_CO_TRY(auto f, co_await session.inner().next_fetch());
        if (!f) break;
        std::string_view raw;
        if (const auto* h = f->header())
          raw = std::string_view(reinterpret_cast<const char*>(h->data()), h->size());
        auto parsed = mime::parse_header_block(raw);
        if (!parsed) {
          log_warn(ctx, std::string(parsed.error().outermost()));
          continue;
        }
        auto from = from_header_addresses(parsed->headers);
        if (!from) continue;
        // The server's FROM search matches substrings, so it also finds senders whose longer
        // address merely contains an own one. Without this second check, recipients of other
        // people's mail would become contacts.
        AV_CO_TRY(bool own, ctx.is_own_address(from->addr));
        if (!own) continue;
        auto rcpts = recipient_header_addresses(parsed->headers);
        out.insert(out.end(), rcpts.begin(), rcpts.end());
      }
    }
    co_return out;
  };
  auto recipients = co_await collect();
  if (!recipients) co_return fail(std::move(recipients).error().context("could not get recipients"));
  bool changed = false;
  for (const auto& r : *recipients) {
    // An address that does not parse costs only that recipient, while a database error in the
    // lookup below ends the function.
    auto addr = ContactAddress::parse(r.addr);
    if (!addr) {
      log_warn(ctx, "Could not add contact for recipient with address " + text::quoted(r.addr) + ": " +
                        addr.error().to_string());
      continue;
    }
    AV_CO_TRY(auto added, Contact::add_or_lookup(ctx, r.display_name.value_or(""), *addr,
                                                 Origin::OutgoingRecipient));
    if (added.modifier != ContactModifier::Unchanged) changed = true;
  }
  // One event covers the whole run, and none is sent if every recipient was already known and
  // unchanged.
  if (changed) ctx.emit_event(event::ContactsChanged{});
  co_return ok();
}

}  // namespace avelin
