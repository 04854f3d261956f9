// The entry of the incoming pipeline and the checks before the chat is decided.
#include "receive/receive_imf.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdlib>
#include <deque>
#include <memory>

#include "async/blocking.hpp"
#include "async/runtime.hpp"
#include "base/line_file.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "config/settings_reads_kept.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "mime/parser.hpp"
#include "mimefactory/mimefactory.hpp"
#include "receive/handshake.hpp"
#include "receive/pipeline.hpp"

namespace avelin {

namespace {

// Mail up to this size is parsed and stored in one transaction on the writer (see
// receive_imf).
constexpr size_t kParseOnWriterBytes = 64 * 1024;

using text::as_text;

// Raw mail goes to the process log only, at debug level and with secrets taken out: it
// holds whole conversations and must never reach the account's event stream.
void debug_dump(const Context& ctx, std::span<const uint8_t> raw) {
  if (!std::getenv("AVC_MIME_DEBUG")) return;
  plog::write(plog::Level::Debug, "receive",
              "receive_imf: incoming message mime-body:\n" +
                  redact_secrets(text::repair_utf8(as_text(raw))),
              ctx.get_id());
}

// Removes the queued jobs that send the user's own copy to the own address (alone, or as
// the last of the list); the address is compared exactly, never as a pattern. The copy on
// the server shows that the mail went out, so the keys a removed job gossiped are recorded
// in the same commit, as when the queue sends it.
Result<void> drop_own_copy_jobs(Context& ctx, std::string_view mid) {
  AV_TRY(std::string self, ctx.get_configured_addr());
  return ctx.sql.transaction([&](Connection& c) -> Result<void> {
    AV_TRY(auto gossip,
           c.query_list("DELETE FROM smtp WHERE rfc724_mid=?1 AND (recipients=?2 OR "
                        "(length(recipients)>length(?2) AND "
                        "substr(recipients, -length(?2)-1)=(' ' || ?2))) "
                        "RETURNING gossip_chat_id, gossip_fingerprints, gossip_time",
                        {mid, self}, [](const Row& r) -> Result<GossipRecord> {
                          AV_TRY(ChatId chat, r.get<ChatId>(0));
                          AV_TRY(auto fprs, r.get<std::string>(1));
                          AV_TRY(int64_t time, r.get<int64_t>(2));
                          return gossip_record_of_row(chat, fprs, time);
                        }));
    for (const auto& g : gossip) AV_CHECK(record_gossip(c, g));
    return ok();
  });
}

ReceivedMessage trash_record(MsgId id, MessageState state, int64_t sort_timestamp) {
  ReceivedMessage r;
  r.chat_id = kTrashChatId;
  r.state = state;
  r.sort_timestamp = sort_timestamp;
  r.message_ids = {id};
  return r;
}

}  // namespace

Result<MsgId> insert_trashed_placeholder(Context& ctx, std::string_view rfc724_mid) {
  AV_TRY(auto row, ctx.sql.insert("INSERT INTO msgs(rfc724_mid, chat_id) VALUES (?,?)",
                                  {rfc724_mid, kTrashChatId}));
  if (!row || *row <= 0 || *row > int64_t{UINT32_MAX})
    return fail("placeholder row id does not fit a message id");
  return static_cast<MsgId>(*row);
}

std::optional<std::string> parsed_message_id(const ParsedMessage& m) {
  auto it = m.headers.find("message-id");
  if (it == m.headers.end()) return std::nullopt;
  auto id = first_message_id(it->second);
  if (!id) return std::nullopt;
  return std::move(*id);
}

namespace {

// Whether what follows the storing of this message acts on other messages, chats or apps
// (receipts, sync items, app updates, calls).
bool acts_beyond_message(const ParsedMessage& m) {
  if (m.sync_items || m.status_update_json || !m.read_receipts.empty() || m.delivery_report ||
      m.header_ptr(KnownHeader::IrohNodeAddr) || m.system_message == SystemMessage::CallAccepted ||
      m.system_message == SystemMessage::CallEnded)
    return true;
  for (const auto& part : m.parts)
    if (part.viewtype == Viewtype::Webxdc || part.viewtype == Viewtype::Call) return true;
  return false;
}

// One mail on its way in. The first steps (the parse, whether the message is here already
// and, for small mail, the lookups and the rows) are one synchronous run, made in a write
// transaction of the caller's; `finish` does what follows its commit.
//
// Keys, peer states and settings are read in one transaction with whether the message is
// here already; small mail is stored in that same transaction. A reader finds its page
// cache dropped after every commit of the writer, which stored the previous message, where
// the writer still holds what that message touched; and one transaction is one begin and
// one commit. The writer's lock is held only for as long as such a parse takes, and a
// handshake step, which awaits its own work, is stored apart.
class Receiving {
 public:
  enum class Step { ParseFailed, Known, Parsed, NotStored, Stored };

