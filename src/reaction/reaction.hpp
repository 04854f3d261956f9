// Reactions to messages: the normalised text form, loading a message's reactions, and the
// per-emoji counts and text form shown to the user.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "events/events.hpp"
#include "message/message.hpp"

namespace avelin {

// The normal form of a reaction text: pieces of up to 29 bytes between ASCII white space,
// sorted byte-wise without duplicates, joined by single spaces. Longer pieces are dropped.
Reaction reaction_from_text(std::string_view text);
// The pieces of a reaction at every single space (the empty reaction gives one empty piece).
std::vector<std::string> reaction_split_emojis(const Reaction& r);

// The reactions of one message by contact, ascending contact id.
struct Reactions {
  std::map<ContactId, Reaction> by_contact;

  bool empty() const { return by_contact.empty(); }
  std::vector<ContactId> contact_ids() const;
  // The empty reaction when the contact has none.
  Reaction reaction_of(ContactId id) const;
  // (emoji, number of contacts), most frequent first, equal counts byte-wise by emoji.
  std::vector<std::pair<std::string, size_t>> emoji_counts() const;
  // "👍2 ❤️1".
  std::string to_text() const;
};

Result<Reactions> get_msg_reactions(const Context& ctx, MsgId id);
// Stores the contact's reaction (in normal form) to the message; the empty text removes it.
Result<void> set_reaction_row(Context& ctx, MsgId msg_id, ContactId contact_id,
                              std::string_view reaction);

}  // namespace avelin
