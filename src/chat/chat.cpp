/*
 * Loads chats, decides whether a chat is encrypted and can be written to, and finds or creates the
 * one-to-one chat of a contact. Loading takes the stored row first and then replaces the name
 * where the one to show comes from the contact or the stock strings. Creation looks the contact
 * up, inserts the chat and its member row in one transaction, and adds the encryption notice
 * afterwards. The row read and the contact lookup each go through a KeptReads object per thread.
 */
#include "chat/chat.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "base/unicode.hpp"
#include "chat/chat_actions.hpp"
#include "chat/chat_info.hpp"
#include "contact/contact.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "sql/kept_reads.hpp"
#include "stock_str/stock_str.hpp"
#include "tools/text_tools.hpp"

namespace avelin {

namespace {

// The chat's row, and when `timer` is given the chat's timer into it.
Result<Chat> load_chat_and_timer(const Context& ctx, ChatId id,
                                 std::optional<EphemeralTimer>* timer) {
  // The row and its stored timer; a run of received mail reads the same chat's again and
  // again in one transaction.
  using ChatRow = std::pair<Chat, std::optional<uint32_t>>;
  // What is kept is the plain row with its timer. The names filled in further down depend on
  // contacts and stock strings, not on this row, so they are worked out anew on every call.
  static thread_local KeptReads<ChatId, ChatRow> kept(Pool::kKeptChats);
  auto loaded = kept.get(ctx.sql, id, [&] {
    return ctx.sql.query_row(
        "SELECT c.type, c.name, c.grpid, c.param, c.archived,\n"
        "                    c.blocked, c.locations_send_until, c.muted_until,\n"
        "                    IFNULL(c.ephemeral_timer, 0)\n"
        "             FROM chats c\n"
        "             WHERE c.id=?;",
        {id}, [&](const Row& row) -> Result<ChatRow> {
          Chat c;
          c.id = id;
          AV_TRY(c.typ, chattype_from_row(row, 0));
          AV_TRY(auto name, row.get<std::optional<std::string>>(1));
          c.name = name.value_or("");
          AV_TRY(auto grpid, row.get<std::optional<std::string>>(2));
          c.grpid = grpid.value_or("");
          AV_TRY(auto param, row.get<std::optional<std::string>>(3));
          // Parameter text that does not parse counts as empty, so the chat still loads; a type,
          // visibility or mute time that cannot be read fails the load.
          c.param = Params::from_str(param.value_or("")).value_or(Params{});
          AV_TRY(c.visibility, visibility_from_row(row, 4));
          AV_TRY(auto blocked, row.get<std::optional<int64_t>>(5));
          // NULL leaves the default Blocked::Not; any other value must pass blocked_from_row.
          if (blocked) {
            AV_TRY(c.blocked, blocked_from_row(row, 5));
          }
          AV_TRY(auto sending, row.get<std::optional<int64_t>>(6));
          c.is_sending_locations = sending.value_or(0) != 0;
          AV_TRY(c.mute_duration, mute_duration_from_row(row, 7));
          std::optional<uint32_t> stored;
          // A failed read is not passed on: `stored` stays empty and the chat loads all the same.
          // NULL never gets here, as the query turns it into 0.
          if (auto t = row.get<uint32_t>(8)) stored = *t;
          return ChatRow{std::move(c), stored};
        });
  });
  if (!loaded)
    return std::unexpected(std::move(loaded).error().context(
        "Failed loading chat " + chat_id_str(id) + " from database"));
  // Three outcomes for the caller: no timer when the column could not be read, a timer with its
  // duration left at the default for 0, and a timer with duration 60 for a stored 60.
  if (timer) {
    timer->reset();
    if (loaded->second) {
      timer->emplace();
      if (*loaded->second != 0) (*timer)->duration = *loaded->second;
    }
  }
  Chat chat = std::move(loaded->first);
  // Returns before the contact lookup, since this entry's name comes from the stock strings alone.
  if (id == kArchivedLinkChatId) {
    chat.name = stock_translated(ctx.stock_strings(), StockMessage::ArchivedChats);
    return chat;
  }
  // A one-to-one chat with an empty stored name takes the contact's current display name. Trouble
  // on the way does not fail the load: the placeholder stays as the name, and a failed member read
  // is logged.
  if (chat.typ == Chattype::Single && chat.name.empty()) {
    std::string name = "Err [Name not found]";
    auto members = get_chat_contacts(ctx, id);
    if (!members) {
      log_error(ctx, "Failed to load contacts for " + chat_id_str(id) + ": " +
                         members.error().to_string() + ".");
    } else if (!members->empty()) {
      auto c = Contact::load_from_db(ctx, members->front());
      if (c && *c) name = (*c)->get_display_name();
    }
    chat.name = std::move(name);
  }
  // Comes last so that the translated title wins over the stored name and over the contact's name
  // set above.
  if (chat.is_self_talk())
    chat.name = stock_saved_messages(ctx.stock_strings());
  else if (chat.is_device_talk())
    chat.name = stock_device_messages(ctx.stock_strings());
  return chat;
}

}  // namespace

Result<Chat> Chat::load_from_db(const Context& ctx, ChatId id) {
  return load_chat_and_timer(ctx, id, nullptr);
}

Result<Chat> Chat::load_from_db(const Context& ctx, ChatId id,
                                std::optional<EphemeralTimer>& timer) {
  return load_chat_and_timer(ctx, id, &timer);
}

// Derived anew from the chat's type and contact, as no column holds the answer. A one-to-one chat
// counts as encrypted when its contact has a fingerprint, when the contact is the device contact,
// or when it has no member at all; a group does when it has a group id.
Result<bool> Chat::is_encrypted(const Context& ctx) const {
  if (is_self_talk()) return true;
  switch (typ) {
    case Chattype::Single: {
      // The LEFT JOIN keeps the member row even when its contact row is gone, so such a chat is
      // not mistaken for one without members.
      AV_TRY(auto first,
             ctx.sql.query_optional_row(
                 "SELECT cc.contact_id, c.fingerprint<>''\n"
                 "                             FROM chats_contacts cc LEFT JOIN contacts c\n"
                 "                                 ON c.id=cc.contact_id\n"
                 "                             WHERE cc.chat_id=?\n"
                 "                            ",
                 {id}, [](const Row& r) -> Result<std::pair<ContactId, bool>> {
                   AV_TRY(ContactId cid, r.get<ContactId>(0));
                   AV_TRY(bool has_key, r.get<bool>(1));
                   return std::pair{cid, has_key};
                 }));
      if (!first) return true;
      return first->first == kDeviceContactId || first->second;
    }
    case Chattype::Group:
      return !grpid.empty();
    case Chattype::Mailinglist:
      return false;
    case Chattype::OutBroadcast:
    case Chattype::InBroadcast:
      return true;
  }
  return false;
}

// Replaces the whole column with this copy's parameters, so a change stored by others after this
// copy was loaded is overwritten.
Result<void> Chat::update_param(Context& ctx) const {
  AV_CHECK(ctx.sql.execute("UPDATE chats SET param=? WHERE id=?", {param.to_string(), id}));
  return ok();
}

// Only groups and incoming broadcasts need a look at the member list; the other types are answered
// from the type alone.
Result<bool> Chat::is_self_in_chat(const Context& ctx) const {
  switch (typ) {
    case Chattype::Single:
    case Chattype::Mailinglist:
    case Chattype::OutBroadcast:
      return true;
    case Chattype::Group:
    case Chattype::InBroadcast:
      return is_contact_in_chat(ctx, id, kSelfContactId);
  }
  return false;
}

// The order of the checks decides which reason is reported when several apply. Those on the loaded
// fields come first, and those that query the database come last. A skipped reason does not end
// the search, so a later one can still be returned.
Result<std::optional<CantSendReason>> Chat::why_cant_send_ex(
    const Context& ctx, const std::function<bool(CantSendReason)>& skip) const {
  using R = CantSendReason;
  auto hit = [&](bool cond, R r) { return cond && !skip(r); };
  if (hit(chat_id_is_special(id), R::SpecialChat)) return R::SpecialChat;
  if (hit(is_device_talk(), R::DeviceChat)) return R::DeviceChat;
  if (hit(blocked == Blocked::Request, R::ContactRequest)) return R::ContactRequest;
  // A missing post address and an empty one count the same.
  bool list_without_post =
      typ == Chattype::Mailinglist && param.get(Param::ListPost).value_or("").empty();
  if (hit(list_without_post, R::MailingListWithoutPostAddress))
    return R::MailingListWithoutPostAddress;
  if (typ != Chattype::Mailinglist && hit(typ == Chattype::InBroadcast, R::ReadOnlyBroadcast))
    return R::ReadOnlyBroadcast;
  // The skip rule is asked before the query, so an ignored membership costs no read and cannot
  // fail the call.
  if (!skip(R::NotAMember)) {
    AV_TRY(bool member, is_self_in_chat(ctx));
    if (!member) return R::NotAMember;
  }
  // KeyMissing applies only to a contact that has a fingerprint but no public key stored for it. A
  // chat without members, or a contact without a fingerprint, is not held back here.
  if (!skip(R::KeyMissing) && typ == Chattype::Single) {
    AV_TRY(auto members, get_chat_contacts(ctx, id));
    if (members.empty()) return std::nullopt;
    AV_TRY(auto contact, Contact::get_by_id(ctx, members.front()));
    if (!contact.fingerprint) return std::nullopt;
    // The own contact carries a fingerprint only when the own key exists.
    if (contact.id == contact_id::SELF) return std::nullopt;
    AV_TRY(auto key, contact.peer_public_key(ctx));
    if (!key) return R::KeyMissing;
  }
  return std::nullopt;
}

Result<std::optional<CantSendReason>> Chat::why_cant_send(const Context& ctx) const {
  return why_cant_send_ex(ctx, [](CantSendReason) { return false; });
}

Result<bool> Chat::can_send(const Context& ctx) const {
  AV_TRY(auto reason, why_cant_send(ctx));
  return !reason.has_value();
}

// Lists the messages that may go out although the chat as a whole cannot be written to. A removal
// notice, for example, passes NotAMember, so it can still be sent once the user is no longer in
// the group. Special chats, device chats and lists without a post address have no exemption.
bool message_send_exemption(const Message& msg, CantSendReason reason) {
  auto cmd = msg.param.get_cmd();
  switch (reason) {
    case CantSendReason::ContactRequest:
      return cmd == SystemMessage::SecurejoinMessage;
    case CantSendReason::ReadOnlyBroadcast:
      return cmd == SystemMessage::MemberRemovedFromGroup ||
             cmd == SystemMessage::SecurejoinMessage;
    case CantSendReason::NotAMember:
      return cmd == SystemMessage::MemberRemovedFromGroup;
    case CantSendReason::KeyMissing:
      return msg.param.get_bool(Param::SecurejoinSwitch).value_or(false);
    default:
      return false;
  }
}

// A missing row, a NULL column and text that does not parse all give empty parameters; only a
// failing query is an error.
Result<Params> chat_get_param(const Context& ctx, ChatId id) {
  AV_TRY(auto text, ctx.sql.query_value<std::optional<std::string>>(
                        "SELECT param FROM chats WHERE id=?", {id}));
  if (!text || !*text) return Params{};
  return Params::from_str(**text).value_or(Params{});
}

Result<bool> chat_is_self_talk(const Context& ctx, ChatId id) {
  AV_TRY(auto p, chat_get_param(ctx, id));
  return p.exists(Param::Selftalk);
}

std::string create_outgoing_rfc724_mid() {
  // One generator per thread, so that concurrent callers share no generator state and need no
  // lock.
  thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen()) + "@localhost";
}

