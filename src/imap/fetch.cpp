// Fetching: the batch over the next 500 UIDs (prefetch, imap rows, download decision,
// downloads into the pipeline, the next UID), the download of UID lists, and UID sets.
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <tuple>

#include "async/task_fwd.hpp"
#include "base/text.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "config/config.hpp"
#include "config/support_contact.hpp"
#include "context/context.hpp"
#include "context/waker.hpp"
#include "events/events.hpp"
#include "imap/imap.hpp"
#include "imap/receive_interim.hpp"
#include "log/log.hpp"
#include "message/imap_markseen.hpp"
#include "message/message.hpp"
#include "mimeparser/text/known_headers.hpp"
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

// The UID range of the batch that starts at `start`, and its last UID.
std::pair<std::string, uint64_t> batch_range(uint32_t start) {
  const uint64_t end = std::min<uint64_t>(uint64_t(start) + kFetchBatchSize - 1, UINT32_MAX);
  return {std::to_string(start) + ":" + std::to_string(end), end};
}

// A prefetch the previous batch sent for the next one: its range, and the tag of the
// command, which must still be the running one.
struct PrefetchSent {
  std::string range;
  std::string tag;
};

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

namespace {

// prefetch_should_download with the lookup of the Message-ID done by the caller.
Result<bool> should_download(Context& ctx, const std::vector<mime::Header>& headers,
                             std::string_view rfc724_mid, const std::vector<std::string>& flags,
                             bool existing) {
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

}  // namespace

Result<bool> prefetch_should_download(Context& ctx, const std::vector<mime::Header>& headers,
                                      std::string_view rfc724_mid,
                                      const std::vector<std::string>& flags) {
  AV_TRY(auto existing, rfc724_mid_exists(ctx, rfc724_mid));
  return should_download(ctx, headers, rfc724_mid, flags, existing.has_value());
}

namespace {

// One FETCH of a sequence set: the responses are matched to the requested UIDs in request
// order, and each message is handed to the pipeline or reported as skipped.
class MessageSetFetch {
 public:
  MessageSetFetch(Context& ctx, Session& session, const std::string& folder,
                  const std::string& set, const std::vector<uint32_t>& uids,
                  const std::map<uint32_t, std::string>& uid_message_ids, bool fetch_partially,
                  ReportChannel& reports)
      : ctx_(ctx),
        client_(session.inner()),
        folder_(folder),
        set_(set),
        uids_(uids),
        in_set_(uids.begin(), uids.end()),
        uid_message_ids_(uid_message_ids),
        fetch_partially_(fetch_partially),
        reports_(reports) {}

  // Sends the FETCH; run() reads its answers.
  async::Task<void> start() {
    log_info(ctx_, std::string("Starting a ") + (fetch_partially_ ? "partial" : "full") +
                       " FETCH of message set \"" + set_ + "\".");
    const std::string items =
        fetch_partially_ ? "(FLAGS RFC822.SIZE BODY.PEEK[HEADER])" : "(FLAGS BODY.PEEK[])";
    auto started = co_await client_.uid_fetch(set_, items);
    if (!started)
      co_return fail(std::move(started).error().context("fetching messages " + set_ +
                                                        " from folder \"" + folder_ + "\""));
    co_return ok();
  }

