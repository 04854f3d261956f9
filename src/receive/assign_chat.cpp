// Finding or creating the chat of a received message and settling its blocked state.
#include "chat/chat_actions.hpp"
#include "chat/chat_types.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "events/emit.hpp"
#include "log/log.hpp"
#include "message/param_timestamp.hpp"
#include "receive/pipeline.hpp"

namespace avelin {

namespace {

// On a List-Post contact: the list id of its mailing list.
constexpr char kListIdParam = 's';

// Result of a successful lookup. The blocked state travels with the id so that assign_chat can
// adjust it later, and created is true only when the call itself made the chat. Where the lookups
// return nullopt instead, no chat was settled and the caller goes on to its fallbacks.
struct Found {
  ChatIdBlocked chat;
  bool created = false;
};

// One id lookup covers both mailing lists and incoming broadcasts. Only when nothing is found does
// the signature decide the type: a message without a signature fingerprint makes a Mailinglist
// named from its list header, a signed one makes an InBroadcast named from the group name header.
Result<std::optional<Found>> lookup_or_create_list_chat(Context& ctx, bool may_create_chat,
                                                        std::string_view header, ContactId from_id,
                                                        const ParsedMessage& m,
                                                        Blocked create_blocked) {
  std::string list_id = list_id_from_header(header);
  AV_TRY(auto found, get_chat_id_by_grpid(ctx, list_id));
  if (found) return Found{*found, false};
  Chattype typ = Chattype::Mailinglist;
  std::string name;
  if (!m.signature_fingerprint) {
    name = mailing_list_name_from_list_id(header, list_id, m);
  } else {
    typ = Chattype::InBroadcast;
    name = m.header(KnownHeader::ChatGroupName).value_or("Broadcast Channel");
  }
  // Checked after the lookup, so a message for a list that already has a chat is still assigned to
  // it when creation is forbidden.
  if (!may_create_chat) {
    log_info(ctx, "Creating list forbidden by caller.");
    return std::nullopt;
  }
  Params params;
  if (m.list_post) params.set(Param::ListPost, *m.list_post);
  auto created = create_chat_record(ctx, typ, name, list_id, create_blocked, params.to_string(),
                                    m.timestamp_sent);
  if (!created)
    return std::unexpected(std::move(created).error().context(
        "failed to create mailinglist '" + name + "' for grpid=" + list_id));
  // A broadcast starts with its sender as a member; a mailing list chat gets no member rows here.
  if (typ == Chattype::InBroadcast)
    AV_CHECK(add_to_chat_contacts_table(ctx, m.timestamp_sent, *created, {from_id}));
  ctx.emit_event(event::ChatModified{*created});
  emit_chatlist_changed(ctx);
  emit_chatlist_item_changed(ctx, *created);
  return Found{{*created, create_blocked}, true};
}

// Brings name and posting address of a mailing list in line with the message. Broadcasts return
// early, because their chat type differs, and so does a message without a list header.
Result<void> update_list_chat(Context& ctx, ChatId chat_id, const ParsedMessage& m) {
  AV_TRY(auto chat, Chat::load_from_db(ctx, chat_id));
  auto header = m.list_header();
  if (chat.typ != Chattype::Mailinglist || !header) return {};
  std::string name = mailing_list_name_from_list_id(*header, chat.grpid, m);
  if (name != chat.name) {
    // The timestamp guards against messages arriving out of order: if the name was set by a
    // message sent at 200, one sent at 100 but received later must not rename the chat back.
    AV_TRY(bool newer, update_chat_param_timestamp(ctx, chat.id, Param::GroupNameTimestamp,
                                                   m.timestamp_sent));
    if (newer) {
      log_info(ctx, "Updating listname for chat " + chat_id_str(chat.id) + ".");
      // Both columns change in one statement, so the normalized name can't drift from the
      // displayed one.
      AV_CHECK(context(ctx.sql.execute("UPDATE chats SET name=?, name_normalized=? WHERE id=?",
                                       {name, normalize_text(name), chat.id}),
                       "Failed to set name"));
      ctx.emit_event(event::ChatModified{chat.id});
    }
  }
  if (!m.list_post) return {};
  auto addr = ContactAddress::parse(*m.list_post);
  if (!addr) {
    log_warn(ctx, "Invalid List-Post: " + addr.error().to_string() + ".");
    return {};
  }
  AV_TRY(auto added, Contact::add_or_lookup(ctx, "", *addr, Origin::Hidden));
  AV_TRY(auto contact, Contact::get_by_id(ctx, added.id));
  // This mark on the posting contact is what assign_chat reads for outgoing messages, to put mail
  // written to the list address into the list chat rather than a one-to-one chat. It is written
  // only when it differs, which spares a database update per list message.
  if (contact.param.get(kListIdParam) != chat.grpid) {
    contact.param.set(kListIdParam, chat.grpid);
    AV_CHECK(contact.update_param(ctx));
  }
  // Reloaded: the name update above does not touch the parameters.
  AV_TRY(auto fresh, Chat::load_from_db(ctx, chat.id));
  auto p = fresh.param.get(Param::ListPost);
  if (p && *p != addr->str()) {
    // A list whose posting address changes cannot be written to safely any more.
    fresh.param.remove(Param::ListPost);
    AV_CHECK(fresh.update_param(ctx));
  } else if (!p) {
    fresh.param.set(Param::ListPost, addr->str());
    AV_CHECK(fresh.update_param(ctx));
  }
  return {};
}

Result<void> set_blocked(Context& ctx, ChatId chat_id, Blocked b) {
  AV_CHECK(chat_set_blocked(ctx, chat_id, b));
  return {};
}

// The decisions both directions settle alike: a group by its id, an ad-hoc group and an
// existing chat. The direction sets whether a missing group may be made and the blocked
// state it gets. None for the rest (mailing lists, broadcasts, one-to-one chats).
Result<std::optional<Found>> group_or_existing_chat(Context& ctx, const ChatDecision& decision,
                                                    const ParsedMessage& m, ContactId from_id,
                                                    const ContactIds& recipient_ids,
                                                    const ContactIds& past_member_ids,
                                                    bool partial, bool allow_creation,
                                                    Blocked create_blocked) {
  using K = ChatDecision::Kind;
  switch (decision.kind) {
    case K::Trash:
      // Trash is returned as a found chat, not as nullopt; otherwise the caller would go on to its
      // one-to-one fallback and the message would show up there.
      return Found{{kTrashChatId, Blocked::Not}, false};
    case K::GroupChat: {
      AV_TRY(auto chat, get_chat_id_by_grpid(ctx, decision.grpid));
      if (chat) return Found{*chat, false};
      // An existing group is used whatever allow_creation says; the flag matters only from here
      // on.
      if (!allow_creation) return std::nullopt;
      AV_TRY(chat, new_group_from_message(ctx, m, partial, create_blocked, from_id, recipient_ids,
                                          past_member_ids, decision.grpid));
      if (!chat) return std::nullopt;
      return Found{*chat, true};
    }
    case K::AdHocGroup: {
      AV_TRY(auto chat, find_or_create_adhoc_group(ctx, m, recipient_ids, allow_creation,
                                                   create_blocked, partial));
      if (!chat) return std::nullopt;
      // The ad-hoc search can itself answer with the trash chat, which must not be reported as
      // newly created.
      return Found{*chat, chat->id != kTrashChatId};
    }
    case K::ExistingChat:
      return Found{decision.existing, false};
    case K::MailingListOrBroadcast:
    case K::OneOneChat:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Settles the chat in steps, each tried only while none is found: first the chat named by the
// decision, then a one-to-one chat, and for outgoing messages the chat with oneself. Whatever is
// left without a chat goes to trash. Blocked states are corrected in the database and in the local
// copy together, since the returned assignment is built from the copy.
Result<ChatAssignment> assign_chat(Context& ctx, const ChatDecision& decision, ContactId from_id,
                                   bool from_blocked, const ContactIds& recipient_ids,
                                   const ContactIds& past_member_ids, ContactId to_id,
                                   bool may_create_chat, const ParsedMessage& m,
                                   std::optional<uint32_t> partial,
                                   const std::optional<Message>& parent) {
  using K = ChatDecision::Kind;
  AV_TRY(bool bot, ctx.get_config_bool(Config::Bot));
  // Bots have no contact requests to accept, so their chats start unblocked.
  Blocked default_blocked = bot ? Blocked::Not : Blocked::Request;
  std::optional<ChatIdBlocked> chat;
  bool created = false;
  bool from_member = false;

  if (m.incoming) {
    AV_TRY(auto one_one, ChatIdBlocked::lookup_by_contact(ctx, from_id));
    // A new group or list inherits trust from the sender's one-to-one chat. For a non-bot, an
    // accepted chat gives Not, a blocked chat with a blocked sender gives Yes, and no chat at all
    // gives Request.
    Blocked create_blocked = default_blocked;
    if (one_one && one_one->blocked == Blocked::Not) {
      create_blocked = Blocked::Not;
    } else if (one_one && one_one->blocked == Blocked::Yes) {
      create_blocked = from_blocked ? Blocked::Yes : default_blocked;
    }
    std::optional<Found> found;
    if (decision.kind == K::MailingListOrBroadcast) {
      if (auto header = m.list_header()) {
        AV_TRY(found, lookup_or_create_list_chat(ctx, may_create_chat, *header, from_id, m,
                                                 create_blocked));
        // Runs for a freshly created chat as well, because the posting contact gets its mark only
        // there.
        if (found) AV_CHECK(update_list_chat(ctx, found->chat.id, m));
      }
    } else {
      // An existing one-to-one chat with the sender is enough to allow a new group, even when
      // may_create_chat is false.
      AV_TRY(found, group_or_existing_chat(ctx, decision, m, from_id, recipient_ids,
                                           past_member_ids, partial.has_value(),
                                           may_create_chat || one_one.has_value(),
                                           create_blocked));
    }
    if (found) {
      chat = found->chat;
      created = found->created;
    }
    // Lets an existing chat follow the sender's standing: a group still at Request becomes Not
    // once a message comes from an accepted contact. A blocked sender's Yes is never applied to
    // it, and lists and trash keep their state.
    if (chat && chat->blocked != Blocked::Not && create_blocked != Blocked::Yes &&
        decision.kind != K::MailingListOrBroadcast && chat->id != kTrashChatId) {
      AV_CHECK(set_blocked(ctx, chat->id, create_blocked));
      chat->blocked = create_blocked;
    }
    if (!chat) {
      // Computed apart from create_blocked, which depends on the state of the one-to-one chat and
      // so can't be used to decide that same state.
      const Blocked one_one_blocked = from_blocked ? Blocked::Yes : default_blocked;
      if (one_one) {
        chat = one_one;
      } else if (may_create_chat) {
        AV_TRY_CTX(auto c, ChatIdBlocked::get_for_contact(ctx, from_id, one_one_blocked),
                   "Failed to get (new) chat for contact");
        chat = c;
        created = true;
        from_member = true;
      }
      // An accepted chat is left alone, so it never falls back to Request or Yes here.
      if (chat && chat->blocked != Blocked::Not) {
        if (chat->blocked != one_one_blocked) {
          AV_CHECK(set_blocked(ctx, chat->id, one_one_blocked));
          chat->blocked = one_one_blocked;
        }
        // With a known parent message the sender is answering something, so the contact's origin
        // is raised although the chat remains a request.
        if (chat->blocked == Blocked::Request && parent) {
          ContactId ids[] = {from_id};
          AV_CHECK(scaleup_origin(ctx, ids, Origin::IncomingKnown));
          log_info(ctx, "Message is a reply to a known message, mark sender as known.");
        }
      }
    }
    // Covers a one-to-one chat reached through the decision, for example as ExistingChat, and not
    // only through the fallback above.
    if (chat && one_one && chat->id == one_one->id) from_member = true;
  } else {
    // At most one recipient, and that is the user: a message to oneself. With two recipients it is
    // false even if to_id is SELF.
    bool self_sent = recipient_ids.size() <= 1 && to_id == contact_id::SELF;
    if (decision.kind == K::MailingListOrBroadcast) {
      if (auto header = m.list_header()) {
        std::string list_id = list_id_from_header(*header);
        AV_TRY(auto found, get_chat_id_by_grpid(ctx, list_id));
        if (found) {
          chat = ChatIdBlocked{found->id, Blocked::Not};
        } else {
          std::string name = mailing_list_name_from_list_id(*header, list_id, m);
          auto secret = m.header(KnownHeader::ChatBroadcastSecret);
          // An outgoing broadcast is created only with its valid secret. Without one, chat stays
          // empty and the steps below still get their turn.
          if (secret && is_valid_broadcast_secret(*secret)) {
            created = true;
            AV_TRY(ChatId id, create_out_broadcast_ex(ctx, list_id, name, *secret, false));
            chat = ChatIdBlocked{id, Blocked::Not};
          } else {
            log_warn(ctx, "Not creating outgoing broadcast with id " + list_id +
                              ", because secret is unknown");
          }
        }
      }
    } else {
      AV_TRY(auto found, group_or_existing_chat(ctx, decision, m, from_id, recipient_ids,
                                                past_member_ids, partial.has_value(),
                                                may_create_chat, Blocked::Not));
      if (found) {
        chat = found->chat;
        created = found->created;
      }
    }
    if (!chat && !recipient_ids.empty()) {
      if (may_create_chat) {
        AV_TRY(auto contact, Contact::get_by_id(ctx, to_id));
        // The contact carries a list id if update_list_chat marked it as a posting address. The
        // message then belongs to the list chat, and no one-to-one chat is created for it.
        if (auto list_id = contact.param.get(kListIdParam)) {
          AV_TRY(chat, get_chat_id_by_grpid(ctx, *list_id));
        } else {
          AV_TRY(auto c, ChatIdBlocked::get_for_contact(ctx, to_id, Blocked::Not));
          chat = c;
        }
      }
      // Creates nothing: an existing one-to-one chat is reused, and only for messages that carry
      // the chat version header.
      if (!chat && m.has_chat_version()) {
        AV_TRY(chat, ChatIdBlocked::lookup_by_contact(ctx, to_id));
      }
    }
    // The chat with oneself is made on demand even when may_create_chat is false.
    if (!chat && self_sent) {
      AV_TRY_CTX(auto c, ChatIdBlocked::get_for_contact(ctx, contact_id::SELF, Blocked::Not),
                 "Failed to get (new) chat for contact");
      chat = c;
    }
    // Having written to a chat counts as accepting it, so an outgoing message lifts a request or
    // block. Trash is excluded.
    if (chat && chat->blocked != Blocked::Not && chat->id != kTrashChatId) {
      AV_CHECK(chat_unblock_ex(ctx, chat->id, false));
      chat->blocked = Blocked::Not;
    }
  }

  if (!chat) {
    log_info(ctx, "No chat id for message (TRASH).");
    return ChatAssignment{kTrashChatId, Blocked::Not, false};
  }
  return ChatAssignment{chat->id, chat->blocked, created, from_member};
}

}  // namespace avelin