std::optional<std::string> normalize_text(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text)
    if (c >= 0x80) ascii = false;
  // ASCII text gives none even with capitals in it: "ABC" gives none, "ÄB" gives "äb", and "äb"
  // gives none because nothing changes.
  if (ascii) return std::nullopt;
  std::string lower = unicode::to_lower(text);
  if (lower == text) return std::nullopt;
  return lower;
}

std::string truncate_quote(std::string_view text) {
  // Counted in characters, not bytes. 500 characters and the five of "[...]" make 505, so a text
  // of 505 is returned whole and cutting starts at 506, where it makes the text shorter.
  if (unicode::char_count(text) < 506) return std::string(text);
  std::string cut = cut_at_word_boundary(unicode::truncate_chars(text, 500));
  return cut + "[...]";
}

// --- one-to-one chats -------------------------------------------------------------------

namespace {

// The precondition shared by lookup and creation: an open database and a contact id other than the
// zero value.
Result<void> check_contact_arg(const Context& ctx, ContactId contact_id) {
  if (!ctx.sql.is_open()) return fail("Database not available");
  if (contact_id == ContactId{}) return fail("Invalid contact id requested");
  return ok();
}

// Used by the plain lookup and again inside the creating transaction, so both agree on what counts
// as the contact's chat.
constexpr std::string_view kLookupSingle =
    "SELECT c.id, c.blocked\n"
    "FROM chats c\n"
    "INNER JOIN chats_contacts j\n"
    "ON c.id=j.chat_id\n"
    "WHERE c.type=100  -- 100 = Chattype::Single\n"
    "AND c.id>9      -- 9 = AV_CHAT_ID_LAST_SPECIAL\n"
    "AND j.contact_id=?;";

Result<ChatIdBlocked> chat_id_blocked_from_row(const Row& r) {
  ChatIdBlocked out;
  AV_TRY(out.id, r.get<ChatId>(0));
  AV_TRY(out.blocked, blocked_from_row(r, 1));
  return out;
}

}  // namespace