  // Reads the answers of the started FETCH and hands the messages over. `then`, when
  // given, sends the next command once these answers are read and before the last ones
  // are stored, so that the server prepares it while the pipeline works.
  async::Task<void> run(const std::function<async::Task<void>()>& then) {
    for (size_t i = 0; i < uids_.size(); ++i) {
      const uint32_t uid = uids_[i];
      if (!held_.empty() && !ended_ && !waiting_.contains(uid) && !client_.response_buffered()) {
        (void)co_await hand_over();
        if (store_failure_) break;
      }
      AV_CO_TRY(auto found, co_await response_for(uid));
      if (!found) {
        log_warn(ctx_, "Missed UID " + std::to_string(uid) + " in the server response.");
        continue;
      }
      ++count_;
      AV_CO_TRY(bool go_on, co_await take_message(uid, std::move(*found), i + 1 == uids_.size()));
      if (!go_on) break;
    }
    while (!ended_) {
      auto more = co_await client_.next_fetch();
      if (!more) {
        (void)co_await hand_over();  // what came in full is stored all the same
        co_return fail(std::move(more).error().context("Failed to drain FETCH responses"));
      }
      if (!*more) ended_ = true;
    }
    while (auto d = client_.take_diagnostic()) log_warn(ctx_, "IMAP: " + *d);
    if (then && !store_failure_) {
      if (auto started = co_await then(); !started) {
        (void)co_await hand_over();
        co_return fail(std::move(started).error());
      }
    }
    (void)co_await hand_over();
    if (store_failure_) co_return fail(std::move(*store_failure_));
    log_count();
    co_return ok();
  }

 private:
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

  // The announced size of a literal the client dropped as too large to hold.
  static std::optional<uint64_t> dropped_size(const imap_proto::FetchData& f) {
    for (const auto& s : f.sections)
      if (s.oversize) return s.oversize;
    return std::nullopt;
  }

  bool carries_data(const imap_proto::FetchData& f) const {
    return (fetch_partially_ ? f.header() != nullptr : f.body() != nullptr) ||
           dropped_size(f).has_value();
  }

  // The response carrying `uid`: one read earlier, or the next ones until it comes. Others
  // wait for their turn; flags without the message data are kept for it.
  async::Task<std::optional<imap_proto::FetchData>> response_for(uint32_t uid) {
    if (auto it = waiting_.find(uid); it != waiting_.end()) {
      imap_proto::FetchData found = std::move(it->second);
      waiting_.erase(it);
      co_return std::optional<imap_proto::FetchData>(std::move(found));
    }
    while (!ended_) {
      auto next = co_await client_.next_fetch();
      if (!next) {
        // What came in full before the failure is stored all the same.
        (void)co_await hand_over();
        co_return fail(std::move(next).error().context("Failed to process IMAP FETCH result"));
      }
      if (!*next) {
        ended_ = true;
        break;
      }
      auto& f = **next;
      if (!f.uid) {
        log_info(ctx_, "Skipping FETCH response without UID.");
        continue;
      }
      const uint32_t got = *f.uid;
      if (!in_set_.contains(got)) {
        log_info(ctx_,
                 "Skipping not requested FETCH response for UID " + std::to_string(got) + ".");
        continue;
      }
      if (!carries_data(f)) {
        if (f.flags) {
          auto& xs = extra_flags_[got];
          xs.insert(xs.end(), f.flags->begin(), f.flags->end());
        }
        continue;
      }
      if (got == uid) co_return std::optional<imap_proto::FetchData>(std::move(f));
      if (waiting_.contains(got)) log_warn(ctx_, "Got duplicated UID " + std::to_string(got) + ".");
      waiting_[got] = std::move(f);
    }
    co_return std::optional<imap_proto::FetchData>{};
  }

