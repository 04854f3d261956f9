// Contacts of the addresses a received message names: recipients, past members, and the
// key-contacts found by fingerprint or address.
#include <algorithm>

#include "base/text.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "log/log.hpp"
#include "receive/pipeline.hpp"

namespace avelin {

namespace {

// The contact address, or none (with a warning when the address looked plausible).
std::optional<ContactAddress> contact_address(const Context& ctx, std::string_view addr) {
  auto parsed = ContactAddress::parse(addr);
  if (parsed) return std::move(*parsed);
  log_warn(ctx, "Contact with address " + text::quoted(addr) + " cannot exist.");
  return std::nullopt;
}

// Splits the header value at whitespace and keeps only the items that parse to exactly 20 bytes. A
// missing header and one without a usable item both give an empty list, which the caller treats as
// no fingerprints being listed.
std::vector<Fingerprint> listed_fingerprints(const ParsedMessage& m) {
  std::vector<Fingerprint> out;
  auto v = m.header(KnownHeader::ChatGroupMemberFpr);
  if (!v) return out;
  std::string_view rest = *v;
  while (!rest.empty()) {
    size_t start = rest.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find_first_of(" \t\n\f\r");
    auto item = rest.substr(0, end);
    // The last item has no whitespace after it, so `end` is npos: `substr` accepts that and takes
    // the rest, but `remove_prefix` must not be given more than the remaining size.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    auto fp = Fingerprint::from_hex(item);
    if (fp && fp->bytes.size() == 20) out.push_back(std::move(*fp));
  }
  return out;
}

}  // namespace

// Remembers the answer per index of `recipients_`, so asking again for the same index skips the
// address lookup. `i` must be below `recipients_.size()`, since `known_` is only ever grown to
// that length.
Result<bool> OwnRecipients::is_own(const Context& ctx, size_t i) {
  if (known_.size() <= i) known_.resize(recipients_.size());
  if (!known_[i]) {
    AV_TRY(known_[i], ctx.is_own_address(recipients_[i].addr));
  }
  return *known_[i];
}

// The contacts table is asked first and the user's own fingerprint is compared only when no row
// matches. An empty fingerprint is turned away up front because it marks no key; the query repeats
// that condition.
Result<std::optional<ContactId>> lookup_key_contact_by_fingerprint(const Context& ctx,
                                                                   std::string_view fingerprint) {
  if (fingerprint.empty()) {
    log_warn(ctx, "lookup_key_contact_by_fingerprint: fingerprint is empty.");
    return std::nullopt;
  }
  AV_TRY(auto id, ctx.sql.query_value<int64_t>(
                      "SELECT id FROM contacts WHERE fingerprint=? AND fingerprint!=''",
                      {fingerprint}));
  if (id) return static_cast<ContactId>(*id);
  AV_TRY(auto own, self_fingerprint_opt(ctx));
  if (own && *own == fingerprint) return contact_id::SELF;
  return std::nullopt;
}

// The result has one slot per address, in the same order, so slot i belongs to `addrs[i]`. An
// address that cannot become a contact leaves an empty slot instead of being skipped, while a
// database error ends the whole call.
Result<ContactIds> add_or_find_address_contacts(Context& ctx, const std::vector<AddressInfo>& addrs,
                                                Origin origin) {
  ContactIds out;
  for (const auto& a : addrs) {
    // Checked before parsing, so that an address failing here gets its empty slot without a
    // warning in the log.
    if (!may_be_valid_addr(a.addr)) {
      out.emplace_back();
      continue;
    }
    auto addr = contact_address(ctx, a.addr);
    if (!addr) {
      out.emplace_back();
      continue;
    }
    AV_TRY(auto added, Contact::add_or_lookup(ctx, a.display_name.value_or(""), *addr, origin));
    out.emplace_back(added.id);
  }
  return out;
}

// The fingerprint for an address comes from the next unused entry of `fingerprints`, or, once
// those run out, from the key gossiped for that address. With one listed fingerprint and two valid
// addresses, the first takes it and the second depends on gossip. The slots line up with `addrs`.
Result<ContactIds> add_or_find_key_contacts(Context& ctx, const std::vector<AddressInfo>& addrs,
                                            const std::vector<Fingerprint>& fingerprints,
                                            const std::map<std::string, GossipedKey>& gossiped,
                                            Origin origin, OwnRecipients* own_recipients) {
  // The cached answers go by index, so they only apply when they were gathered for this same list.
  // Otherwise the pointer is dropped and each own-address question goes to the context.
  if (own_recipients && !own_recipients->covers(addrs)) own_recipients = nullptr;
  ContactIds out;
  size_t next = 0;
  for (size_t i = 0; i < addrs.size(); ++i) {
    const auto& a = addrs[i];
    if (!may_be_valid_addr(a.addr)) {
      out.emplace_back();
      continue;
    }
    std::optional<std::string> fpr;
    if (next < fingerprints.size()) {
      fpr = fingerprints[next++].hex();
    } else if (auto it = gossiped.find(a.addr); it != gossiped.end()) {
      fpr = key_fingerprint(it->second.public_key).hex();
    }
    if (!fpr) {
      // Without a fingerprint no key-contact can be made, but the user's own address still
      // resolves to SELF. Any other address leaves an empty slot.
      AV_TRY(bool own, own_recipients ? own_recipients->is_own(ctx, i)
                                      : ctx.is_own_address(a.addr));
      out.push_back(own ? std::optional<ContactId>(contact_id::SELF) : std::nullopt);
      continue;
    }
    auto addr = contact_address(ctx, a.addr);
    if (!addr) {
      out.emplace_back();
      continue;
    }
    AV_TRY(auto added,
           Contact::add_or_lookup_ex(ctx, a.display_name.value_or(""), addr->str(), *fpr, origin));
    out.emplace_back(added.id);
  }
  return out;
}

// Only looks up and never creates a contact. With a chat, the search is limited to that chat's
// members; without one, it covers all contacts that have a fingerprint.
Result<std::optional<ContactId>> find_key_contact_by_address(const Context& ctx,
                                                             std::string_view addr,
                                                             std::optional<ChatId> chat) {
  AV_TRY(bool own, ctx.is_own_address(addr));
  if (own) {
    if (!chat) return contact_id::SELF;
    // In a given chat the own address means SELF only if the membership row exists; if not, the
    // search goes on among the chat's other key-contacts with that address.
    AV_TRY(bool member, ctx.sql.exists(
                            "SELECT COUNT(*) FROM chats_contacts WHERE chat_id=? AND contact_id=1",
                            {*chat}));
    if (member) return contact_id::SELF;
  }
  std::optional<int64_t> id;
  if (chat) {
    AV_TRY(id, ctx.sql.query_value<int64_t>(
                   "SELECT id FROM contacts WHERE contacts.addr=? AND EXISTS (SELECT 1 FROM "
                   "chats_contacts WHERE contact_id=contacts.id AND chat_id=?) AND fingerprint<>''",
                   {addr, *chat}));
  } else {
    // Several key-contacts can share an address, so they are ranked: first by the number of chats
    // passing the filter that contain them, then by last seen, then by highest id. A contact in
    // two such chats beats one in none, even if the latter was seen more recently.
    AV_TRY(id, ctx.sql.query_value<int64_t>(
                   "SELECT id FROM contacts WHERE addr=? AND fingerprint<>'' ORDER BY ( SELECT "
                   "COUNT(*) FROM chats c INNER JOIN chats_contacts cc ON c.id=cc.chat_id WHERE "
                   "c.type=? AND c.id>? AND c.blocked=? AND cc.contact_id=contacts.id ) DESC, "
                   "last_seen DESC, id DESC",
                   {addr, 100, 9, 0}));
  }
  if (id) return static_cast<ContactId>(*id);
  return std::nullopt;
}

// Addresses with a listed fingerprint get their contact added if needed, with a hidden origin.
// Once the fingerprints run out, the remaining ones are only searched for by address and may stay
// empty; gossiped keys play no part here.
Result<ContactIds> find_key_contacts_by_address(Context& ctx, const std::vector<AddressInfo>& addrs,
                                                const std::vector<Fingerprint>& fingerprints,
                                                std::optional<ChatId> chat) {
  ContactIds out;
  size_t next = 0;
  for (const auto& a : addrs) {
    if (!may_be_valid_addr(a.addr)) {
      out.emplace_back();
      continue;
    }
    if (next < fingerprints.size()) {
      std::string fpr = fingerprints[next++].hex();
      auto addr = contact_address(ctx, a.addr);
      if (!addr) {
        out.emplace_back();
        continue;
      }
      AV_TRY(auto added, Contact::add_or_lookup_ex(ctx, a.display_name.value_or(""), addr->str(),
                                                   fpr, Origin::Hidden));
      out.emplace_back(added.id);
      continue;
    }
    AV_TRY(auto id, find_key_contact_by_address(ctx, a.addr, chat));
    out.push_back(id);
  }
  return out;
}

bool check_sender_fingerprint(const Context& ctx, const ParsedMessage& m,
                              const Fingerprint& expected) {
  // This return also guards the dereference below, which needs a signature fingerprint to be
  // present.
  if (!m.signature_fingerprint) {
    log_warn(ctx, "Message not encrypted.");
    return false;
  }
  if (*m.signature_fingerprint == expected) return true;
  log_warn(ctx, "Message does not match expected fingerprint " + expected.hex() + ".");
  return false;
}

Result<RecipientContacts> lookup_recipient_contacts(Context& ctx, const ParsedMessage& m,
                                                    const ChatDecision& decision, bool partial,
                                                    const std::optional<Message>& parent,
                                                    Origin sender_origin, OwnRecipients& own) {
  using K = ChatDecision::Kind;
  // The chat whose members may settle an address that comes without a fingerprint. It stays empty
  // for a group id not yet known, and for a one-to-one chat unless the message is a complete
  // outgoing one with a parent.
  std::optional<ChatId> lookup_chat;
  if (decision.kind == K::GroupChat) {
    AV_TRY(auto found, get_chat_id_by_grpid(ctx, decision.grpid));
    if (found) lookup_chat = found->id;
  } else if (decision.kind == K::ExistingChat) {
    lookup_chat = decision.existing.id;
  } else if (decision.kind == K::OneOneChat && !partial && !m.incoming && parent) {
    lookup_chat = parent->chat_id;
  }

  std::vector<Fingerprint> rcpt_fprs, past_fprs;
  auto listed = listed_fingerprints(m);
  if (!listed.empty()) {
    // The header lists the recipients first and the past members after them: with 3 recipients and
    // 5 fingerprints, the first 3 go to recipients and the last 2 to past members. With only 2
    // listed, the split cannot be trusted, so both lists stay empty.
    if (listed.size() >= m.recipients.size()) {
      rcpt_fprs.assign(listed.begin(), listed.begin() + m.recipients.size());
      past_fprs.assign(listed.begin() + m.recipients.size(), listed.end());
    } else {
      log_warn(ctx, "Unexpected length of the fingerprint header, expected at least " +
                        std::to_string(m.recipients.size()) + ", got " +
                        std::to_string(listed.size()) + ".");
    }
  }
  // Used only for recipients stored as address-contacts; key-contacts and past members get the
  // hidden origin.
  Origin addr_origin = !m.incoming ? Origin::OutgoingRecipient
                       : sender_origin >= Origin::IncomingKnown ? Origin::IncomingToKnownSender
                                                                : Origin::IncomingToUnknownSender;
  RecipientContacts out;
  switch (decision.kind) {
    case K::Trash:
      break;
    case K::GroupChat: {
      AV_TRY(out.recipient_ids, add_or_find_key_contacts(ctx, m.recipients, rcpt_fprs,
                                                         m.gossiped_keys, Origin::Hidden, &own));
      if (lookup_chat) {
        // `own` is not passed for past members, since its answers belong to the recipients list.
        AV_TRY(out.past_member_ids,
               find_key_contacts_by_address(ctx, m.past_members, past_fprs, lookup_chat));
      } else {
        AV_TRY(out.past_member_ids, add_or_find_key_contacts(ctx, m.past_members, past_fprs,
                                                             m.gossiped_keys, Origin::Hidden));
      }
      break;
    }
    case K::ExistingChat: {
      AV_TRY(auto chat, Chat::load_from_db(ctx, decision.existing.id));
      // Encryption decides the kind of contact for both lists: key-contacts in an encrypted chat,
      // address-contacts otherwise, where listed fingerprints are ignored.
      AV_TRY(bool encrypted, chat.is_encrypted(ctx));
      if (encrypted) {
        AV_TRY(out.recipient_ids, add_or_find_key_contacts(ctx, m.recipients, rcpt_fprs,
                                                           m.gossiped_keys, Origin::Hidden, &own));
        AV_TRY(out.past_member_ids,
               find_key_contacts_by_address(ctx, m.past_members, past_fprs, chat.id));
      } else {
        AV_TRY(out.recipient_ids, add_or_find_address_contacts(ctx, m.recipients, addr_origin));
        AV_TRY(out.past_member_ids,
               add_or_find_address_contacts(ctx, m.past_members, Origin::Hidden));
      }
      break;
    }
    case K::AdHocGroup: {
      AV_TRY(out.recipient_ids, add_or_find_address_contacts(ctx, m.recipients, addr_origin));
      AV_TRY(out.past_member_ids, add_or_find_address_contacts(ctx, m.past_members, Origin::Hidden));
      break;
    }
    case K::OneOneChat:
    case K::MailingListOrBroadcast: {
      AV_TRY(auto keyed, add_or_find_key_contacts(ctx, m.recipients, rcpt_fprs, m.gossiped_keys,
                                                  Origin::Hidden, &own));
      // The first slot decides for the whole list: if it is filled, the list is kept even when
      // later slots are empty.
      if (!keyed.empty() && keyed[0]) {
        out.recipient_ids = std::move(keyed);
      } else if (lookup_chat) {
        if (m.signature_fingerprint) {
          AV_TRY(out.recipient_ids,
                 find_key_contacts_by_address(ctx, m.recipients, rcpt_fprs, lookup_chat));
        } else {
          AV_TRY(out.recipient_ids, add_or_find_address_contacts(ctx, m.recipients, addr_origin));
        }
      } else {
        ContactIds candidates;
        if (m.signature_fingerprint) {
          AV_TRY(candidates, find_key_contacts_by_address(ctx, m.recipients, rcpt_fprs, std::nullopt));
        }
        // True for an empty list too, so an unsigned message, which has no candidates, must be
        // kept out by the signature test below.
        bool all_present = std::all_of(candidates.begin(), candidates.end(),
                                       [](const auto& c) { return c.has_value(); });
        bool some_other = std::any_of(candidates.begin(), candidates.end(), [](const auto& c) {
          return c && *c != contact_id::SELF;
        });
        // For a signed message, candidates [12, empty] are kept because 12 is someone other than
        // SELF, while [empty, SELF] has a gap and nobody else, so the recipients become
        // address-contacts instead.
        if ((m.signature_fingerprint && all_present) || some_other) {
          out.recipient_ids = std::move(candidates);
        } else {
          AV_TRY(out.recipient_ids, add_or_find_address_contacts(ctx, m.recipients, addr_origin));
        }
      }
      AV_TRY(out.past_member_ids, add_or_find_address_contacts(ctx, m.past_members, Origin::Hidden));
      break;
    }
  }
  return out;
}

}  // namespace avelin
