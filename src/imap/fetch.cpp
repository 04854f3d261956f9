// Fetching: the batch over the next 500 UIDs (prefetch, imap rows, download decision,
// downloads into the pipeline, the next UID), the download of UID lists, and UID sets.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <limits>
#include <set>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "config/config.hpp"
#include "config/support_contact.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "imap/imap.hpp"
#include "imap/markseen.hpp"
#include "imap/receive_interim.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "mimeparser/known_headers.hpp"
#include "scheduler/scheduler.hpp"
#include "tools/text_tools.hpp"

namespace avelin {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr uint32_t kFetchBatchSize = 500;
// Downloaded mails held before they go to the pipeline together, at most.
constexpr size_t kHeldMails = 64;
constexpr size_t kHeldBytes = 8 << 20;
constexpr uint32_t kMinDownloadLimit = 163840;
// FLAGS is asked for so that the \Draft test of the download decision sees the flags.
constexpr std::string_view kPrefetchItems =
    "(UID INTERNALDATE RFC822.SIZE FLAGS BODY.PEEK[HEADER.FIELDS (MESSAGE-ID DATE "
    "X-MICROSOFT-ORIGINAL-MESSAGE-ID FROM IN-REPLY-TO REFERENCES CHAT-VERSION AUTO-SUBMITTED "
    "AUTOCRYPT-SETUP-MESSAGE)])";

std::string run_text(uint32_t first, uint32_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + ":" + std::to_string(last);
}


bool has_header(const std::vector<mime::Header>& headers, KnownHeader h) {
  return raw_header_value(headers, h).has_value();
}

Result<bool> belongs_in_mvbox(const Context& ctx, const std::vector<mime::Header>& headers) {
  const bool chat = has_header(headers, KnownHeader::ChatVersion);
  AV_TRY(bool brisko, ctx.get_config_bool(Config::IsBrisko));
  if (!brisko && chat) {
    auto auto_submitted = raw_header_value(headers, KnownHeader::AutoSubmitted);
    if (auto_submitted && text::ascii_lower(*auto_submitted) == "auto-generated") {
      if (auto from = from_header_addresses(headers)) {
        AV_TRY(bool own, ctx.is_own_address(from->addr));
        if (own) return true;
      }
    }
  }
  AV_TRY(bool mvbox_move, ctx.get_config_bool(Config::MvboxMove));
  if (!mvbox_move) return false;
  if (has_header(headers, KnownHeader::AutocryptSetupMessage)) return false;
  if (chat) return true;
  AV_TRY(auto parent, find_parent_message_in_headers(ctx, headers));
  return parent && parent->msgrmsg != 0;
}

Result<std::string> setting_or(const Context& ctx, uint32_t transport_id, Config key,
                               std::string_view folder) {
  AV_TRY(auto v, ctx.get_transport_config(transport_id, key));
  return v ? *v : std::string(folder);
}

// The rows of one folder whose target differs from the folder, of the current validity.
struct Pending {
  int64_t id;
  uint32_t uid;
  std::string target;
};

}  // namespace