  Receiving(Context& ctx, std::string rfc724_mid, std::span<const uint8_t> raw, bool seen,
            std::optional<uint32_t> partial)
      : ctx_(ctx), rfc724_mid_(std::move(rfc724_mid)), raw_(raw), seen_(seen), partial_(partial) {}

  bool small() const { return raw_.size() <= kParseOnWriterBytes; }

  // The mail's MIME structure, split before the first steps (mime::parse of the raw bytes).
  void take_split(Result<mime::Part> split) { split_ = std::move(split); }

  Result<void> start() {
    debug_dump(ctx_, raw_);
    if (!partial_) {
      AV_TRY(bool fail_full, ctx_.get_config_bool(Config::FailOnReceivingFullMsg));
      if (fail_full) return fail("Receiving full messages is switched off for tests");
    }
    return ok();
  }

  // Whether the parse of this mail reads what storing the mail before it writes (see
  // ParsedMessage::reads_stored_mail); true when it is not split yet.
  bool parse_reads_stored_mail() const {
    return !split_ || !*split_ || ParsedMessage::reads_stored_mail(**split_);
  }

  // Starts the mail and parses it, the first of its first steps. A run parses the mails it
  // may one after another before it stores the first of them: each step's code and data
  // then stay in the CPU's caches from one mail to the next (a run of small chat mails took
  // about a tenth longer with each parse between the lookups and the rows).
  void parse() {
    if (auto started = start(); !started) {
      start_error_ = std::move(started).error();
      return;
    }
    parsed_or_ = !split_  ? ParsedMessage::parse(ctx_, raw_, partial_)
                 : *split_ ? ParsedMessage::parse(ctx_, raw_, std::move(**split_), partial_)
                           : Result<ParsedMessage>(std::unexpected(std::move(*split_).error()));
    split_.reset();
  }

  // Whether a later mail may be parsed before this parsed one is stored and finished: the
  // storing of an incoming mail that is no handshake step and changes no channel's secret
  // writes no keys, secrets, settings or own addresses, which a parse reads, and its
  // remaining steps stay with the message. Its step is not known before its lookups; all
  // that ends a run (finish_stays_with_message) but a failure is found here already.
  bool lets_later_parse_first() const {
    if (!parsed_or_ || !*parsed_or_) return false;  // not started, or not parsed
    const ParsedMessage& m = **parsed_or_;
    return m.incoming && !m.headers.contains("secure-join") && !m.changes_channel_secret() &&
           !acts_beyond_message(m);
  }

