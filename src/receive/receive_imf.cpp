// The entry of the incoming pipeline and the checks before the chat is decided.
#include "receive/receive_imf.hpp"

#include <boost/asio/awaitable.hpp>
#include <cstdlib>

#include "async/blocking.hpp"
#include "async/runtime.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "mimefactory/mimefactory.hpp"
#include "receive/pipeline.hpp"
#include "securejoin/securejoin.hpp"

namespace avelin {

namespace {

// Mail up to this size is parsed and stored in one transaction on the writer (see
// receive_imf).
constexpr size_t kParseOnWriterBytes = 64 * 1024;

std::string_view as_text(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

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

async::Task<std::optional<ReceivedMessage>> receive_imf(Context& ctx, std::string rfc724_mid,
                                                        std::span<const uint8_t> raw, bool seen,
                                                        std::optional<uint32_t> partial) {
  debug_dump(ctx, raw);
  if (!partial) {
    AV_CO_TRY(bool fail_full, ctx.get_config_bool(Config::FailOnReceivingFullMsg));
    if (fail_full) co_return fail("Receiving full messages is switched off for tests");
  }

  // What the parse gives and what the lookups and the storing work on.
  ParsedMessage parsed;
  std::string header_mid;
  std::optional<MsgId> existing_msg_id;
  std::optional<ChatId> partial_chat_id;
  bool no_rename = false;
  bool encrypted_stub = false;
  // The sender, the parent, the chat and the recipients (many reads, and writes such as a
  // new contact), then the chat and the rows.
  struct Lookups {
    SenderContact sender;
    std::optional<Message> parent;
    ChatDecision decision;
    RecipientContacts contacts;
  };
  auto look_up = [&]() -> Result<std::optional<Lookups>> {
    AV_TRY(auto sender, from_field_to_contact_id(ctx, parsed.from, parsed.signature_fingerprint,
                                                 no_rename, encrypted_stub));
    if (!sender) {
      log_warn(ctx, "receive_imf: From field does not contain an acceptable address.");
      return std::nullopt;
    }
    AV_TRY(auto parent, find_parent_message(ctx, parsed.header(KnownHeader::References),
                                            parsed.header(KnownHeader::InReplyTo)));
    if (parent && existing_msg_id && parent->id == *existing_msg_id) parent.reset();

    AV_TRY(auto decision,
           decide_chat(ctx, parsed, parent, rfc724_mid, sender->contact_id, partial.has_value()));
    log_info(ctx, "Chat assignment is " + decision.debug() + ".");
    AV_TRY(auto contacts, lookup_recipient_contacts(ctx, parsed, decision, partial.has_value(),
                                                    parent, sender->origin));
    return Lookups{std::move(*sender), std::move(parent), std::move(decision), std::move(contacts)};
  };
  std::optional<ReceivedMessage> received;
  bool old_contact_request = false;
  std::optional<Lookups> looked_up;
  // Chooses the chat and stores the message (the lookups must be done).
  auto store = [&]() -> Result<ReceivedMessage> {
    const SenderContact& sender = looked_up->sender;
    ContactId from_id = sender.contact_id;
    std::optional<Message>& parent = looked_up->parent;
    RecipientContacts& contacts = looked_up->contacts;
    MessengerKind kind = MessengerKind::PlainEmail;
    if (parsed.has_chat_version())
      kind = MessengerKind::ChatMessage;
    else if (parent && parent->msgrmsg != 0)
      kind = MessengerKind::ReplyToChat;
    AV_TRY(int32_t show_emails_raw, ctx.get_config_int(Config::ShowEmails));
    int show_emails = show_emails_raw == 0 || show_emails_raw == 1 ? show_emails_raw : 2;
    auto some_not_reaction = [&] {
      for (const auto& p : parsed.parts)
        if (!p.is_reaction) return true;
      return false;
    };
    bool may_create_chat = false;
    if (parsed.decryption_failed) {
      may_create_chat = false;
    } else if (parsed.system_message == SystemMessage::AutocryptSetupMessage ||
               kind != MessengerKind::PlainEmail) {
      may_create_chat = some_not_reaction();
    } else {
      AV_TRY(bool brisko, ctx.get_config_bool(Config::IsBrisko));
      may_create_chat = brisko ? some_not_reaction() : show_emails == 2;
    }
    ContactId to_id = contact_id::SELF;
    if (!parsed.incoming && !contacts.recipient_ids.empty() && contacts.recipient_ids[0])
      to_id = *contacts.recipient_ids[0];
    AV_TRY(auto assignment, assign_chat(ctx, looked_up->decision, from_id, contacts.recipient_ids,
                                        contacts.past_member_ids, to_id, may_create_chat, parsed,
                                        partial, parent));
    old_contact_request =
        assignment.chat_id_blocked == Blocked::Request && !assignment.chat_created;
    AddPartsInput in{raw,
                     contacts.recipient_ids,
                     contacts.past_member_ids,
                     header_mid,
                     from_id,
                     seen,
                     partial,
                     existing_msg_id,
                     no_rename,
                     sender.provisional,
                     assignment.chat_id,
                     assignment.chat_id_blocked,
                     kind};
    auto parts = add_parts(ctx, parsed, std::move(in));
    if (!parts) return std::unexpected(std::move(parts).error().context("add_parts error"));
    AV_CHECK(apply_effects_while_storing(ctx, parsed, from_id, *parts));
    return parts;
  };

  // Parsed in this task, as one blocking section (decryption included): most mail is small,
  // and a hand-over to the blocking pool and back would cost more than the parse.
  // Keys, peer states and settings are read in one transaction with whether the message is
  // here already; small mail is stored in that same transaction. A reader finds its page
  // cache dropped after every commit of the writer, which stored the previous message, where
  // the writer still holds what that message touched; and one transaction a message is one
  // begin and one commit. The writer's lock is held only for as long as such a parse takes,
  // and a handshake step, which awaits its own work, is stored apart.
  enum class Step { ParseFailed, Known, Parsed, NotStored, Stored };
  std::optional<Error> parse_error;
  auto first_steps = [&](bool store_too) -> Result<Step> {
    auto p = ParsedMessage::parse(ctx, raw, partial);
    if (!p) {
      parse_error = std::move(p).error();
      return Step::ParseFailed;
    }
    parsed = std::move(*p);
    AV_TRY(auto found, rfc724_mid_exists(ctx, rfc724_mid));
    header_mid = parsed_message_id(parsed).value_or(rfc724_mid);
    log_info(ctx, "Receiving message " + text::quoted(header_mid) +
                      ", seen=" + (seen ? "true" : "false") + "...");
    // Duplicates and the completion of a partial download.
    if (found) {
      AV_TRY(auto old, Message::load_from_db_optional(ctx, *found));
      if (old && old->download_state != DownloadState::Done) {
        log_info(ctx, "Message already partly in DB, replacing.");
        partial_chat_id = old->chat_id;
      }
      existing_msg_id = *found;
    } else if (header_mid != rfc724_mid) {
      AV_TRY(existing_msg_id, rfc724_mid_exists(ctx, header_mid));
    }
    if (existing_msg_id && !partial_chat_id) return Step::Known;
    no_rename = rename_forbidden(parsed);
    encrypted_stub = partial && parsed.header(KnownHeader::ContentType)
                                    .value_or("")
                                    .starts_with("multipart/encrypted");
    if (!store_too || parsed.headers.contains("secure-join")) return Step::Parsed;
    AV_TRY(looked_up, look_up());
    if (!looked_up) return Step::NotStored;
    AV_TRY(received, store());
    return Step::Stored;
  };
  auto first = [&] {
    [[maybe_unused]] async::BlockingSection section;
    if (raw.size() <= kParseOnWriterBytes)
      return ctx.sql.with_write_transaction([&] { return first_steps(true); });
    return ctx.sql.with_shared_read([&] { return first_steps(false); });
  }();
  if (!first) co_return std::unexpected(std::move(first).error());
  if (*first == Step::ParseFailed) {
    log_warn(ctx, "receive_imf: can't parse MIME: " + parse_error->to_string() + ".");
    if (rfc724_mid.starts_with("GEN_")) co_return std::nullopt;
    AV_CO_TRY(MsgId id, insert_trashed_placeholder(ctx, rfc724_mid));
    co_return trash_record(id, MessageState::Undefined, 0);
  }
  if (*first == Step::Known) {
    log_info(ctx, "Message is already downloaded.");
    if (parsed.incoming) co_return std::nullopt;
    AV_CO_CHECK(drop_own_copy_jobs(ctx, header_mid));
    AV_CO_TRY(bool left, ctx.sql.exists("SELECT COUNT(*) FROM smtp WHERE rfc724_mid=?", {header_mid}));
    if (!left) AV_CO_CHECK(set_delivered(ctx, *existing_msg_id));
    co_return std::nullopt;
  }
  if (*first == Step::NotStored) co_return std::nullopt;

  auto sj = parsed.headers.find("secure-join");
  if (*first == Step::Parsed && sj == parsed.headers.end()) {
    auto stored = ctx.sql.with_write_transaction([&]() -> Result<bool> {
      AV_TRY(looked_up, look_up());
      if (!looked_up) return false;
      AV_TRY(received, store());
      return true;
    });
    if (!stored) co_return std::unexpected(std::move(stored).error());
    if (!*stored) co_return std::nullopt;
  } else if (*first == Step::Parsed) {
    auto found_contacts = ctx.sql.with_write_transaction(look_up);
    if (!found_contacts) co_return std::unexpected(std::move(found_contacts).error());
    if (!*found_contacts) co_return std::nullopt;
    looked_up = std::move(*found_contacts);
  }
  ContactId from_id = looked_up->sender.contact_id;
  const RecipientContacts& contacts = looked_up->contacts;

  // Handshake steps: the handshake decides whether the message is shown at all.
  std::optional<HandshakeOutcome> handshake;
  if (sj != parsed.headers.end()) {
    std::string step = sj->second;
    if (parsed.incoming) {
      auto r = co_await handle_securejoin_handshake(ctx, parsed, from_id);
      if (!r)
        co_return std::unexpected(std::move(r).error().context(
            "Error in Secure-Join '" + step + "' message handling"));
      handshake = *r;
    } else if (!contacts.recipient_ids.empty() && contacts.recipient_ids[0]) {
      ContactId to = *contacts.recipient_ids[0];
      auto r = co_await observe_own_securejoin_message(ctx, parsed, to);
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
      AV_TRY(MsgId id, insert_trashed_placeholder(ctx, rfc724_mid));
      received = trash_record(id, MessageState::InSeen, parsed.timestamp_sent);
      received->delete_server_copy = *handshake == HandshakeOutcome::Consumed;
      return apply_effects_while_storing(ctx, parsed, from_id, *received);
    }));
  } else if (handshake) {
    // A step passed on to the chat, stored as any message.
    auto stored = ctx.sql.with_write_transaction(store);
    if (!stored) co_return std::unexpected(std::move(stored).error());
    received = std::move(*stored);
  }

  EffectsInput effects{rfc724_mid, header_mid, partial, from_id, existing_msg_id, partial_chat_id,
                       old_contact_request};
  AV_CO_CHECK(co_await apply_effects_after_storing(ctx, parsed, effects, *received));
  co_return received;
}

}  // namespace avelin