std::vector<std::pair<std::string, std::vector<uint32_t>>> uid_sequence_sets(
    const std::vector<uint32_t>& uids) {
  std::vector<std::pair<std::string, std::vector<uint32_t>>> out;
  std::string text;
  std::vector<uint32_t> in_set;
  size_t i = 0;
  while (i < uids.size()) {
    size_t j = i;
    while (j + 1 < uids.size() && uids[j] != UINT32_MAX && uids[j + 1] == uids[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += run_text(uids[i], uids[j]);
    in_set.insert(in_set.end(), uids.begin() + static_cast<ptrdiff_t>(i),
                  uids.begin() + static_cast<ptrdiff_t>(j + 1));
    i = j + 1;
    if (text.size() > 990) {
      out.emplace_back(std::move(text), std::move(in_set));
      text.clear();
      in_set.clear();
    }
  }
  if (!text.empty()) out.emplace_back(std::move(text), std::move(in_set));
  return out;
}

std::optional<UidBatch> UidBatches::next() {
  if (pos_ >= rows_.size()) return std::nullopt;
  UidBatch b;
  b.folder = rows_[pos_].key;
  while (b.uid_set.size() <= 999 && pos_ < rows_.size() && rows_[pos_].key == b.folder) {
    const uint32_t first = rows_[pos_].uid;
    uint32_t last = first;
    b.row_ids.push_back(rows_[pos_].id);
    ++pos_;
    while (pos_ < rows_.size() && rows_[pos_].key == b.folder &&
           (rows_[pos_].uid == last || (last != UINT32_MAX && rows_[pos_].uid == last + 1))) {
      last = rows_[pos_].uid;
      b.row_ids.push_back(rows_[pos_].id);
      ++pos_;
    }
    if (!b.uid_set.empty()) b.uid_set += ",";
    b.uid_set += run_text(first, last);
  }
  return b;
}

Result<void> store_imap_row(Connection& c, uint32_t transport_id, std::string_view rfc724_mid,
                            std::string_view folder, uint32_t uid, uint32_t uidvalidity,
                            std::string_view target) {
  AV_CHECK(c.execute(
      "INSERT INTO imap (transport_id, rfc724_mid, folder, uid, uidvalidity, target) "
      "VALUES (?,?,?,?,?,?) ON CONFLICT(transport_id, folder, uid, uidvalidity) "
      "DO UPDATE SET rfc724_mid=excluded.rfc724_mid, target=excluded.target",
      {transport_id, rfc724_mid, folder, uid, uidvalidity, target}));
  return ok();
}

Result<void> store_imap_row(Context& ctx, uint32_t transport_id, std::string_view rfc724_mid,
                            std::string_view folder, uint32_t uid, uint32_t uidvalidity,
                            std::string_view target) {
  return ctx.sql.call_write([&](Connection& c) {
    return store_imap_row(c, transport_id, rfc724_mid, folder, uid, uidvalidity, target);
  });
}

Result<std::string> decide_target_folder(Context& ctx, uint32_t transport_id,
                                         std::string_view folder, FolderMeaning meaning,
                                         const std::vector<mime::Header>& headers) {
  AV_TRY(bool is_mvbox, ctx.is_mvbox(transport_id, folder));
  if (is_mvbox) return std::string(folder);
  // Filters and the parser may read different senders: such a message stays where it is.
  if (has_ambiguous_sender(headers)) return std::string(folder);
  if (meaning == FolderMeaning::Inbox) {
    AV_TRY(bool move, belongs_in_mvbox(ctx, headers));
    if (move) return setting_or(ctx, transport_id, Config::ConfiguredMvboxFolder, folder);
    return std::string(folder);
  }
  if (meaning != FolderMeaning::Spam) return std::string(folder);
  bool leaves = false;
  if (has_header(headers, KnownHeader::ChatVersion)) {
    leaves = true;
  } else {
    AV_TRY(auto parent, find_parent_message_in_headers(ctx, headers));
    if (parent) {
      AV_TRY(auto blocked, ctx.sql.query_value<int64_t>("SELECT blocked FROM chats WHERE id=?",
                                                        {parent->chat_id}));
      leaves = blocked.value_or(0) == 0;
    } else {
      auto from = from_header_addresses(headers);
      if (!from) return std::string(folder);
      auto contact = lookup_contact_for_from(ctx, *from, std::nullopt, true, true);
      if (!contact) return fail(std::move(contact).error().context("from_field_to_contact_id"));
      if (!*contact) {
        log_warn(ctx, "Contact with From address SingleInfo { display_name: " +
                          text::optional(from->display_name) + ", addr: " + text::quoted(from->addr) +
                          " } cannot exist, not moving out of spam");
        return std::string(folder);
      }
      if ((*contact)->blocked) return std::string(folder);
      AV_TRY(auto chat_blocked,
             ctx.sql.query_value<int64_t>(
                 "SELECT c.blocked FROM chats c INNER JOIN chats_contacts cc ON c.id=cc.chat_id "
                 "WHERE c.type=100 AND cc.contact_id=? AND c.id>9",
                 {(*contact)->contact_id}));
      leaves = chat_blocked ? *chat_blocked == 0 : (*contact)->contact_id == kSelfContactId;
    }
  }
  if (!leaves) return std::string(folder);
  AV_TRY(bool move, belongs_in_mvbox(ctx, headers));
  if (move) return setting_or(ctx, transport_id, Config::ConfiguredMvboxFolder, folder);
  AV_TRY(bool only_mvbox, ctx.get_config_bool(Config::OnlyFetchMvbox));
  if (only_mvbox) return setting_or(ctx, transport_id, Config::ConfiguredMvboxFolder, folder);
  return setting_or(ctx, transport_id, Config::ConfiguredInboxFolder, folder);
}

Result<bool> prefetch_should_download(Context& ctx, const std::vector<mime::Header>& headers,
                                      std::string_view rfc724_mid,
                                      const std::vector<std::string>& flags) {
  AV_TRY(auto existing, rfc724_mid_exists(ctx, rfc724_mid));
  if (existing) {
    AV_CHECK(markseen_on_imap_table(ctx, rfc724_mid));
    return false;
  }
  // Several senders: the pipeline decides, not a filter on one of them.
  if (has_ambiguous_sender(headers)) return true;
  AV_TRY(auto parent, find_parent_message_in_headers(ctx, headers));
  if (parent && !chat_id_is_special(parent->chat_id)) {
    AV_TRY(auto type, ctx.sql.query_value<int64_t>("SELECT type FROM chats WHERE id=?", {parent->chat_id}));
    if (type.value_or(0) == 120) return true;
  }
  bool is_bounce = false;
  if (const auto* h = mime::find_header(headers, "from")) {
    const std::string v = text::ascii_lower(h->value());
    is_bounce = v.find("mailer-daemon") != std::string::npos ||
                v.find("mail-daemon") != std::string::npos;
  }
  const bool is_setup = has_header(headers, KnownHeader::AutocryptSetupMessage);
  auto from = from_header_addresses(headers);
  if (!from) {
    // A damaged or cut header section reads the same: the whole message may still say who
    // sent it, so the pipeline decides.
    log_warn(ctx, "The prefetched header of " + text::quoted(rfc724_mid) +
                      " names no sender; downloading it.");
    return true;
  }
  AV_TRY(auto contact, lookup_contact_for_from(ctx, *from, std::nullopt, true, true));
  if (!contact) {
    log_warn(ctx, "Not downloading " + text::quoted(rfc724_mid) + ": its sender " +
                      text::quoted(from->addr) + " is no acceptable address.");
    return false;
  }
  for (const auto& f : flags) {
    if (text::ascii_lower(f) == "\\draft") {
      log_info(ctx, "Ignoring draft message");
      return false;
    }
  }
  const bool is_chat = has_header(headers, KnownHeader::ChatVersion);
  const bool known = static_cast<uint32_t>(contact->origin) >= 0x100;
  const bool answers_chat = parent && parent->msgrmsg != 0;
  AV_TRY(int32_t show_emails, ctx.get_config_int(Config::ShowEmails));
  const bool acceptable = is_setup || (show_emails != 0 && show_emails != 1) || is_chat ||
                          answers_chat || (show_emails == 1 && known);
  return (acceptable && !contact->blocked) || is_bounce;
}

async::Task<void> fetch_many_msgs(Context& ctx, Session& session, std::string folder,
                                  std::vector<uint32_t> request_uids,
                                  std::map<uint32_t, std::string> uid_message_ids,
                                  bool fetch_partially, ReportChannel reports) {
  if (request_uids.empty()) co_return ok();
  auto& client = session.inner();
  auto sets = uid_sequence_sets(request_uids);
  for (auto& [set, uids] : sets) {
    log_info(ctx, std::string("Starting a ") + (fetch_partially ? "partial" : "full") +
                      " FETCH of message set \"" + set + "\".");
    const std::string items =
        fetch_partially ? "(FLAGS RFC822.SIZE BODY.PEEK[HEADER])" : "(FLAGS BODY.PEEK[])";
    auto started = co_await client.uid_fetch(set, items);
    if (!started)
      co_return fail(std::move(started).error().context("fetching messages " + set +
                                                        " from folder \"" + folder + "\""));
    const std::set<uint32_t> in_set(uids.begin(), uids.end());
    // The announced size of a literal the client dropped as too large to hold.
    auto dropped_size = [](const imap_proto::FetchData& f) -> std::optional<uint64_t> {
      for (const auto& s : f.sections)
        if (s.oversize) return s.oversize;
      return std::nullopt;
    };
    auto carries_data = [&](const imap_proto::FetchData& f) {
      return (fetch_partially ? f.header() != nullptr : f.body() != nullptr) ||
             dropped_size(f).has_value();
    };
    std::map<uint32_t, imap_proto::FetchData> waiting;
    // Flags of responses without the message data (an unsolicited flag update, say), merged
    // into the response that carries it.
    std::map<uint32_t, std::vector<std::string>> extra_flags;
    bool ended = false;
    size_t count = 0;
    // Downloaded mails not handed to the pipeline yet. They go together, so that a run of
    // small ones is stored in one transaction, just before the loop would wait for the
    // server (never holding the writer over a wait), or once they are many.
    struct Held {
      uint32_t uid;
      imap_proto::FetchData f;
      std::string mid;
      bool seen;
      std::optional<uint32_t> partial_size;
    };
    std::vector<Held> held;
    size_t held_bytes = 0;
    std::optional<Error> store_failure;
    auto store_held = [&]() -> async::Task<void> {
      std::vector<Held> batch = std::move(held);
      held.clear();
      held_bytes = 0;
      if (batch.empty()) co_return ok();
      auto data_of = [&](const Held& h) {
        return std::span<const uint8_t>(fetch_partially ? *h.f.header() : *h.f.body());
      };
      std::vector<Result<std::optional<ReceivedMessage>>> results;
      if (auto test_receiver = interim::receive_imf_for_tests()) {
        for (const auto& h : batch)
          results.push_back((*test_receiver)(ctx, h.mid, data_of(h), h.seen, h.partial_size));
      } else {
        std::vector<IncomingMail> mails;
        mails.reserve(batch.size());
        for (const auto& h : batch) mails.push_back({h.mid, data_of(h), h.seen, h.partial_size});
        AV_CO_TRY(results, co_await receive_imf_batch(ctx, mails));
      }
      for (size_t k = 0; k < results.size(); ++k) {
        auto& received = results[k];
        FetchReport rep{batch[k].uid, nullptr, std::nullopt};
        if (received) {
          if (*received) rep.received = std::make_shared<ReceivedMessage>(std::move(**received));
        } else {
          const std::string err = received.error().to_string();
          log_warn(ctx, "receive_imf error: " + err + ".");
          std::string text = "❌ Failed to receive a message: " + err + ".";
          if (auto where = support_contact_text(support_contact()); !where.empty())
            text += " Please report this bug to " + where + ".";
          Message msg = Message::new_text(text);
          AV_CO_CHECK(add_device_msg(ctx, std::nullopt, &msg));
        }
        AV_CO_CHECK(co_await reports.send(std::move(rep)));
      }
      // Not reported, so the next UID stays before them and they are fetched again.
      if (results.size() < batch.size())
        co_return fail("UID " + std::to_string(batch[results.size()].uid) + " of " +
                       text::quoted(folder) + " could not be stored");
      co_return ok();
    };
    // A failure stops the handing over; the responses are still read to their end.
    auto hand_over = [&]() -> async::Task<void> {
      if (store_failure) co_return ok();
      if (auto r = co_await store_held(); !r) store_failure = std::move(r).error();
      co_return ok();
    };
    for (uint32_t uid : uids) {
      if (!held.empty() && !ended && !waiting.contains(uid) && !client.response_buffered()) {
        (void)co_await hand_over();
        if (store_failure) break;
      }
      std::optional<imap_proto::FetchData> found;
      if (auto it = waiting.find(uid); it != waiting.end()) {
        found = std::move(it->second);
        waiting.erase(it);
      }
      while (!found && !ended) {
        auto next = co_await client.next_fetch();
        if (!next) {
          // What came in full before the failure is stored all the same.
          (void)co_await hand_over();
          co_return fail(std::move(next).error().context("Failed to process IMAP FETCH result"));
        }
        if (!*next) {
          ended = true;
          break;
        }
        auto& f = **next;
        if (!f.uid) {
          log_info(ctx, "Skipping FETCH response without UID.");
          continue;
        }
        const uint32_t got = *f.uid;
        if (!in_set.contains(got)) {
          log_info(ctx, "Skipping not requested FETCH response for UID " + std::to_string(got) + ".");
          continue;
        }
        if (!carries_data(f)) {
          if (f.flags) {
            auto& xs = extra_flags[got];
            xs.insert(xs.end(), f.flags->begin(), f.flags->end());
          }
          continue;
        }
        if (got == uid) {
          found = std::move(f);
          break;
        }
        if (waiting.contains(got)) log_warn(ctx, "Got duplicated UID " + std::to_string(got) + ".");
        waiting[got] = std::move(f);
      }
      if (!found) {
        log_warn(ctx, "Missed UID " + std::to_string(uid) + " in the server response.");
        continue;
      }
      ++count;
      auto& f = *found;
      if (auto it = extra_flags.find(uid); it != extra_flags.end()) {
        if (!f.flags) f.flags.emplace();
        f.flags->insert(f.flags->end(), it->second.begin(), it->second.end());
      }
      const std::vector<uint8_t>* data = fetch_partially ? f.header() : f.body();
      std::optional<uint32_t> partial_size;
      if (fetch_partially && f.rfc822_size)
        partial_size = static_cast<uint32_t>(std::min<uint64_t>(*f.rfc822_size, UINT32_MAX));
      if (f.has_flag("\\Deleted")) {
        log_info(ctx, "Not processing deleted msg " + std::to_string(uid) + ".");
        FetchReport rep{uid, nullptr, std::nullopt};
        (void)co_await hand_over();  // the held ones report first, in order
        if (store_failure) break;
        AV_CO_CHECK(co_await reports.send(std::move(rep)));
        continue;
      }
      if (auto size = dropped_size(f); !data && size) {
        log_warn(ctx, "Message " + std::to_string(uid) + " of " + text::quoted(folder) + " has " +
                          std::to_string(*size) + " bytes, more than a download can hold.");
        FetchReport rep{uid, nullptr, size};
        (void)co_await hand_over();  // the held ones report first, in order
        if (store_failure) break;
        AV_CO_CHECK(co_await reports.send(std::move(rep)));
        continue;
      }
      if (!data) {
        log_info(ctx, "Not processing message " + std::to_string(uid) + " without a BODY.");
        FetchReport rep{uid, nullptr, std::nullopt};
        (void)co_await hand_over();  // the held ones report first, in order
        if (store_failure) break;
        AV_CO_CHECK(co_await reports.send(std::move(rep)));
        continue;
      }
      auto mid = uid_message_ids.find(uid);
      if (mid == uid_message_ids.end()) {
        log_error(ctx, "No Message-ID corresponding to UID " + std::to_string(uid) +
                           " passed in uid_messsage_ids.");
        continue;
      }
      log_info(ctx, "Passing message UID " + std::to_string(uid) + " to receive_imf().");
      const bool seen = f.has_flag("\\Seen");
      held_bytes += data->size();
      held.push_back({uid, std::move(f), mid->second, seen, partial_size});
      if (held.size() >= kHeldMails || held_bytes >= kHeldBytes) {
        (void)co_await hand_over();
        if (store_failure) break;
      }
    }
    (void)co_await hand_over();
    while (!ended) {
      auto next = co_await client.next_fetch();
      if (!next) co_return fail(std::move(next).error().context("Failed to drain FETCH responses"));
      if (!*next) ended = true;
    }
    while (auto d = client.take_diagnostic()) log_warn(ctx, "IMAP: " + *d);
    if (store_failure) co_return fail(std::move(*store_failure));
    if (count != uids.size()) {
      std::string list = "[";
      for (size_t i = 0; i < uids.size(); ++i) list += (i ? ", " : "") + std::to_string(uids[i]);
      list += "]";
      log_warn(ctx, "Failed to fetch all UIDs: got " + std::to_string(count) + ", requested " +
                        std::to_string(uids.size()) + ", we requested the UIDs " + list + ".");
    } else {
      log_info(ctx, "Successfully received " + std::to_string(uids.size()) + " UIDs.");
    }
  }
  co_return ok();
}

namespace {

Result<void> mark_older_messages_noticed(Context& ctx, const std::vector<ReceivedMessage>& recs) {
  std::map<ChatId, int64_t> newest;
  for (const auto& r : recs) {
    switch (r.state) {
      case MessageState::OutPreparing:
      case MessageState::OutDraft:
      case MessageState::OutPending:
      case MessageState::OutFailed:
      case MessageState::OutDelivered:
      case MessageState::OutMdnRcvd: {
        auto [it, fresh] = newest.try_emplace(r.chat_id, r.sort_timestamp);
        if (!fresh && r.sort_timestamp > it->second) it->second = r.sort_timestamp;
        break;
      }
      default:
        break;
    }
  }
  if (newest.empty()) return ok();
  AV_TRY(auto changed, ctx.sql.transaction([&](Connection& c) -> Result<std::vector<ChatId>> {
    std::vector<ChatId> out;
    for (const auto& [chat, ts] : newest) {
      AV_TRY(size_t n, c.execute("UPDATE msgs SET state=? WHERE state=? AND hidden=0 AND "
                                 "chat_id=? AND timestamp<=?",
                                 {13, 10, chat, ts}));
      if (n > 0) out.push_back(chat);
    }
    return out;
  }));
  if (changed.empty()) return ok();
  std::string list = "[";
  for (size_t i = 0; i < changed.size(); ++i)
    list += (i ? ", " : "") + std::string("ChatId(") + std::to_string(id_value(changed[i])) + ")";
  log_info(ctx, "Marking chats as noticed because there are newer outgoing messages: " + list + "].");
  ctx.emit_event(event::MsgsChanged{kArchivedLinkChatId, {}});
  for (ChatId chat : changed) {
    AV_CHECK(start_chat_ephemeral_timers(ctx, chat));
    ctx.emit_event(event::MsgsNoticed{chat});
    ctx.emit_event(event::ChatlistItemChanged{chat});
  }
  return ok();
}

}  // namespace

async::Task<BatchResult> fetch_new_msg_batch(Imap& imap, Context& ctx, Session& session,
                                             std::string folder, FolderMeaning meaning) {
  const uint32_t t = imap.transport_id;
  AV_CO_TRY(uint32_t uidvalidity, get_uidvalidity(ctx, t, folder));
  AV_CO_TRY(uint32_t uid_next, get_uid_next(ctx, t, folder));
  log_info(ctx, "fetch_new_msg_batch(" + folder + "): UIDVALIDITY=" + std::to_string(uidvalidity) +
                    ", UIDNEXT=" + std::to_string(uid_next) + ".");
  // UIDs start at 1; a range from 0 is not valid syntax.
  const uint32_t start = std::max<uint32_t>(uid_next, 1);
  const uint64_t end64 = std::min<uint64_t>(uint64_t(start) + kFetchBatchSize - 1, UINT32_MAX);
  const std::string range = std::to_string(start) + ":" + std::to_string(end64);

  std::map<uint32_t, imap_proto::FetchData> prefetched;
  // A response the client could not read (skipped as damaged, or under an unknown name)
  // leaves its message out of the prefetch, and nothing says which one it was.
  bool prefetch_damaged = false;
  {
    auto& client = session.inner();
    while (auto d = client.take_diagnostic()) log_warn(ctx, "IMAP: " + *d);
    auto prefetch = [&]() -> async::Task<void> {
      auto r = co_await client.uid_fetch(range, kPrefetchItems);
      if (!r) co_return fail(std::move(r).error().context("IMAP could not fetch"));
      while (true) {
        AV_CO_TRY(auto f, co_await client.next_fetch());
        if (!f) break;
        if (!f->uid) {
          prefetch_damaged = true;
          continue;
        }
        prefetched[*f->uid] = std::move(*f);
      }
      co_return ok();
    };
    auto r = co_await prefetch();
    if (!r) co_return fail(std::move(r).error().context("prefetch"));
    while (auto d = client.take_diagnostic()) {
      log_warn(ctx, "IMAP: " + *d);
      prefetch_damaged = true;
    }
  }
  // A range past the last message answers with the last message ("n:*" semantics of some
  // servers); keep only what lies in the range.
  std::erase_if(prefetched, [&](const auto& kv) { return kv.first < start || kv.first > end64; });
  // After a damaged prefetch the server's list of UIDs tells which messages are missing;
  // the next UID stops at the first of them, so that the next pass fetches it again.
  std::optional<uint32_t> first_unread;
  if (prefetch_damaged) {
    auto listed = co_await session.inner().uid_search(imap_proto::SearchKey::uid(range));
    if (!listed)
      co_return fail(std::move(listed).error().context("listing the UIDs of a damaged prefetch"));
    for (uint32_t uid : *listed)
      if (uid >= start && uid <= end64 && !prefetched.contains(uid) &&
          (!first_unread || uid < *first_unread))
        first_unread = uid;
    if (first_unread)
      log_warn(ctx, "The header of UID " + std::to_string(*first_unread) + " of " +
                        text::quoted(folder) + " could not be read; it is fetched again.");
  }

  AV_CO_TRY(int32_t limit_cfg, ctx.get_config_int(Config::DownloadLimit));
  std::optional<uint32_t> download_limit;
  if (limit_cfg > 0) download_limit = std::max<uint32_t>(static_cast<uint32_t>(limit_cfg), kMinDownloadLimit);
  AV_CO_TRY(std::string delete_target,
            ctx.get_delete_msgs_target_or_expunge(session.transport_id()));

  // Where each prefetched message belongs. Its rows are then stored in one transaction, not
  // one commit per message, before anything is decided or downloaded on them.
  struct Placed {
    uint32_t uid;
    const imap_proto::FetchData* fetched;
    std::vector<mime::Header> headers;
    std::string mid;
    std::string target;
  };
  std::vector<Placed> placed;
  placed.reserve(prefetched.size());
  // The lookups of a batch share one read transaction.
  AV_CO_CHECK(ctx.sql.with_shared_read([&]() -> Result<void> {
    for (auto& [uid, f] : prefetched) {
      std::vector<mime::Header> headers;
      if (const auto* h = f.header()) {
        auto parsed = mime::parse_header_block(
            std::string_view(reinterpret_cast<const char*>(h->data()), h->size()));
        // Unreadable headers decide nothing: the message is downloaded, as without them.
        if (!parsed)
          log_warn(ctx, "Failed to parse FETCH headers: " + parsed.error().to_string() + ".");
        else
          headers = std::move(parsed->headers);
      }
      auto read_mid = message_id_from_headers(headers);
      bool deleted = false;
      std::string mid;
      if (read_mid) {
        mid = *read_mid;
        AV_TRY(auto ex, rfc724_mid_exists_ex(ctx, mid, "deleted=1"));
        deleted = ex && ex->second;
      } else {
        mid = "GEN_" + create_random_id();
      }
      std::string target;
      if (deleted) {
        log_info(ctx, "Deleting locally deleted message " + mid + ".");
        target = delete_target;
      } else {
        AV_TRY(target, decide_target_folder(ctx, session.transport_id(), folder, meaning, headers));
      }
      placed.push_back({uid, &f, std::move(headers), std::move(mid), std::move(target)});
    }
    return ok();
  }));
  AV_CO_CHECK(ctx.sql.transaction([&](Connection& c) -> Result<void> {
    for (const auto& p : placed)
      AV_CHECK(store_imap_row(c, t, p.mid, folder, p.uid, uidvalidity, p.target));
    return ok();
  }));

  std::vector<std::pair<uint32_t, bool>> uids_fetch;
  std::map<uint32_t, std::string> uid_message_ids;
  std::optional<uint32_t> largest_uid_skipped;
  AV_CO_CHECK(ctx.sql.with_shared_read([&]() -> Result<void> {
    for (auto& p : placed) {
      const auto& f = *p.fetched;
      bool download = false;
      if (p.target == folder && meaning != FolderMeaning::Spam) {
        const std::vector<std::string> no_flags;
        auto d = prefetch_should_download(ctx, p.headers, p.mid, f.flags ? *f.flags : no_flags);
        if (!d) return fail(std::move(d).error().context("prefetch_should_download"));
        download = *d;
      }
      if (download) {
        const bool partial = download_limit && f.rfc822_size && *f.rfc822_size > *download_limit;
        uids_fetch.emplace_back(p.uid, partial);
        uid_message_ids[p.uid] = p.mid;
      } else {
        largest_uid_skipped = p.uid;
      }
    }
    return ok();
  }));
  if (!uids_fetch.empty()) set_connectivity_on_work(imap.connectivity, ctx);
  if (!session.selected_mailbox)
    co_return fail("Expected " + text::quoted(folder) + " to be selected");
  const uint32_t mailbox_uid_next = session.selected_mailbox->uid_next.value_or(0);

  // Downloads: one call per run of equal partial flags, reports read as they come.
  ReportChannel reports(std::numeric_limits<size_t>::max() / 2);
  std::optional<Error> download_failure;
  {
    std::vector<uint32_t> run;
    bool current = false;
    auto flush = [&]() -> async::Task<void> {
      std::vector<uint32_t> uids = std::move(run);
      run.clear();
      co_return co_await fetch_many_msgs(ctx, session, folder, std::move(uids), uid_message_ids,
                                         current, reports);
    };
    uids_fetch.emplace_back(0, uids_fetch.empty() ? false : !uids_fetch.back().second);
    for (const auto& [uid, partial] : uids_fetch) {
      if (partial != current) {
        auto r = co_await flush();
        if (!r) {
          download_failure = std::move(r).error().context("fetch_many_msgs");
          break;
        }
        current = partial;
      }
      run.push_back(uid);
    }
  }
  uint32_t largest_uid_fetched = 0;
  std::set<uint32_t> reported;
  std::vector<ReceivedMessage> received;
  // A message too large for the connection would be downloaded in vain on every pass: it
  // is stored from its header as a partial download, which the user sees and may ask for.
  std::vector<uint32_t> too_large;
  auto take_reports = [&](bool partial_run) {
    while (auto item = reports.try_receive()) {
      if (!*item) break;
      auto& rep = **item;
      if (rep.too_large && !partial_run) {
        too_large.push_back(rep.uid);
        continue;
      }
      if (rep.too_large)
        log_error(ctx, "Even the header of UID " + std::to_string(rep.uid) + " of " +
                           text::quoted(folder) + " is too large; the message is skipped.");
      largest_uid_fetched = std::max(largest_uid_fetched, rep.uid);
      reported.insert(rep.uid);
      if (rep.received) received.push_back(*rep.received);
    }
  };
  take_reports(false);
  if (!too_large.empty() && !download_failure) {
    auto r = co_await fetch_many_msgs(ctx, session, folder, too_large, uid_message_ids, true,
                                      reports);
    if (!r) download_failure = std::move(r).error().context("fetch_many_msgs");
    take_reports(true);
  }

  // The next UID never passes a planned message that was not handed over: it is fetched
  // again by the next pass.
  std::optional<uint32_t> first_missing = first_unread;
  for (const auto& [uid, partial] : uids_fetch)
    if (uid != 0 && !reported.contains(uid)) {
      if (!first_missing || uid < *first_missing) first_missing = uid;
      break;
    }
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(start) + kFetchBatchSize, UINT32_MAX));
  uint32_t new_next;
  bool more = false;
  if (!download_failure) {
    new_next = std::max({largest_uid_fetched + 1, std::min(mailbox_uid_next, end),
                         largest_uid_skipped ? *largest_uid_skipped + 1 : 1u});
    more = end < mailbox_uid_next;
  } else {
    new_next = largest_uid_fetched + 1;
  }
  if (first_missing && new_next > *first_missing) {
    new_next = *first_missing;
    more = false;
  }
  if (new_next > uid_next) AV_CO_CHECK(set_uid_next(ctx, t, folder, new_next));
  log_info(ctx, std::to_string(prefetched.size()) + " mails read from \"" + folder + "\".");
  if (!received.empty()) ctx.emit_event(event::IncomingMsgBunch{});
  AV_CO_CHECK(mark_older_messages_noticed(ctx, received));
  if (download_failure) co_return fail(std::move(*download_failure));
  if (first_missing)
    co_return fail("UID " + std::to_string(*first_missing) + " of " + text::quoted(folder) +
                   " was not received; it is fetched again on the next pass");
  co_return BatchResult{prefetched.size(), more};
}