  // Parsed in the caller's task, as one blocking section (decryption included): most mail
  // is small, and a hand-over to the blocking pool and back would cost more than the parse.
  // A start that failed fails here.
  Result<Step> first_steps(bool store_too) {
    if (!start_error_ && !parsed_or_) parse();
    if (start_error_) return std::unexpected(std::move(*start_error_));
    auto p = std::move(*parsed_or_);
    parsed_or_.reset();
    if (!p) {
      parse_error_ = std::move(p).error();
      return Step::ParseFailed;
    }
    parsed_ = std::move(*p);
    AV_TRY(auto found, rfc724_mid_exists(ctx_, rfc724_mid_));
    header_mid_ = parsed_message_id(parsed_).value_or(rfc724_mid_);
    log_info(ctx_, "Receiving message " + text::quoted(header_mid_) +
                       ", seen=" + (seen_ ? "true" : "false") + "...");
    // Duplicates and the completion of a partial download.
    if (found) {
      AV_TRY(auto old, Message::load_from_db_optional(ctx_, *found));
      if (old && old->download_state != DownloadState::Done) {
        log_info(ctx_, "Message already partly in DB, replacing.");
        partial_chat_id_ = old->chat_id;
      }
      existing_msg_id_ = *found;
    } else if (header_mid_ != rfc724_mid_) {
      AV_TRY(existing_msg_id_, rfc724_mid_exists(ctx_, header_mid_));
    }
    if (existing_msg_id_ && !partial_chat_id_) return Step::Known;
    no_rename_ = rename_forbidden(parsed_);
    encrypted_stub_ = partial_ && parsed_.header(KnownHeader::ContentType)
                                      .value_or("")
                                      .starts_with("multipart/encrypted");
    if (!store_too || parsed_.headers.contains("secure-join")) return Step::Parsed;
    // Nothing written since the parse: the sender's address is an own one exactly when the
    // parse found the mail outgoing.
    AV_TRY(looked_up_, look_up(!parsed_.incoming));
    if (!looked_up_) return Step::NotStored;
    AV_TRY(received_, store());
    return Step::Stored;
  }

  // Whether `finish` after these first steps leaves alone what the first steps of a later
  // mail read: then the later one may be stored before it runs. What acts on other messages,
  // chats or apps (receipts, sync items, app updates, calls, handshakes) does not.
  bool finish_stays_with_message(Step step) const {
    switch (step) {
      case Step::NotStored:
        return true;
      case Step::Known:
        return parsed_.incoming;
      case Step::Stored:
        break;
      default:
        return false;
    }
    return !acts_beyond_message(parsed_);
  }

  async::Task<std::optional<ReceivedMessage>> finish(Step first);

 private:
  // The sender, the parent, the chat and the recipients (many reads, and writes such as a
  // new contact), then the chat and the rows.
  struct Lookups {
    SenderContact sender;
    std::optional<Message> parent;
    ChatDecision decision;
    RecipientContacts contacts;
  };

  // `from_own`: whether the From address is an own address, when that is known still.
  Result<std::optional<Lookups>> look_up(std::optional<bool> from_own = std::nullopt) {
    AV_TRY(auto sender, from_field_to_contact_id(ctx_, parsed_.from, parsed_.signature_fingerprint,
                                                 no_rename_, encrypted_stub_, from_own));
    if (!sender) {
      log_warn(ctx_, "receive_imf: From field does not contain an acceptable address.");
      return std::nullopt;
    }
    AV_TRY(auto parent, find_parent_message(ctx_, parsed_.header(KnownHeader::References),
                                            parsed_.header(KnownHeader::InReplyTo)));
    if (parent && existing_msg_id_ && parent->id == *existing_msg_id_) parent.reset();

    OwnRecipients own(parsed_.recipients);
    AV_TRY(auto decision, decide_chat(ctx_, parsed_, parent, rfc724_mid_, sender->contact_id,
                                      partial_.has_value(), own));
    AV_TRY(auto contacts, lookup_recipient_contacts(ctx_, parsed_, decision, partial_.has_value(),
                                                    parent, sender->origin, own));
    return Lookups{std::move(*sender), std::move(parent), std::move(decision), std::move(contacts)};
  }