  // Holds the message for the pipeline, or reports it as one not to process. False when a
  // failed hand-over ends the set. The last one of the set waits for the next FETCH to be
  // sent.
  async::Task<bool> take_message(uint32_t uid, imap_proto::FetchData f, bool last) {
    if (auto it = extra_flags_.find(uid); it != extra_flags_.end()) {
      if (!f.flags) f.flags.emplace();
      f.flags->insert(f.flags->end(), it->second.begin(), it->second.end());
    }
    const std::vector<uint8_t>* data = fetch_partially_ ? f.header() : f.body();
    std::optional<uint32_t> partial_size;
    if (fetch_partially_ && f.rfc822_size)
      partial_size = static_cast<uint32_t>(std::min<uint64_t>(*f.rfc822_size, UINT32_MAX));
    if (f.has_flag("\\Deleted")) {
      log_info(ctx_, "Not processing deleted msg " + std::to_string(uid) + ".");
      co_return co_await report_unprocessed(FetchReport{uid, nullptr, std::nullopt});
    }
    if (auto size = dropped_size(f); !data && size) {
      log_warn(ctx_, "Message " + std::to_string(uid) + " of " + text::quoted(folder_) +
                         " has " + std::to_string(*size) +
                         " bytes, more than a download can hold.");
      co_return co_await report_unprocessed(FetchReport{uid, nullptr, size});
    }
    if (!data) {
      log_info(ctx_, "Not processing message " + std::to_string(uid) + " without a BODY.");
      co_return co_await report_unprocessed(FetchReport{uid, nullptr, std::nullopt});
    }
    auto mid = uid_message_ids_.find(uid);
    if (mid == uid_message_ids_.end()) {
      log_error(ctx_, "No Message-ID corresponding to UID " + std::to_string(uid) +
                          " passed in uid_messsage_ids.");
      co_return true;
    }
    log_info(ctx_, "Passing message UID " + std::to_string(uid) + " to receive_imf().");
    const bool seen = f.has_flag("\\Seen");
    held_bytes_ += data->size();
    held_.push_back({uid, std::move(f), mid->second, seen, partial_size});
    if ((held_.size() >= kHeldMails && !last) || held_bytes_ >= kHeldBytes) {
      (void)co_await hand_over();
      if (store_failure_) co_return false;
    }
    co_return true;
  }

  async::Task<bool> report_unprocessed(FetchReport rep) {
    (void)co_await hand_over();  // the held ones report first, in order
    if (store_failure_) co_return false;
    AV_CO_CHECK(co_await reports_.send(std::move(rep)));
    co_return true;
  }

  // A failure stops the handing over; the responses are still read to their end.
  async::Task<void> hand_over() {
    if (store_failure_) co_return ok();
    if (auto r = co_await store_held(); !r) store_failure_ = std::move(r).error();
    co_return ok();
  }

  async::Task<void> store_held() {
    std::vector<Held> batch = std::move(held_);
    held_.clear();
    held_bytes_ = 0;
    if (batch.empty()) co_return ok();
    auto data_of = [&](const Held& h) {
      return std::span<const uint8_t>(fetch_partially_ ? *h.f.header() : *h.f.body());
    };
    std::vector<Result<std::optional<ReceivedMessage>>> results;
    if (auto test_receiver = interim::receive_imf_for_tests()) {
      for (const auto& h : batch)
        results.push_back((*test_receiver)(ctx_, h.mid, data_of(h), h.seen, h.partial_size));
    } else {
      std::vector<IncomingMail> mails;
      mails.reserve(batch.size());
      for (const auto& h : batch) mails.push_back({h.mid, data_of(h), h.seen, h.partial_size});
      AV_CO_TRY(results, co_await receive_imf_batch(ctx_, mails));
    }
    for (size_t k = 0; k < results.size(); ++k) {
      FetchReport rep{batch[k].uid, nullptr, std::nullopt};
      AV_CO_CHECK(take_result(results[k], rep));
      AV_CO_CHECK(co_await reports_.send(std::move(rep)));
    }
    // Not reported, so the next UID stays before them and they are fetched again.
    if (results.size() < batch.size())
      co_return fail("UID " + std::to_string(batch[results.size()].uid) + " of " +
                     text::quoted(folder_) + " could not be stored");
    co_return ok();
  }