async::Task<bool> fetch_new_messages(Imap& imap, Context& ctx, Session& session, std::string folder,
                                     FolderMeaning meaning) {
  AV_CO_TRY(bool only_mvbox, ctx.get_config_bool(Config::OnlyFetchMvbox));
  if (only_mvbox) {
    AV_CO_TRY(bool is_mvbox, ctx.is_mvbox(session.transport_id(), folder));
    if (!is_mvbox && meaning != FolderMeaning::Spam) {
      log_info(ctx, "Not fetching from " + text::quoted(folder) + ".");
      session.new_mail_pending = false;
      co_return false;
    }
  }
  auto sel = co_await session.select_with_uidvalidity(ctx, folder, false);
  if (!sel) co_return fail(std::move(sel).error().context("Failed to select folder " + text::quoted(folder)));
  if (!*sel) co_return false;
  if (!session.new_mail_pending) {
    log_info(ctx, "No new emails in folder " + text::quoted(folder) + ".");
    co_return false;
  }
  session.new_mail_pending = false;
  uint64_t total = 0;
  while (true) {
    AV_CO_TRY(auto r, co_await fetch_new_msg_batch(imap, ctx, session, folder, meaning));
    total += r.count;
    if (!r.more) break;
  }
  co_return total > 0;
}