  // Chooses the chat and stores the message (the lookups must be done).
  Result<ReceivedMessage> store() {
    const SenderContact& sender = looked_up_->sender;
    ContactId from_id = sender.contact_id;
    std::optional<Message>& parent = looked_up_->parent;
    RecipientContacts& contacts = looked_up_->contacts;
    MessengerKind kind = MessengerKind::PlainEmail;
    if (parsed_.has_chat_version())
      kind = MessengerKind::ChatMessage;
    else if (parent && parent->msgrmsg != 0)
      kind = MessengerKind::ReplyToChat;
    auto some_not_reaction = [&] {
      for (const auto& p : parsed_.parts)
        if (!p.is_reaction) return true;
      return false;
    };
    bool may_create_chat = false;
    if (parsed_.decryption_failed) {
      may_create_chat = false;
    } else if (parsed_.system_message == SystemMessage::AutocryptSetupMessage ||
               kind != MessengerKind::PlainEmail) {
      may_create_chat = some_not_reaction();
    } else {
      // Only plain mail asks which mail the user wants shown.
      AV_TRY(int32_t show_emails_raw, ctx_.get_config_int(Config::ShowEmails));
      int show_emails = show_emails_raw == 0 || show_emails_raw == 1 ? show_emails_raw : 2;
      AV_TRY(bool brisko, ctx_.get_config_bool(Config::IsBrisko));
      may_create_chat = brisko ? some_not_reaction() : show_emails == 2;
    }
    ContactId to_id = contact_id::SELF;
    if (!parsed_.incoming && !contacts.recipient_ids.empty() && contacts.recipient_ids[0])
      to_id = *contacts.recipient_ids[0];
    AV_TRY(auto assignment, assign_chat(ctx_, looked_up_->decision, from_id, sender.blocked,
                                        contacts.recipient_ids,
                                        contacts.past_member_ids, to_id, may_create_chat, parsed_,
                                        partial_, parent));
    old_contact_request_ =
        assignment.chat_id_blocked == Blocked::Request && !assignment.chat_created;
    AddPartsInput in{raw_,
                     contacts.recipient_ids,
                     contacts.past_member_ids,
                     header_mid_,
                     from_id,
                     seen_,
                     partial_,
                     existing_msg_id_,
                     no_rename_,
                     sender.provisional,
                     assignment.chat_id,
                     assignment.chat_id_blocked,
                     kind,
                     looked_up_->decision.debug(),
                     assignment.from_member};
    auto parts = add_parts(ctx_, parsed_, std::move(in));
    if (!parts) return std::unexpected(std::move(parts).error().context("add_parts error"));
    AV_CHECK(apply_effects_while_storing(ctx_, parsed_, from_id, *parts));
    return parts;
  }