  // A message the pipeline failed on is reported all the same, and the user told.
  Result<void> take_result(Result<std::optional<ReceivedMessage>>& received, FetchReport& rep) {
    if (received) {
      if (*received) rep.received = std::make_shared<ReceivedMessage>(std::move(**received));
      return ok();
    }
    const std::string err = received.error().to_string();
    log_warn(ctx_, "receive_imf error: " + err + ".");
    std::string text = "❌ Failed to receive a message: " + err + ".";
    if (auto where = support_contact_text(support_contact()); !where.empty())
      text += " Please report this bug to " + where + ".";
    Message msg = Message::new_text(text);
    AV_CHECK(add_device_msg(ctx_, std::nullopt, &msg));
    return ok();
  }

  void log_count() const {
    if (count_ == uids_.size()) {
      log_info(ctx_, "Successfully received " + std::to_string(uids_.size()) + " UIDs.");
      return;
    }
    std::string list = "[";
    for (size_t i = 0; i < uids_.size(); ++i) list += (i ? ", " : "") + std::to_string(uids_[i]);
    list += "]";
    log_warn(ctx_, "Failed to fetch all UIDs: got " + std::to_string(count_) + ", requested " +
                       std::to_string(uids_.size()) + ", we requested the UIDs " + list + ".");
  }