Result<std::optional<ChatIdBlocked>> ChatIdBlocked::lookup_by_contact(const Context& ctx,
                                                                      ContactId contact_id) {
  AV_CHECK(check_contact_arg(ctx, contact_id));
  // The query joins chats and chats_contacts, hence the two flags. The value is an optional, so
  // "no chat" is a result that can be held like a found one.
  static thread_local KeptReads<ContactId, std::optional<ChatIdBlocked>> kept(
      Pool::kKeptChats | Pool::kKeptChatsContacts);
  return kept.get(ctx.sql, contact_id, [&] {
    return ctx.sql.query_optional_row(kLookupSingle, {contact_id}, chat_id_blocked_from_row);
  });
}

Result<ChatIdBlocked> ChatIdBlocked::get_for_contact(Context& ctx, ContactId contact_id,
                                                     Blocked create_blocked) {
  AV_CHECK(check_contact_arg(ctx, contact_id));
  // Finds the common case without opening a write transaction. The chat comes back as stored, so
  // `create_blocked` has no effect on an existing one.
  AV_TRY(auto existing, lookup_by_contact(ctx, contact_id));
  if (existing) return *existing;
  AV_TRY(auto contact, Contact::get_by_id(ctx, contact_id));
  Params params;
  // These marks are what is_device_talk and is_self_talk test later, so they must be in the row
  // from the start.
  if (contact_id == kDeviceContactId)
    params.set(Param::Devicetalk, "1");
  else if (contact_id == kSelfContactId)
    params.set(Param::Selftalk, "1");
  // The time, the names and the parameter text are prepared before the transaction, which then
  // only looks up and inserts. The same time later dates the encryption notice.
  int64_t created = ctx.create_smeared_timestamp();
  const std::string& name = contact.get_display_name();
  auto normalized = normalize_text(name);
  std::string param_text = params.to_string();
  // Looking up again on the writer makes a concurrent creation visible here, so only one
  // chat is made per contact.
  AV_TRY(auto made, ctx.sql.transaction([&](Connection& c) -> Result<std::pair<ChatIdBlocked, bool>> {
    AV_TRY(auto found, c.query_optional_row(kLookupSingle, {contact_id}, chat_id_blocked_from_row));
    // The flag tells the code after the transaction whether this call made the chat; with false it
    // adds no second notice.
    if (found) return std::pair{*found, false};
    AV_CHECK(c.execute(
        "INSERT INTO chats\n(type, name, name_normalized, param, blocked, created_timestamp)\n"
        "VALUES(?, ?, ?, ?, ?, ?)",
        {100, name, normalized, param_text, static_cast<uint32_t>(create_blocked), created}));
    int64_t row = c.last_insert_rowid();
    // Checked before the cast to ChatId, which could otherwise cut a larger row id down to a
    // different one.
    if (!std::in_range<uint32_t>(row)) return fail("chat table rowid overflows u32");
    // last_insert_rowid() still names the chats row at this point. Another insert on this
    // connection between the two statements would tie the contact to the wrong id.
    AV_CHECK(c.execute(
        "INSERT INTO chats_contacts\n(chat_id, contact_id)\nVALUES((SELECT last_insert_rowid()), ?)",
        {contact_id}));
    return std::pair{ChatIdBlocked{static_cast<ChatId>(row), create_blocked}, true};
  }));
  if (!made.second) return made.first;
  // Loaded back so that is_encrypted judges the stored chat and its member row. The own chat and
  // the device chat count as encrypted too, so they are excluded by their marks. When the notice
  // fails the caller gets an error, though the chat has already been made.
  AV_TRY(auto chat, Chat::load_from_db(ctx, made.first.id));
  AV_TRY(bool encrypted, chat.is_encrypted(ctx));
  if (encrypted && !chat.param.exists(Param::Devicetalk) && !chat.param.exists(Param::Selftalk))
    AV_CHECK(add_e2ee_notice(ctx, chat.id, created));
  return made.first;
}