  Context& ctx_;
  const std::string rfc724_mid_;
  const std::span<const uint8_t> raw_;
  const bool seen_;
  const std::optional<uint32_t> partial_;
  // What the parse gives and what the lookups and the storing work on.
  ParsedMessage parsed_;
  std::string header_mid_;
  std::optional<MsgId> existing_msg_id_;
  std::optional<ChatId> partial_chat_id_;
  bool no_rename_ = false;
  bool encrypted_stub_ = false;
  std::optional<Error> parse_error_;
  std::optional<Result<mime::Part>> split_;
  // What `parse` left: the start's failure, or the parse's result until the first steps.
  std::optional<Error> start_error_;
  std::optional<Result<ParsedMessage>> parsed_or_;
  std::optional<Lookups> looked_up_;
  std::optional<ReceivedMessage> received_;
  bool old_contact_request_ = false;
};

async::Task<std::optional<ReceivedMessage>> Receiving::finish(Step first) {
  Context& ctx = ctx_;
  if (first == Step::ParseFailed) {
    log_warn(ctx, "receive_imf: can't parse MIME: " + parse_error_->to_string() + ".");
    if (rfc724_mid_.starts_with("GEN_")) co_return std::nullopt;
    AV_CO_TRY(MsgId id, insert_trashed_placeholder(ctx, rfc724_mid_));
    co_return trash_record(id, MessageState::Undefined, 0);
  }
  if (first == Step::Known) {
    log_info(ctx, "Message is already downloaded.");
    if (parsed_.incoming) co_return std::nullopt;
    AV_CO_CHECK(drop_own_copy_jobs(ctx, header_mid_));
    AV_CO_TRY(bool left, ctx.sql.exists("SELECT COUNT(*) FROM smtp WHERE rfc724_mid=?", {header_mid_}));
    if (!left) AV_CO_CHECK(set_delivered(ctx, *existing_msg_id_));
    co_return std::nullopt;
  }
  if (first == Step::NotStored) co_return std::nullopt;

  auto sj = parsed_.headers.find("secure-join");
  if (first == Step::Parsed && sj == parsed_.headers.end()) {
    auto stored = ctx.sql.with_write_transaction([&]() -> Result<bool> {
      AV_TRY(looked_up_, look_up());
      if (!looked_up_) return false;
      AV_TRY(received_, store());
      return true;
    });
    if (!stored) co_return std::unexpected(std::move(stored).error());
    if (!*stored) co_return std::nullopt;
  } else if (first == Step::Parsed) {
    auto found_contacts = ctx.sql.with_write_transaction([&] { return look_up(); });
    if (!found_contacts) co_return std::unexpected(std::move(found_contacts).error());
    if (!*found_contacts) co_return std::nullopt;
    looked_up_ = std::move(*found_contacts);
    // A stored message says this with its rows; the handshake may store none.
    log_info(ctx, "Chat assignment is " + looked_up_->decision.debug() + ".");
  }
  ContactId from_id = looked_up_->sender.contact_id;
  const RecipientContacts& contacts = looked_up_->contacts;

  // Handshake steps: the handshake decides whether the message is shown at all.
  std::optional<HandshakeOutcome> handshake;
  if (sj != parsed_.headers.end()) {
    std::string step = sj->second;
    if (parsed_.incoming) {
      auto r = co_await handle_securejoin_handshake(ctx, parsed_, from_id);
      if (!r)
        co_return std::unexpected(std::move(r).error().context(
            "Error in Secure-Join '" + step + "' message handling"));
      handshake = *r;
    } else if (!contacts.recipient_ids.empty() && contacts.recipient_ids[0]) {
      ContactId to = *contacts.recipient_ids[0];
      auto r = co_await observe_own_securejoin_message(ctx, parsed_, to);
      if (!r)
        co_return std::unexpected(
            std::move(r).error().context("Error in Secure-Join '" + step + "' watching"));
      handshake = *r;
    } else {
      // An own step to nobody known here: nothing to learn, and nothing to show.
      handshake = HandshakeOutcome::Ignored;
    }
  }
  if (handshake && *handshake != HandshakeOutcome::PassOn) {
    AV_CO_CHECK(ctx.sql.with_write_transaction([&]() -> Result<void> {
      AV_TRY(MsgId id, insert_trashed_placeholder(ctx, rfc724_mid_));
      received_ = trash_record(id, MessageState::InSeen, parsed_.timestamp_sent);
      received_->delete_server_copy = *handshake == HandshakeOutcome::Consumed;
      return apply_effects_while_storing(ctx, parsed_, from_id, *received_);
    }));
  } else if (handshake) {
    // A step passed on to the chat, stored as any message; the handshake may have blocked
    // or unblocked the sender since the lookup.
    auto stored = ctx.sql.with_write_transaction([&]() -> Result<ReceivedMessage> {
      if (parsed_.incoming) {
        AV_TRY(looked_up_->sender.blocked, Contact::is_blocked_load(ctx, from_id));
      }
      return store();
    });
    if (!stored) co_return std::unexpected(std::move(stored).error());
    received_ = std::move(*stored);
  }

  EffectsInput effects{rfc724_mid_,      header_mid_,     partial_, from_id, existing_msg_id_,
                       partial_chat_id_, old_contact_request_};
  AV_CO_CHECK(co_await apply_effects_after_storing(ctx, parsed_, effects, *received_));
  co_return received_;
}

// Mails stored together in one transaction, at most: a longer run would hold the writer
// for longer than other writes should wait.
constexpr size_t kMailsPerTransaction = 64;

}  // namespace

async::Task<std::optional<ReceivedMessage>> receive_imf(Context& ctx, std::string rfc724_mid,
                                                        std::span<const uint8_t> raw, bool seen,
                                                        std::optional<uint32_t> partial) {
  Receiving r(ctx, std::move(rfc724_mid), raw, seen, partial);
  auto first = [&] {
    [[maybe_unused]] async::BlockingSection section;
    if (r.small()) return ctx.sql.with_write_transaction([&] { return r.first_steps(true); });
    return ctx.sql.with_shared_read([&] { return r.first_steps(false); });
  }();
  if (!first) co_return std::unexpected(std::move(first).error());
  co_return co_await r.finish(*first);
}

async::Task<std::vector<Result<std::optional<ReceivedMessage>>>> receive_imf_batch(
    Context& ctx, std::span<const IncomingMail> mails) {
  std::vector<Result<std::optional<ReceivedMessage>>> out;
  out.reserve(mails.size());
  std::vector<std::optional<Result<mime::Part>>> split(mails.size());
  size_t next = 0;
  while (next < mails.size()) {
    const IncomingMail& m = mails[next];
    if (m.raw.size() > kParseOnWriterBytes) {
      out.push_back(co_await receive_imf(ctx, m.rfc724_mid, m.raw, m.seen, m.partial_download_size));
      ++next;
      continue;
    }
    // A run of small mails, stored in one transaction; it ends after a mail whose own
    // remaining steps could change what the next one finds, which then waits for them.
    struct Member {
      std::unique_ptr<Receiving> r;
      Result<Receiving::Step> first;
    };
    std::vector<Member> run;
    auto stored = [&] {
      [[maybe_unused]] async::BlockingSection section;
      // The MIME structures of the mails the run may take are split first, one after
      // another and outside the transaction: the splitting touches no account, and runs
      // faster without the lookups and the rows of each mail in between.
      for (size_t k = next; k < mails.size() && k - next < kMailsPerTransaction &&
                            mails[k].raw.size() <= kParseOnWriterBytes;
           ++k)
        if (!split[k]) split[k] = mime::parse(as_text(mails[k].raw));
      return ctx.sql.with_write_transaction([&]() -> Result<void> {
        // The run's log lines (two a mail) go out in one write as it ends: a write each
        // took about a tenth of storing a small mail.
        plog::HoldLines lines;
        StoredKeysInRun keys;
        // Every mail reads the same few settings; a write to them in the run (or by another
        // thread, where a write of the run has let the writer go) has them read again.
        SettingsReadsKept settings(ctx.config());
        // The mails taken before the mails ahead of them were stored, mostly parsed too:
        // mails[next] on. A run that ends before them (a mail that failed) leaves them to
        // be split and parsed again in the next one, in the transaction that stores them.
        std::deque<std::unique_ptr<Receiving>> taken;
        auto takes = [&](size_t k) {
          return k < mails.size() && run.size() + (k - next) < kMailsPerTransaction &&
                 mails[k].raw.size() <= kParseOnWriterBytes;
        };
        auto receiving = [&](size_t k) {
          const IncomingMail& mail = mails[k];
          auto r = std::make_unique<Receiving>(ctx, mail.rfc724_mid, mail.raw, mail.seen,
                                               mail.partial_download_size);
          if (split[k]) r->take_split(std::move(*split[k]));
          split[k].reset();
          return r;
        };
        while (takes(next)) {
          if (taken.empty()) {
            // The mails from here are parsed one after another for as long as each lets the
            // next one be parsed first; one whose parse reads what storing writes is taken
            // unparsed, and parses when its turn comes.
            size_t k = next;
            taken.push_back(receiving(k++));
            taken.back()->parse();
            while (taken.back()->lets_later_parse_first() && takes(k)) {
              auto later = receiving(k++);
              const bool waits = later->parse_reads_stored_mail();
              if (!waits) later->parse();
              taken.push_back(std::move(later));
              if (waits) break;
            }
          }
          std::unique_ptr<Receiving> r = std::move(taken.front());
          taken.pop_front();
          ++next;
          Result<Receiving::Step> first = r->first_steps(true);
          const bool ends = !first || !r->finish_stays_with_message(*first);
          run.push_back({std::move(r), std::move(first)});
          if (ends) break;
        }
        return ok();
      });
    }();
    if (!stored) {
      // SQLite rolled the run back (or its commit failed): none of it is stored, and the
      // caller sees these mails without a result.
      log_warn(ctx, "Storing " + std::to_string(run.size()) +
                        " received messages failed: " + stored.error().to_string() + ".");
      break;
    }
    for (auto& member : run) {
      if (!member.first) {
        out.push_back(std::unexpected(std::move(member.first).error()));
        continue;
      }
      out.push_back(co_await member.r->finish(*member.first));
    }
  }
  co_return out;
}

}  // namespace avelin