  Context& ctx_;
  imap_proto::Client& client_;
  const std::string& folder_;
  const std::string& set_;
  const std::vector<uint32_t>& uids_;
  const std::set<uint32_t> in_set_;
  const std::map<uint32_t, std::string>& uid_message_ids_;
  const bool fetch_partially_;
  ReportChannel& reports_;
  std::map<uint32_t, imap_proto::FetchData> waiting_;
  // Flags of responses without the message data (an unsolicited flag update, say), merged
  // into the response that carries it.
  std::map<uint32_t, std::vector<std::string>> extra_flags_;
  bool ended_ = false;
  size_t count_ = 0;
  std::vector<Held> held_;
  size_t held_bytes_ = 0;
  std::optional<Error> store_failure_;
};

}  // namespace

namespace {

// fetch_many_msgs; `then` is sent once the answers of the last FETCH are read, before its
// last mails are stored.
async::Task<void> fetch_many_msgs_then(Context& ctx, Session& session, const std::string& folder,
                                       const std::vector<uint32_t>& request_uids,
                                       const std::map<uint32_t, std::string>& uid_message_ids,
                                       bool fetch_partially, ReportChannel& reports,
                                       const std::function<async::Task<void>()>& then) {
  if (request_uids.empty()) co_return ok();
  // One FETCH per run the pipeline stores together, each sent before the run ahead of it
  // is stored: the server then prepares the next run while the pipeline works, and the
  // wait for its first answer is hidden.
  std::vector<std::pair<std::string, std::vector<uint32_t>>> sets;
  for (size_t i = 0; i < request_uids.size(); i += kHeldMails) {
    const auto from = request_uids.begin() + static_cast<ptrdiff_t>(i);
    const auto to = request_uids.begin() +
                    static_cast<ptrdiff_t>(std::min(request_uids.size(), i + kHeldMails));
    for (auto& s : uid_sequence_sets(std::vector<uint32_t>(from, to))) sets.push_back(std::move(s));
  }
  std::vector<std::unique_ptr<MessageSetFetch>> fetches;
  fetches.reserve(sets.size());
  for (auto& [set, uids] : sets)
    fetches.push_back(std::make_unique<MessageSetFetch>(ctx, session, folder, set, uids,
                                                        uid_message_ids, fetch_partially, reports));
  AV_CO_CHECK(co_await fetches.front()->start());
  for (size_t i = 0; i < fetches.size(); ++i) {
    if (i + 1 == fetches.size()) {
      AV_CO_CHECK(co_await fetches[i]->run(then));
      break;
    }
    MessageSetFetch* next = fetches[i + 1].get();
    AV_CO_CHECK(co_await fetches[i]->run([next] { return next->start(); }));
  }
  co_return ok();
}

}  // namespace

async::Task<void> fetch_many_msgs(Context& ctx, Session& session, std::string folder,
                                  std::vector<uint32_t> request_uids,
                                  std::map<uint32_t, std::string> uid_message_ids,
                                  bool fetch_partially, ReportChannel reports) {
  co_return co_await fetch_many_msgs_then(ctx, session, folder, request_uids, uid_message_ids,
                                          fetch_partially, reports, {});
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

// One batch of new messages of the selected folder: their headers are prefetched, each is
// placed in its target folder, those to download are downloaded, and the folder's next UID
// advances past what was handled.
class NewMessageBatch {
 public:
  // `sent`: the prefetch the batch before sent for this one (taken when it fits), and
  // where this one records the prefetch it sends for the next.
  NewMessageBatch(Imap& imap, Context& ctx, Session& session, std::string folder,
                  FolderMeaning meaning, std::optional<PrefetchSent>* sent)
      : sent_(sent),
        imap_(imap),
        ctx_(ctx),
        session_(session),
        folder_(std::move(folder)),
        meaning_(meaning),
        t_(imap.transport_id),
        reports_(std::numeric_limits<size_t>::max() / 2) {}

  async::Task<BatchResult> run() {
    AV_CO_CHECK(read_uid_range());
    auto r = co_await prefetch();
    if (!r) co_return fail(std::move(r).error().context("prefetch"));
    AV_CO_CHECK(co_await find_first_unread());
    AV_CO_CHECK(read_download_settings());
    AV_CO_CHECK(place_messages());
    AV_CO_CHECK(plan_downloads());
    if (!uids_fetch_.empty()) set_connectivity_on_work(imap_.connectivity, ctx_);
    if (!session_.selected_mailbox)
      co_return fail("Expected " + text::quoted(folder_) + " to be selected");
    mailbox_uid_next_ = session_.selected_mailbox->uid_next.value_or(0);
    (void)co_await download();
    take_reports(false);
    (void)co_await download_too_large();
    AV_CO_TRY(bool more, advance_uid_next());
    log_info(ctx_, std::to_string(prefetched_.size()) + " mails read from \"" + folder_ + "\".");
    if (!received_.empty()) ctx_.emit_event(event::IncomingMsgBunch{});
    AV_CO_CHECK(mark_older_messages_noticed(ctx_, received_));
    if (download_failure_) co_return fail(std::move(*download_failure_));
    if (first_missing_)
      co_return fail("UID " + std::to_string(*first_missing_) + " of " + text::quoted(folder_) +
                     " was not received; it is fetched again on the next pass");
    co_return BatchResult{prefetched_.size(), more};
  }

 private:
  // Where a prefetched message belongs.
  struct Placed {
    uint32_t uid;
    const imap_proto::FetchData* fetched;
    std::vector<mime::Header> headers;
    std::string mid;
    std::string target;
    // Whether a message of the Message-ID is stored (placing read it; only imap rows are
    // written before the download decision reads it again).
    std::optional<bool> existing;
  };

  Result<void> read_uid_range() {
    AV_TRY(uidvalidity_, get_uidvalidity(ctx_, t_, folder_));
    AV_TRY(uid_next_, get_uid_next(ctx_, t_, folder_));
    log_info(ctx_, "fetch_new_msg_batch(" + folder_ + "): UIDVALIDITY=" +
                       std::to_string(uidvalidity_) + ", UIDNEXT=" + std::to_string(uid_next_) +
                       ".");
    // UIDs start at 1; a range from 0 is not valid syntax.
    start_ = std::max<uint32_t>(uid_next_, 1);
    std::tie(range_, end64_) = batch_range(start_);
    return ok();
  }

  async::Task<void> prefetch() {
    auto& client = session_.inner();
    while (auto d = client.take_diagnostic()) log_warn(ctx_, "IMAP: " + *d);
    std::optional<PrefetchSent> sent;
    if (sent_) std::swap(sent, *sent_);
    // Any other command sent since then has drained it.
    if (!sent || sent->range != range_ || sent->tag != client.running_tag()) {
      auto r = co_await client.uid_fetch(range_, kPrefetchItems);
      if (!r) co_return fail(std::move(r).error().context("IMAP could not fetch"));
    }
    while (true) {
      AV_CO_TRY(auto f, co_await client.next_fetch());
      if (!f) break;
      if (!f->uid) {
        prefetch_damaged_ = true;
        continue;
      }
      prefetched_[*f->uid] = std::move(*f);
    }
    while (auto d = client.take_diagnostic()) {
      log_warn(ctx_, "IMAP: " + *d);
      prefetch_damaged_ = true;
    }
    // A range past the last message answers with the last message ("n:*" semantics of some
    // servers); keep only what lies in the range.
    std::erase_if(prefetched_,
                  [&](const auto& kv) { return kv.first < start_ || kv.first > end64_; });
    co_return ok();
  }

  // After a damaged prefetch the server's list of UIDs tells which messages are missing;
  // the next UID stops at the first of them, so that the next pass fetches it again.
  async::Task<void> find_first_unread() {
    if (!prefetch_damaged_) co_return ok();
    auto listed = co_await session_.inner().uid_search(imap_proto::SearchKey::uid(range_));
    if (!listed)
      co_return fail(std::move(listed).error().context("listing the UIDs of a damaged prefetch"));
    for (uint32_t uid : *listed)
      if (uid >= start_ && uid <= end64_ && !prefetched_.contains(uid) &&
          (!first_unread_ || uid < *first_unread_))
        first_unread_ = uid;
    if (first_unread_)
      log_warn(ctx_, "The header of UID " + std::to_string(*first_unread_) + " of " +
                         text::quoted(folder_) + " could not be read; it is fetched again.");
    co_return ok();
  }

  Result<void> read_download_settings() {
    AV_TRY(int32_t limit_cfg, ctx_.get_config_int(Config::DownloadLimit));
    if (limit_cfg > 0)
      download_limit_ = std::max<uint32_t>(static_cast<uint32_t>(limit_cfg), kMinDownloadLimit);
    AV_TRY(delete_target_, ctx_.get_delete_msgs_target_or_expunge(session_.transport_id()));
    return ok();
  }

  // Where each prefetched message belongs. Its rows are then stored in one transaction, not
  // one commit per message, before anything is decided or downloaded on them.
  Result<void> place_messages() {
    placed_.reserve(prefetched_.size());
    // The lookups of a batch share one read transaction.
    AV_CHECK(ctx_.sql.with_shared_read([&]() -> Result<void> {
      for (auto& [uid, f] : prefetched_) {
        AV_TRY(auto p, place(uid, f));
        placed_.push_back(std::move(p));
      }
      return ok();
    }));
    return ctx_.sql.transaction([&](Connection& c) -> Result<void> {
      for (const auto& p : placed_)
        AV_CHECK(store_imap_row(c, t_, p.mid, folder_, p.uid, uidvalidity_, p.target));
      return ok();
    });
  }

  Result<Placed> place(uint32_t uid, const imap_proto::FetchData& f) {
    std::vector<mime::Header> headers;
    if (const auto* h = f.header()) {
      auto parsed = mime::parse_header_block(
          std::string_view(reinterpret_cast<const char*>(h->data()), h->size()));
      // Unreadable headers decide nothing: the message is downloaded, as without them.
      if (!parsed)
        log_warn(ctx_, "Failed to parse FETCH headers: " + parsed.error().to_string() + ".");
      else
        headers = std::move(parsed->headers);
    }
    auto read_mid = message_id_from_headers(headers);
    bool deleted = false;
    std::string mid;
    std::optional<bool> existing;
    if (read_mid) {
      mid = *read_mid;
      AV_TRY(auto ex, rfc724_mid_exists_ex(ctx_, mid, "deleted=1"));
      deleted = ex && ex->second;
      existing = ex.has_value();
    } else {
      mid = "GEN_" + create_random_id();
    }
    std::string target;
    if (deleted) {
      log_info(ctx_, "Deleting locally deleted message " + mid + ".");
      target = delete_target_;
    } else {
      AV_TRY(target,
             decide_target_folder(ctx_, session_.transport_id(), folder_, meaning_, headers));
    }
    return Placed{uid, &f, std::move(headers), std::move(mid), std::move(target), existing};
  }

  // Which messages staying in this folder are downloaded, and which of them in part.
  Result<void> plan_downloads() {
    return ctx_.sql.with_shared_read([&]() -> Result<void> {
      for (auto& p : placed_) {
        const auto& f = *p.fetched;
        bool download = false;
        if (p.target == folder_ && meaning_ != FolderMeaning::Spam) {
          const std::vector<std::string> no_flags;
          const auto& flags = f.flags ? *f.flags : no_flags;
          auto d = p.existing ? should_download(ctx_, p.headers, p.mid, flags, *p.existing)
                              : prefetch_should_download(ctx_, p.headers, p.mid, flags);
          if (!d) return fail(std::move(d).error().context("prefetch_should_download"));
          download = *d;
        }
        if (download) {
          const bool partial =
              download_limit_ && f.rfc822_size && *f.rfc822_size > *download_limit_;
          uids_fetch_.emplace_back(p.uid, partial);
          uid_message_ids_[p.uid] = p.mid;
        } else {
          largest_uid_skipped_ = p.uid;
        }
      }
      return ok();
    });
  }

  // One call per run of equal partial flags, reports read as they come. A failure is kept
  // for the end: what was stored before it still moves the next UID.
  async::Task<void> download() {
    std::vector<uint32_t> run;
    bool current = false;
    uids_fetch_.emplace_back(0, uids_fetch_.empty() ? false : !uids_fetch_.back().second);
    for (size_t i = 0; i < uids_fetch_.size(); ++i) {
      const auto [uid, partial] = uids_fetch_[i];
      if (partial != current) {
        std::vector<uint32_t> uids = std::move(run);
        run.clear();
        std::function<async::Task<void>()> then;
        if (i + 1 == uids_fetch_.size()) then = [this] { return send_next_prefetch(); };
        auto r = co_await fetch_many_msgs_then(ctx_, session_, folder_, uids, uid_message_ids_,
                                               current, reports_, then);
        if (!r) {
          download_failure_ = std::move(r).error().context("fetch_many_msgs");
          break;
        }
        current = partial;
      }
      run.push_back(uid);
    }
    co_return ok();
  }

  // The prefetch of the batch after this one, sent while this one's last mails are
  // stored, so that the server answers it meanwhile. Its range is the one the next batch
  // reads when this one ends in full; else the next command drains it. A failure to send
  // is left to the next command, which meets the same connection.
  async::Task<void> send_next_prefetch() {
    const uint64_t next = uint64_t(start_) + kFetchBatchSize;
    if (!sent_ || next >= mailbox_uid_next_ || next > UINT32_MAX || first_unread_ ||
        download_failure_)
      co_return ok();
    auto& client = session_.inner();
    const std::string range = batch_range(static_cast<uint32_t>(next)).first;
    auto started = co_await client.uid_fetch(range, kPrefetchItems);
    if (started) *sent_ = PrefetchSent{range, client.running_tag()};
    co_return ok();
  }

  void take_reports(bool partial_run) {
    while (auto item = reports_.try_receive()) {
      if (!*item) break;
      auto& rep = **item;
      if (rep.too_large && !partial_run) {
        too_large_.push_back(rep.uid);
        continue;
      }
      if (rep.too_large)
        log_error(ctx_, "Even the header of UID " + std::to_string(rep.uid) + " of " +
                            text::quoted(folder_) + " is too large; the message is skipped.");
      largest_uid_fetched_ = std::max(largest_uid_fetched_, rep.uid);
      reported_.insert(rep.uid);
      if (rep.received) received_.push_back(*rep.received);
    }
  }

  // A message too large for the connection would be downloaded in vain on every pass: it
  // is stored from its header as a partial download, which the user sees and may ask for.
  async::Task<void> download_too_large() {
    if (too_large_.empty() || download_failure_) co_return ok();
    if (sent_) sent_->reset();
    auto r = co_await fetch_many_msgs(ctx_, session_, folder_, too_large_, uid_message_ids_, true,
                                      reports_);
    if (!r) download_failure_ = std::move(r).error().context("fetch_many_msgs");
    take_reports(true);
    co_return ok();
  }

  // The next UID never passes a planned message that was not handed over: it is fetched
  // again by the next pass. Whether more messages wait past this batch.
  Result<bool> advance_uid_next() {
    first_missing_ = first_unread_;
    for (const auto& [uid, partial] : uids_fetch_)
      if (uid != 0 && !reported_.contains(uid)) {
        if (!first_missing_ || uid < *first_missing_) first_missing_ = uid;
        break;
      }
    const uint32_t end =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t(start_) + kFetchBatchSize, UINT32_MAX));
    uint32_t new_next;
    bool more = false;
    if (!download_failure_) {
      new_next = std::max({largest_uid_fetched_ + 1, std::min(mailbox_uid_next_, end),
                           largest_uid_skipped_ ? *largest_uid_skipped_ + 1 : 1u});
      more = end < mailbox_uid_next_;
    } else {
      new_next = largest_uid_fetched_ + 1;
    }
    if (first_missing_ && new_next > *first_missing_) {
      new_next = *first_missing_;
      more = false;
    }
    if (new_next > uid_next_) AV_CHECK(set_uid_next(ctx_, t_, folder_, new_next));
    return more;
  }