async::Task<void> fetch_move_delete(Imap& imap, Context& ctx, Session& session, std::string folder,
                                    FolderMeaning meaning) {
  if (!ctx.sql.is_open()) co_return fail("IMAP operation attempted while it is torn down");
  auto fetched = co_await fetch_new_messages(imap, ctx, session, folder, meaning);
  if (!fetched) co_return fail(std::move(fetched).error().context("fetch_new_messages"));
  if (*fetched) {
    AV_CO_TRY(auto after, ctx.get_config_delete_device_after());
    if (after) ctx.scheduler().interrupt_ephemeral_task();
  }
  auto moved = co_await move_delete_messages(ctx, session, folder);
  if (!moved) co_return fail(std::move(moved).error().context("move_delete_messages"));
  co_return ok();
}

async::Task<void> move_delete_messages(Context& ctx, Session& session, std::string folder) {
  const uint32_t t = session.transport_id();
  // Select first, so that the rows read are those of the folder's current validity: the
  // selection may have reset them.
  AV_CO_TRY(bool any, ctx.sql.exists("SELECT COUNT(*) FROM imap WHERE folder=? AND transport_id=? AND "
                                     "target!=folder",
                                     {folder, t}));
  if (any) {
    AV_CO_TRY(bool exists, co_await session.select_with_uidvalidity(ctx, folder, false));
    if (!exists) co_return fail("No folder " + folder);
    AV_CO_TRY(uint32_t validity, get_uidvalidity(ctx, t, folder));
    AV_CO_TRY(auto rows,
              ctx.sql.query_list(
                  "SELECT id, uid, target FROM imap WHERE folder=? AND transport_id=? AND "
                  "uidvalidity=? AND target!=folder ORDER BY target, uid",
                  {folder, t, validity}, [](const Row& r) -> Result<UidBatches::Row> {
                    AV_TRY(int64_t id, r.get<int64_t>(0));
                    AV_TRY(int64_t uid, r.get<int64_t>(1));
                    AV_TRY(std::string target, r.get<std::string>(2));
                    return UidBatches::Row{id, static_cast<uint32_t>(uid), std::move(target)};
                  }));
    UidBatches batches(std::move(rows));
    while (auto b = batches.next()) {
      auto delete_rows = [&](std::string_view ctx_text) -> Result<void> {
        return context(ctx.sql.transaction([&](Connection& c) -> Result<void> {
                         for (int64_t id : b->row_ids)
                           AV_CHECK(c.execute("DELETE FROM imap WHERE id = ?", {id}));
                         return ok();
                       }),
                       std::string(ctx_text));
      };
      if (b->folder.empty()) {
        auto del = [&]() -> async::Task<void> {
          const std::string flag = "\\Deleted";
          AV_CO_CHECK(co_await session.add_flag_to_uids(b->uid_set, flag));
          AV_CO_CHECK(delete_rows("Cannot remove deleted messages from imap table"));
          ctx.emit_event(event::ImapMessageDeleted{"IMAP messages " + b->uid_set + " marked as deleted"});
          co_return ok();
        };
        auto r = co_await del();
        if (!r) co_return fail(std::move(r).error().context("cannot delete batch of messages " + text::quoted(b->uid_set)));
        continue;
      }
      const std::string target = b->folder;
      auto move = [&]() -> async::Task<void> {
        if (session.capabilities().can_move) {
          auto mv = co_await session.inner().uid_move(b->uid_set, target);
          if (mv) {
            AV_CO_CHECK(delete_rows("Cannot delete moved messages from imap table"));
            ctx.emit_event(event::ImapMessageMoved{"IMAP messages " + b->uid_set + " moved to " + target});
            co_return ok();
          }
          AV_CO_TRY(bool to_trash, ctx.should_delete_to_trash());
          if (to_trash) {
            log_error(ctx, "Cannot move messages " + b->uid_set + " to " + target +
                               ", no fallback to COPY/DELETE because delete_to_trash is set. "
                               "Error: " + mv.error().to_string());
            co_return fail(std::move(mv).error());
          }
          log_warn(ctx, "Cannot move messages, fallback to COPY/DELETE " + b->uid_set + " to " +
                            target + ": " + mv.error().to_string());
        }
        // Without MOVE: copy, then delete the source; the trash too gets its copy, so that
        // "delete to trash" never expunges the only copy.
        log_info(ctx, "Server does not support MOVE, fallback to COPY/DELETE " + b->uid_set +
                          " to " + target);
        AV_CO_CHECK(co_await session.inner().uid_copy(b->uid_set, target));
        AV_CO_CHECK(context(ctx.sql.transaction([&](Connection& c) -> Result<void> {
                              for (int64_t id : b->row_ids)
                                AV_CHECK(c.execute("UPDATE imap SET target='' WHERE id = ?", {id}));
                              return ok();
                            }),
                            "Cannot plan deletion of messages"));
        ctx.emit_event(event::ImapMessageMoved{"IMAP messages " + b->uid_set + " copied to " + target});
        co_return ok();
      };
      auto r = co_await move();
      if (!r)
        co_return fail(std::move(r).error().context("cannot move batch of messages " +
                                                    text::quoted(b->uid_set) + " to folder " + text::quoted(target)));
    }
  }
  auto closed = co_await session.maybe_close_folder(ctx);
  if (!closed) log_warn(ctx, "Failed to close folder: " + closed.error().to_string() + ".");
  co_return ok();
}

}  // namespace avelin
