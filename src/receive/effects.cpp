// After the rows are stored: what the message tells about its sender, the payloads handed
// to their owners, the IMAP bookkeeping, the events, and receipts and reports.
#include <algorithm>
#include <boost/asio/awaitable.hpp>

#include "async/sync.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "calls/call.hpp"
#include "chat/members.hpp"
#include "contact-tools/address.hpp"
#include "contact/contact_events.hpp"
#include "context/context.hpp"
#include "context/held_status_updates.hpp"
#include "events/emit.hpp"
#include "location/locations.hpp"
#include "log/log.hpp"
#include "message/imap_markseen.hpp"
#include "message/param_timestamp.hpp"
#include "peer_channels/topics.hpp"
#include "receive/pipeline.hpp"
#include "sql/kept_reads.hpp"
#include "sql/sql.hpp"
#include "sync/sync.hpp"
#include "tools/time_tools.hpp"
#include "transport/transport_sync.hpp"
#include "webxdc/status_receive.hpp"

namespace avelin {

namespace {

// Carries out what a received message causes beyond its own rows. apply_effects_while_storing
// updates the sender's contact row, the gossip timestamps and the locations;
// apply_effects_after_storing uses the stored message ids to run sync items, app updates, realtime
// peers and calls, then does the IMAP bookkeeping, emits events and ends with handle_reports.
// Several payloads are checked against their sender before they act: a report, receipt, sync item
// or realtime advertisement from the wrong party is logged and ignored. Such refusals count as
// success, so the steps after them still run.
std::string domain_of(std::string_view addr) {
  auto at = addr.rfind('@');
  return at == std::string_view::npos ? std::string() : text::ascii_lower(addr.substr(at + 1));
}

// The domain itself or a host below it.
bool within_domain(std::string_view host, std::string_view domain) {
  // domain_of gives an empty string for an address without '@'. Without this test two such
  // addresses would count as the same domain.
  if (domain.empty()) return false;
  // The character before the suffix must be a dot. For the domain example.org, mx.example.org has
  // '.' at index 2 and matches, while badexample.org has 'd' there and does not.
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// A failure report counts only from the mail system of the user's server or of the failed
// recipient, and only for a message of the user that went to that recipient: anybody can
// write a report, and a forged one would mark the user's messages failed.
Result<bool> dsn_acceptable(const Context& ctx, const ParsedMessage& m,
                            const DeliveryReport& report) {
  std::string from = text::ascii_lower(m.from.addr);
  // An address without '@' is taken whole as the local part. A bare "postmaster" passes the name
  // test but fails the domain test below, as its host is empty.
  auto at = from.rfind('@');
  std::string local = at == std::string::npos ? from : from.substr(0, at);
  if (local != "mailer-daemon" && local != "postmaster") {
    log_warn(ctx, "Ignoring delivery report not sent by a mail system: " + text::quoted(m.from.addr) + ".");
    return false;
  }
  // handle_ndn dereferences report.recipient after this function returns true, so this test must
  // stay ahead of every true result.
  if (!report.recipient) {
    log_warn(ctx, "Ignoring delivery report that names no recipient.");
    return false;
  }
  std::string host = domain_of(from);
  AV_TRY(std::string self, ctx.get_configured_addr());
  if (!within_domain(host, domain_of(self)) && !within_domain(host, domain_of(*report.recipient))) {
    log_warn(ctx, "Ignoring delivery report from " + text::quoted(m.from.addr) +
                      ", neither the user's server nor the recipient's.");
    return false;
  }
  return true;
}

// Whether the message with that id went to the address (its recipient or a chat member).
Result<bool> went_to(const Context& ctx, MsgId id, std::string_view addr) {
  // Membership is read as chats_contacts stands now, not as it was when the message was sent.
  // NOCASE ignores case for ASCII letters only.
  return ctx.sql.exists(
      "SELECT COUNT(*) FROM msgs m, contacts c WHERE m.id=?1 AND c.addr=?2 COLLATE NOCASE AND "
      "(c.id=m.to_id OR EXISTS (SELECT 1 FROM chats_contacts cc WHERE cc.chat_id=m.chat_id "
      "AND cc.contact_id=c.id))",
      {id, addr});
}

// Records that one contact read one of the user's messages. The first reader raises an event,
// later readers only add a row, and a repeated receipt changes nothing. Receipts that cannot be
// matched return success, so handle_reports logs only real errors.
Result<void> handle_mdn(Context& ctx, ContactId from_id, std::string_view rfc724_mid,
                        int64_t timestamp_sent) {
  if (from_id == contact_id::SELF) {
    log_warn(ctx, "Ignoring MDN sent to self, this is a bug on the sender device.");
    return {};
  }
  struct Row3 {
    MsgId msg_id;
    ChatId chat_id;
    std::optional<ContactId> mdn_contact;
  };
  // The join gives one row per stored receipt, and the ordering puts this contact's own receipt
  // first. If contacts 10 and 12 have read the message, a receipt from 12 yields 12 and is
  // recognised as a repeat; one from 15 yields 10 or 12, so it is new but not the first. A null
  // mdn_contact means nobody has read it yet.
  AV_TRY(auto row, ctx.sql.query_optional_row(
                       "SELECT    m.id AS msg_id,    c.id AS chat_id,    mdns.contact_id AS "
                       "mdn_contact FROM msgs m  LEFT JOIN chats c ON m.chat_id=c.id LEFT JOIN "
                       "msgs_mdns mdns ON mdns.msg_id=m.id WHERE rfc724_mid=? AND from_id=1 "
                       "ORDER BY msg_id DESC, mdn_contact=? DESC LIMIT 1",
                       {rfc724_mid, from_id}, [](const Row& r) -> Result<Row3> {
                         AV_TRY(MsgId m, r.get<MsgId>(0));
                         // The LEFT JOIN gives null when the message has no chat row; the default
                         // ChatId then stands in.
                         AV_TRY(std::optional<ChatId> c, r.get<std::optional<ChatId>>(1));
                         AV_TRY(std::optional<ContactId> d, r.get<std::optional<ContactId>>(2));
                         return Row3{m, c.value_or(ChatId{}), d};
                       }));
  if (!row) {
    log_info(ctx, "Ignoring MDN, found no message with Message-ID " + text::quoted(rfc724_mid) +
                      " sent by us in the database.");
    return {};
  }
  // Only someone the message went to can have read it.
  AV_TRY(bool recipient, ctx.sql.exists(
                             "SELECT COUNT(*) FROM msgs m WHERE m.id=?1 AND (m.to_id=?2 OR EXISTS "
                             "(SELECT 1 FROM chats_contacts cc WHERE cc.chat_id=m.chat_id AND "
                             "cc.contact_id=?2))",
                             {row->msg_id, from_id}));
  if (!recipient) {
    log_warn(ctx, "Ignoring MDN from contact " + std::to_string(id_value(from_id)) +
                      ", who was not a recipient of the message.");
    return {};
  }
  // Stops a receipt that is delivered twice, or names the same message twice, from adding a second
  // row.
  if (row->mdn_contact == from_id) return {};
  AV_CHECK(ctx.sql.execute("INSERT INTO msgs_mdns (msg_id, contact_id, timestamp_sent) VALUES (?, ?, ?)",
                           {row->msg_id, from_id, timestamp_sent}));
  // Null before the insert means this is the first reader, the only one for whom the message
  // changes from unread to read.
  if (!row->mdn_contact) {
    ctx.emit_event(event::MsgRead{row->chat_id, row->msg_id});
    emit_chatlist_item_changed(ctx, row->chat_id);
  }
  return {};
}

// Marks the user's messages named by a failure report as failed, after dsn_acceptable has checked
// the reporter and went_to has checked each message's recipient.
Result<void> handle_ndn(Context& ctx, const ParsedMessage& m, const DeliveryReport& report,
                        const std::optional<std::string>& error) {
  // An empty ID would otherwise be matched against own messages whose Message-ID is empty.
  if (report.rfc724_mid.empty()) return {};
  AV_TRY(bool acceptable, dsn_acceptable(ctx, m, report));
  if (!acceptable) return {};
  AV_TRY(auto ids,
         ctx.sql.query_list("SELECT id FROM msgs WHERE rfc724_mid=? AND from_id=1",
                            {report.rfc724_mid}, [](const Row& r) { return r.get<MsgId>(0); }));
  std::string failure = error.value_or("Delivery to at least one recipient failed.");
  for (MsgId id : ids) {
    AV_TRY(bool to_recipient, went_to(ctx, id, *report.recipient));
    if (!to_recipient) {
      log_warn(ctx, "Ignoring delivery report for " + text::quoted(*report.recipient) +
                        ", to whom the message was not sent.");
      continue;
    }
    AV_TRY(auto msg, Message::load_from_db(ctx, id));
    // Earlier errors are kept, so a message to several people collects one paragraph per report:
    // "A" followed by a report "B" becomes "A", a blank line, "B".
    std::string text = msg.error && !msg.error->empty() ? *msg.error + "\n\n" + failure : failure;
    AV_CHECK(set_msg_failed(ctx, msg, text));
  }
  return {};
}

// The columns of a sender's row that its last-seen time, its bot flag and its status are
// decided by, read in one statement in place of one for each.
struct SenderColumns {
  // Null stays distinct from a value. The SQL test last_seen < ?1 is never true for null, and the
  // caller's check in C++ skips the update in the same case. The same holds for is_bot.
  std::optional<int64_t> last_seen;
  // When this is null the caller takes the general path through update_contact_param_timestamp
  // instead of stamp_status_time.
  std::optional<std::string> param;
  std::string status;
  std::optional<int64_t> is_bot;
};

// Gives an empty optional when the contact has no row; the caller then runs its update statements
// unconditionally and leaves the comparison to their WHERE clauses. The holder of kept reads is
// thread_local, so threads do not share it.
Result<std::optional<SenderColumns>> read_sender_columns(const Context& ctx, ContactId id) {
  static thread_local KeptReads<ContactId, std::optional<SenderColumns>> kept(Pool::kKeptContacts);
  return kept.get(ctx.sql, id, [&] {
    return ctx.sql.query_optional_row(
        "SELECT last_seen, param, status, is_bot FROM contacts WHERE id=?", {id},
        [](const Row& r) -> Result<SenderColumns> {
          SenderColumns s;
          AV_TRY(s.last_seen, r.get<std::optional<int64_t>>(0));
          AV_TRY(s.param, r.get<std::optional<std::string>>(1));
          AV_TRY(auto status, r.get<std::optional<std::string>>(2));
          s.status = std::move(status).value_or("");
          AV_TRY(s.is_bot, r.get<std::optional<int64_t>>(3));
          return s;
        });
  });
}

// The status time of the sender moved to `timestamp` in its parameters as read, written only
// when their text changes; false when the stored time is later.
Result<bool> stamp_status_time(Context& ctx, ContactId id, const std::string& text,
                               int64_t timestamp) {
  Params params;
  if (!text.empty()) {
    AV_TRY(params, Params::from_str(text));
  }
  // Returning before any write keeps an older message, fetched late, from replacing a newer
  // status.
  if (!update_param_timestamp(params, Param::StatusTimestamp, timestamp)) return false;
  std::string updated = params.to_string();
  // An unchanged text skips the write but still returns true, so the caller goes on to the status
  // itself.
  if (updated != text)
    AV_CHECK(ctx.sql.execute("UPDATE contacts SET param=? WHERE id=?", {updated, id}));
  return true;
}

// Stores the point attached to this message and the sender's separate location track, and raises
// at most one event for both.
Result<void> save_received_locations(Context& ctx, const ParsedMessage& m, ChatId chat_id,
                                     ContactId from_id, MsgId insert_id) {
  if (chat_id_is_special(chat_id)) return {};
  bool send_event = false;
  if (m.message_kml) {
    AV_TRY(auto id, save_locations(ctx, chat_id, from_id, m.message_kml->locations, true));
    if (id) {
      // Ties the message to its point; the locations from location_kml below are not linked to a
      // message row.
      AV_CHECK(ctx.sql.execute("UPDATE msgs SET location_id=? WHERE id=?;", {*id, insert_id}));
      send_event = true;
    }
  }
  if (m.location_kml && m.location_kml->addr) {
    AV_TRY(auto contact, Contact::get_by_id(ctx, from_id));
    // The file names whose track it is. A mismatch with the sender's address drops the track, so
    // one contact cannot add locations under another's name.
    if (unicode::to_lower(contact.addr) != unicode::to_lower(*m.location_kml->addr)) {
      log_warn(ctx, "Address in location.kml " + text::quoted(*m.location_kml->addr) +
                        " is not the same as the sender address " + text::quoted(contact.addr) + ".");
    } else {
      AV_TRY(auto id, save_locations(ctx, chat_id, from_id, m.location_kml->locations, false));
      if (id) send_event = true;
    }
  }
  if (send_event) AV_CHECK(emit_location_changed(ctx, from_id));
  return {};
}

// The caller must have checked that m.sync_items is set, as it is dereferenced below. Both tests
// are needed: the first looks at the sender's contact, the second at whether the message really
// came from an own device.
async::Task<void> receive_sync_items(Context& ctx, const ParsedMessage& m, ContactId from_id) {
  if (from_id != contact_id::SELF) {
    log_warn(ctx, "Sync items not sent by self.");
    co_return ok();
  }
  if (!from_own_device(m)) {
    log_warn(ctx, "Sync items are not encrypted.");
    co_return ok();
  }
  // Only mail signed by an own key gets here, so the origin is another device of the user.
  const SyncOrigin origin{m.from.addr, true, true};
  // The sender's address becomes the primary before the items run; it logs the switch and
  // drops the cached address itself.
  AV_CO_CHECK(adopt_sync_sender_as_primary(ctx, origin));
  co_await execute_sync_items(ctx, *m.sync_items, m.timestamp_sent);
  co_return ok();
}

// The realtime channels of apps: the topic of each received app, and the peer that an
// advertisement names. The address is dialled, so it is taken only from a member of the
// app's chat or the own device, in a message that was encrypted and signed.
async::Task<void> receive_realtime_headers(Context& ctx, const ParsedMessage& m, ContactId from_id,
                                           const ReceivedMessage& received) {
  // Part i was stored as message_ids[i]; the loop stops at the shorter list, so neither index runs
  // past its end.
  for (size_t i = 0; i < received.message_ids.size() && i < m.parts.size(); ++i) {
    if (m.parts[i].viewtype != Viewtype::Webxdc) continue;
    if (auto topic = m.header(KnownHeader::IrohGossipTopic)) {
      AV_CO_CHECK(record_received_topic(ctx, received.message_ids[i], *topic));
    } else {
      log_warn(ctx, "webxdc doesn't have a gossip topic");
    }
  }
  // Independent of the loop above: an advertisement travels in a reply to an app message, not with
  // the app itself.
  auto addr = m.header(KnownHeader::IrohNodeAddr);
  if (!addr) co_return ok();
  auto irt = m.header(KnownHeader::InReplyTo);
  if (!irt) {
    log_warn(ctx, "Cannot add iroh peer because the message has no In-Reply-To.");
    co_return ok();
  }
  AV_CO_TRY(auto app, get_latest_by_rfc724_mids(ctx, split_message_ids(*irt)));
  if (!app) {
    log_warn(ctx, "Cannot add iroh peer because the webxdc instance does not exist.");
    co_return ok();
  }
  // The signature alone is enough for the user's own messages. For anyone else the membership
  // lookup replaces this value; without a signature it stays false and no lookup is made.
  bool trusted = m.signature_fingerprint.has_value();
  if (trusted && from_id != contact_id::SELF) {
    AV_CO_TRY(trusted, is_contact_in_chat(ctx, app->chat_id, from_id));
  }
  if (!trusted) {
    log_warn(ctx, "Ignoring a realtime advertisement for " + msg_id_str(app->id) +
                      " that is not signed and encrypted by a member of its chat.");
    co_return ok();
  }
  // A peer that cannot be added is only logged, so the IMAP bookkeeping and the events of this
  // message still follow.
  auto r = co_await add_gossip_peer_from_header(ctx, app->id, *addr);
  if (!r) log_warn(ctx, "Failed to add iroh peer from header: " + r.error().to_string());
  co_return ok();
}

// An accept or end message names its call by In-Reply-To.
Result<void> receive_call_update(Context& ctx, const ParsedMessage& m, ContactId from_id) {
  // The caller lets in only accepted and ended messages, so anything that is not an accept is an
  // end.
  const bool accepted = m.system_message == SystemMessage::CallAccepted;
  auto irt = m.header(KnownHeader::InReplyTo);
  if (!irt) {
    log_warn(ctx, "Call: Not a reply.");
    return ok();
  }
  AV_TRY(auto call, get_latest_by_rfc724_mids(ctx, split_message_ids(*irt)));
  if (!call) {
    log_warn(ctx, "Call: Cannot load parent.");
    return ok();
  }
  ReceivedCallMessage update;
  update.kind = accepted ? ReceivedCallMessage::Kind::Accepted : ReceivedCallMessage::Kind::Ended;
  // An end message normally has no such header and passes an empty string.
  update.accept_call_info = m.header(KnownHeader::ChatWebrtcAccepted).value_or("");
  update.from_own_device = from_own_device(m);
  AV_CHECK(handle_call_message(ctx, update, call->id, from_id));
  return ok();
}

// The app a received "status-update.json" belongs to: the message itself when it carries
// the app, else the message it answers.
async::Task<void> receive_webxdc_updates(Context& ctx, const ParsedMessage& m, ContactId from_id,
                                         MsgId insert_id, int64_t timestamp) {
  std::optional<Message> instance;
  bool can_info_msg = false;
  std::vector<std::string> answered;
  // An app that arrives with its first update is the row just stored. can_info_msg stays false on
  // this path.
  if (!m.parts.empty() && m.parts[0].viewtype == Viewtype::Webxdc) {
    AV_CO_TRY(auto app, Message::load_from_db(ctx, insert_id));
    instance = std::move(app);
  } else if (auto irt = m.header(KnownHeader::InReplyTo)) {
    answered = split_message_ids(*irt);
    AV_CO_TRY(instance, get_latest_by_rfc724_mids(ctx, answered));
    // For an app that is answered, can_info_msg requires that it has been downloaded completely.
    if (instance) can_info_msg = instance->download_state == DownloadState::Done;
  }
  // Reached only when In-Reply-To named at least one ID and no such app is stored.
  // apply_held_webxdc_updates picks the update up once the app arrives.
  if (!instance && !answered.empty()) {
    // the app's own mail may still be on its way: its updates wait for it
    const size_t dropped = ctx.held_status_updates().hold(
        {std::move(answered), from_id, from_own_device(m), timestamp, *m.status_update_json});
    if (dropped) log_warn(ctx, "Received webxdc update, but cannot assign it to message.");
    co_return ok();
  }
  // What remains is an update that names no message at all, so there is nothing it could wait for.
  if (!instance) {
    log_warn(ctx, "Received webxdc update, but cannot assign it to message.");
    co_return ok();
  }
  auto r = co_await receive_status_update(ctx, from_id, from_own_device(m), *instance, timestamp,
                                          can_info_msg, *m.status_update_json);
  if (!r) log_warn(ctx, "receive_imf cannot update status: " + r.error().to_string() + ".");
  co_return ok();
}

// The updates that arrived before the app message `app_id` (stored as `mid`), applied now in
// the order they were made.
async::Task<void> apply_held_webxdc_updates(Context& ctx, std::string_view mid, MsgId app_id) {
  auto held = ctx.held_status_updates().take(mid);
  // Returning early spares loading the app in the common case that nothing was held.
  if (held.empty()) co_return ok();
  AV_CO_TRY(auto app, Message::load_from_db(ctx, app_id));
  // Held updates came as answers to the app, so they follow the same rule as the answer path of
  // receive_webxdc_updates.
  const bool can_info_msg = app.download_state == DownloadState::Done;
  for (const auto& u : held) {
    auto r = co_await receive_status_update(ctx, u.from_id, u.from_own_device, app, u.timestamp,
                                            can_info_msg, u.json);
    // One update that fails is logged and the later ones are still applied.
    if (!r) log_warn(ctx, "receive_imf cannot update status: " + r.error().to_string() + ".");
  }
  co_return ok();
}

}  // namespace

void emit_incoming_msg(const Context& ctx, ChatId chat_id, MsgId msg_id) {
  ctx.emit_event(event::IncomingMsg{chat_id, msg_id});
  emit_chatlist_changed(ctx);
  emit_chatlist_item_changed(ctx, chat_id);
}

void emit_msg_event(const Context& ctx, ChatId chat_id, MsgId msg_id, bool important) {
  if (important)
    emit_incoming_msg(ctx, chat_id, msg_id);
  else
    emit_msgs_changed(ctx, chat_id, msg_id);
}

// Errors end here as warnings, so one bad receipt neither stops the others nor fails the whole
// message.
void handle_reports(Context& ctx, ContactId from_id, const ParsedMessage& m) {
  for (const auto& rr : m.read_receipts) {
    std::vector<std::string> ids;
    // One receipt can cover several messages: an original "a" with the additional IDs "b" and "c"
    // leads to three handle_mdn calls.
    if (rr.original_message_id) ids.push_back(*rr.original_message_id);
    ids.insert(ids.end(), rr.additional_message_ids.begin(), rr.additional_message_ids.end());
    for (const auto& id : ids) {
      auto r = handle_mdn(ctx, from_id, id, m.timestamp_sent);
      if (!r) log_warn(ctx, "Could not handle MDN: " + r.error().to_string() + ".");
    }
  }
  if (m.delivery_report && m.delivery_report->failure) {
    std::optional<std::string> error;
    // The first text part is taken as the explanation; without one handle_ndn uses its own
    // sentence.
    for (const auto& p : m.parts)
      if (p.viewtype == Viewtype::Text) {
        error = p.text;
        break;
      }
    auto r = handle_ndn(ctx, m, *m.delivery_report, error);
    if (!r) log_warn(ctx, "Could not handle NDN: " + r.error().to_string() + ".");
  }
}

Result<void> apply_effects_while_storing(Context& ctx, const ParsedMessage& m, ContactId from_id,
                                        const ReceivedMessage& received) {
  // A sender of its own row whose mail brings no profile image (which rewrites the
  // parameters first): its row is read once for the last-seen time, the bot flag, the status
  // time and the status, and each is written only when it changes.
  std::optional<SenderColumns> sender;
  if (!contact_id::is_special(from_id) && !m.user_avatar) {
    AV_TRY(sender, read_sender_columns(ctx, from_id));
  }
  // 1: last seen
  if (!contact_id::is_special(from_id) &&
      (!sender || (sender->last_seen && *sender->last_seen < m.timestamp_sent))) {
    // The WHERE clause repeats the comparison because sender may be empty here, and it keeps
    // last_seen from moving back when older mail arrives later.
    AV_TRY(size_t n,
           ctx.sql.execute("UPDATE contacts SET last_seen = ?1 WHERE last_seen < ?1 AND id = ?2",
                           {m.timestamp_sent, from_id}));
    // Only mail sent within the last ten minutes raises the event. A message from an hour ago
    // still updates the row, so fetching a backlog does not flood the listeners.
    if (n > 0 && m.timestamp_sent > unix_time_now() - 600)
      ctx.emit_event(event::ContactsChanged{from_id});
  }
  // 2: gossip timestamps
  if (!chat_id_is_special(received.chat_id)) {
    // MAX keeps the newest time whatever the order of arrival: with 500 stored, a message sent at
    // 300 leaves 500.
    for (const auto& [addr, g] : m.gossiped_keys)
      AV_CHECK(ctx.sql.execute(
          "INSERT INTO gossip_timestamp (chat_id, fingerprint, timestamp) "
          "VALUES (?, ?, ?) ON CONFLICT (chat_id, fingerprint) DO UPDATE SET "
          "timestamp=MAX(timestamp, excluded.timestamp)",
          {received.chat_id, key_fingerprint(g.public_key).hex(), m.timestamp_sent}));
  }
  // 3: locations
  MsgId insert_id = received.message_ids.empty() ? MsgId{} : received.message_ids.back();
  AV_CHECK(save_received_locations(ctx, m, received.chat_id, from_id, insert_id));
  // Mail without a chat version says nothing reliable about its sender being a bot, so it leaves
  // the flag alone.
  if (m.is_bot && m.has_chat_version() &&
      (!sender || (sender->is_bot && *sender->is_bot != static_cast<int64_t>(*m.is_bot))))
    AV_CHECK(ctx.sql.execute("UPDATE contacts SET is_bot=?1 WHERE id=?2 AND is_bot<>?1;",
                             {*m.is_bot, from_id}));
  // Profile image and status text of others
  if (m.user_avatar && from_id != ContactId{} && from_id != contact_id::SELF) {
    // The time is compared and stored before the image is touched, so an old message cannot bring
    // back an old profile image.
    AV_TRY(bool newer, update_contact_param_timestamp(ctx, from_id, Param::AvatarTimestamp,
                                                      m.timestamp_sent));
    if (newer) {
      std::optional<std::string_view> avatar;
      // For any other action avatar stays empty, and update_avatar_param is called without an
      // image.
      if (m.user_avatar->kind == AvatarAction::Kind::Change) avatar = m.user_avatar->blob_name;
      auto r = Contact::update_avatar_param(ctx, from_id, avatar);
      if (!r) log_warn(ctx, "receive_imf cannot update profile image: " + r.error().to_string() + ".");
    }
  }
  // Mailing lists commonly append footers of their own, which would otherwise become the sender's
  // status.
  if (m.footer && !m.is_list_message() && from_id != ContactId{} && from_id != contact_id::SELF) {
    // The columns read at the start are usable only because no profile image came with this
    // message. Otherwise the image step has changed the parameters, and writing back the old text
    // would lose its timestamp, so the other branch is taken.
    if (sender && sender->param) {
      AV_TRY(bool newer, stamp_status_time(ctx, from_id, *sender->param, m.timestamp_sent));
      if (newer) {
        auto r = Contact::set_status(ctx, from_id, *m.footer, sender->status);
        if (!r) log_warn(ctx, "Cannot update contact status: " + r.error().to_string() + ".");
      }
    } else {
      AV_TRY(bool newer, update_contact_param_timestamp(ctx, from_id, Param::StatusTimestamp,
                                                        m.timestamp_sent));
      if (newer) {
        auto r = Contact::set_status(ctx, from_id, *m.footer);
        if (!r) log_warn(ctx, "Cannot update contact status: " + r.error().to_string() + ".");
      }
    }
  }
  return ok();
}

// An error returned by one step skips all steps below it, the events included. That is why the
// helpers log a bad payload and return success.
async::Task<void> apply_effects_after_storing(Context& ctx, const ParsedMessage& m,
                                              const EffectsInput& in,
                                              const ReceivedMessage& received) {
  ContactId from_id = in.from_id;
  // The last stored row stands for the message; the default id means that nothing was stored.
  MsgId insert_id = received.message_ids.empty() ? MsgId{} : received.message_ids.back();
  // 4: sync items
  if (m.sync_items) AV_CO_CHECK(co_await receive_sync_items(ctx, m, from_id));
  // 5: status updates of apps
  if (m.status_update_json)
    AV_CO_CHECK(co_await receive_webxdc_updates(ctx, m, from_id, insert_id, received.sort_timestamp));
  // Comes after the message's own update, and needs the stored row because the held updates are
  // applied to it.
  if (!m.parts.empty() && m.parts[0].viewtype == Viewtype::Webxdc && insert_id != MsgId{})
    AV_CO_CHECK(co_await apply_held_webxdc_updates(ctx, in.rfc724_mid, insert_id));
  AV_CO_CHECK(co_await receive_realtime_headers(ctx, m, from_id, received));
  if (!in.partial && (m.system_message == SystemMessage::CallAccepted ||
                      m.system_message == SystemMessage::CallEnded))
    AV_CO_CHECK(receive_call_update(ctx, m, from_id));
  // 6: IMAP bookkeeping
  if (!received.message_ids.empty()) {
    AV_CO_TRY(auto delete_after, ctx.get_config_delete_server_after());
    // Zero means deletion right after receipt. A partial message is exempt from that, since the
    // rest of it is still to be fetched, but an explicit delete_server_copy applies to it as well.
    bool want_target = received.delete_server_copy || (delete_after && *delete_after == 0 && !in.partial);
    std::vector<std::pair<uint32_t, std::string>> targets;
    if (want_target) {
      AV_CO_TRY(targets, ctx.get_delete_msgs_targets());
    }
    if (want_target || in.header_rfc724_mid != in.rfc724_mid) {
      AV_CO_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
        // Has to precede the UPDATE: once the rows carry header_rfc724_mid, a search for a
        // differing rfc724_mid would find none. The transaction keeps the two changes together.
        AV_CHECK(mark_server_copies_for_deletion(c, targets, "rfc724_mid=?2", in.rfc724_mid));
        AV_CHECK(c.execute("UPDATE imap SET rfc724_mid=? WHERE rfc724_mid=?",
                           {in.header_rfc724_mid, in.rfc724_mid}));
        return ok();
      }));
    }
    // Uses the header's ID because the rows have just been renamed to it. A copy due for deletion
    // need not be marked seen.
    if (!want_target && !m.read_receipts.empty() && m.has_chat_version())
      AV_CO_CHECK(markseen_on_imap_table(ctx, in.header_rfc724_mid));
  }
  // 7: events
  bool call = !in.partial && !m.parts.empty() && m.parts[0].viewtype == Viewtype::Call;
  // A call raises an incoming-message event here only when handle_call_message reports it as
  // missed.
  if (call) {
    ReceivedCallMessage rung;
    rung.from_own_device = from_own_device(m);
    AV_CO_TRY(bool missed, handle_call_message(ctx, rung, insert_id, from_id));
    if (missed) emit_incoming_msg(ctx, received.chat_id, insert_id);
  } else if (!received.hidden) {
    // The message was already known in partial form, so its completion counts as a change and not
    // as a new arrival. If it moved, the chat it left is told.
    if (in.partial_chat_id) {
      if (*in.partial_chat_id != received.chat_id)
        emit_msgs_changed_without_msg_id(ctx, *in.partial_chat_id);
      else
        emit_msgs_changed(ctx, received.chat_id, in.existing_msg_id.value_or(MsgId{}));
    } else if (received.chat_id != kTrashChatId) {
      bool fresh = received.state == MessageState::InFresh &&
                   m.system_message != SystemMessage::CallAccepted &&
                   m.system_message != SystemMessage::CallEnded;
      // A fresh incoming message outside an old contact request is announced as incoming; a copy
      // of the user's own mail from another device only as a change.
      bool important = fresh && m.incoming && !in.old_contact_request;
      for (MsgId id : received.message_ids) emit_msg_event(ctx, received.chat_id, id, important);
    }
  }
  // 8-10
  ctx.new_msgs_notify().notify_one();
  // Runs last and returns nothing, so a failing report cannot hold back the events above.
  handle_reports(ctx, from_id, m);
  co_return ok();
}

}  // namespace avelin