  std::optional<PrefetchSent>* sent_;
  Imap& imap_;
  Context& ctx_;
  Session& session_;
  const std::string folder_;
  const FolderMeaning meaning_;
  const uint32_t t_;
  uint32_t uidvalidity_ = 0;
  uint32_t uid_next_ = 0;
  uint32_t start_ = 1;
  uint64_t end64_ = 0;
  std::string range_;
  std::map<uint32_t, imap_proto::FetchData> prefetched_;
  // A response the client could not read (skipped as damaged, or under an unknown name)
  // leaves its message out of the prefetch, and nothing says which one it was.
  bool prefetch_damaged_ = false;
  std::optional<uint32_t> first_unread_;
  std::optional<uint32_t> download_limit_;
  std::string delete_target_;
  std::vector<Placed> placed_;
  std::vector<std::pair<uint32_t, bool>> uids_fetch_;
  std::map<uint32_t, std::string> uid_message_ids_;
  std::optional<uint32_t> largest_uid_skipped_;
  uint32_t mailbox_uid_next_ = 0;
  ReportChannel reports_;
  std::optional<Error> download_failure_;
  uint32_t largest_uid_fetched_ = 0;
  std::set<uint32_t> reported_;
  std::vector<ReceivedMessage> received_;
  std::vector<uint32_t> too_large_;
  std::optional<uint32_t> first_missing_;
};

}  // namespace

async::Task<BatchResult> fetch_new_msg_batch(Imap& imap, Context& ctx, Session& session,
                                             std::string folder, FolderMeaning meaning) {
  NewMessageBatch batch(imap, ctx, session, std::move(folder), meaning, nullptr);
  AV_CO_TRY(BatchResult r, co_await batch.run());
  co_return r;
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
  std::optional<PrefetchSent> sent;
  while (true) {
    NewMessageBatch batch(imap, ctx, session, folder, meaning, &sent);
    AV_CO_TRY(BatchResult r, co_await batch.run());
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
    if (after) ctx.waker().interrupt_ephemeral_task();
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