Result<std::optional<ChatId>> chat_id_lookup_by_contact(const Context& ctx,
                                                        ContactId contact_id) {
  AV_TRY(auto found, ChatIdBlocked::lookup_by_contact(ctx, contact_id));
  // A blocked chat is reported as if there were none, so callers cannot tell the two apart.
  if (!found || found->blocked == Blocked::Yes) return std::optional<ChatId>();
  return std::optional<ChatId>(found->id);
}

Result<ChatId> chat_id_for_contact(Context& ctx, ContactId contact_id) {
  // Blocked::Not applies to a new chat only; an existing blocked chat is returned and stays
  // blocked, unlike with create_chat_for_contact.
  AV_TRY(auto cb, ChatIdBlocked::get_for_contact(ctx, contact_id, Blocked::Not));
  return cb.id;
}

Result<ChatId> create_chat_for_contact(Context& ctx, ContactId contact_id) {
  return create_chat_for_contact_with_blocked(ctx, contact_id, Blocked::Not);
}

Result<ChatId> create_chat_for_contact_with_blocked(Context& ctx, ContactId contact_id,
                                                    Blocked create_blocked) {
  AV_TRY(auto found, ChatIdBlocked::lookup_by_contact(ctx, contact_id));
  ChatId id{};
  if (found) {
    // Nothing would change, so no events are sent: the chat is open already, or the caller did not
    // ask for an open one. A stored contact request goes on to be unblocked only when
    // `create_blocked` is Blocked::Not.
    if (create_blocked != Blocked::Not || found->blocked == Blocked::Not) return found->id;
    AV_CHECK(chat_set_blocked(ctx, found->id, Blocked::Not));
    id = found->id;
  } else {
    AV_TRY(bool exists, Contact::real_exists_by_id(ctx, contact_id));
    // The own contact is let through even when the check does not find it.
    if (!exists && contact_id != kSelfContactId) {
      log_warn(ctx, "Cannot create chat, contact " + contact_id_str(contact_id) +
                        " does not exist.");
      return fail("Can not create chat for non-existing contact");
    }
    AV_TRY(auto cb, ChatIdBlocked::get_for_contact(ctx, contact_id, create_blocked));
    // Done only for a chat made here; unblocking an existing one leaves the contact's origin
    // alone.
    AV_CHECK(scaleup_origin(ctx, std::span{&contact_id, 1}, Origin::ChatCreated));
    id = cb.id;
  }
  // Reached only after a chat was created or unblocked, so that the message view, the chat list
  // and this chat's entry are told of it.
  ctx.emit_event(event::MsgsChanged{});
  emit_chatlist_changed(ctx);
  emit_chatlist_item_changed(ctx, id);
  return id;
}

Result<void> add_e2ee_notice(Context& ctx, ChatId chat_id, int64_t timestamp) {
  InfoMsg info;
  info.text = stock_translated(ctx.stock_strings(), StockMessage::MessagesEncrypted);
  info.cmd = SystemMessage::ChatE2ee;
  // Sort time and sent time are the same; get_for_contact passes the chat's creation time, which
  // dates the notice to the start of the chat.
  info.sort_timestamp = timestamp;
  info.timestamp_sent = timestamp;
  AV_CHECK(add_info_msg_with(ctx, chat_id, info));
  return ok();
}

}  // namespace avelin
