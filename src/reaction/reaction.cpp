/*
 * Brings reaction texts into one normal form, counts them per emoji and moves them to and from the
 * reactions table. Loading normalises each stored text again, so the counts work on sorted pieces
 * without duplicates, and a contact adds at most one to an emoji. Splitting relies on the single
 * spaces that normalising leaves between pieces.
 */
#include "reaction/reaction.hpp"

#include <algorithm>

#include "context/context.hpp"

namespace avelin {

namespace {
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
constexpr size_t kMaxEmojiBytes = 29;
}  // namespace

Reaction reaction_from_text(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && ascii_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !ascii_space(text[i])) ++i;
    // start equals i when white space ended the text, which would give an empty piece. The limit
    // counts bytes, not characters, and a longer piece is dropped whole rather than cut.
    if (i > start && i - start <= kMaxEmojiBytes) pieces.push_back(text.substr(start, i - start));
  }
  // unique removes neighbours that are equal, so the sort has to come first: "b a a" becomes "a
  // b".
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  Reaction r;
  for (auto p : pieces) {
    if (!r.reaction.empty()) r.reaction += ' ';
    r.reaction += p;
  }
  return r;
}

std::vector<std::string> reaction_split_emojis(const Reaction& r) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    size_t end = r.reaction.find(' ', pos);
    if (end == std::string::npos) {
      // The rest after the last space is added even when empty.
      out.push_back(r.reaction.substr(pos));
      return out;
    }
    out.push_back(r.reaction.substr(pos, end - pos));
    pos = end + 1;
  }
}

std::vector<ContactId> Reactions::contact_ids() const {
  std::vector<ContactId> out;
  for (const auto& [id, r] : by_contact) out.push_back(id);
  return out;
}

Reaction Reactions::reaction_of(ContactId id) const {
  auto it = by_contact.find(id);
  // Looked up with find because operator[] would insert an entry and cannot be used on a const
  // map.
  return it == by_contact.end() ? Reaction{} : it->second;
}

std::vector<std::pair<std::string, size_t>> Reactions::emoji_counts() const {
  std::map<std::string, size_t> counts;
  for (const auto& [id, r] : by_contact)
    for (auto& e : reaction_split_emojis(r)) ++counts[std::move(e)];
  std::vector<std::pair<std::string, size_t>> out(counts.begin(), counts.end());
  // The map hands over the emojis in byte order, and the stable sort keeps that order among equal
  // counts: b once and a once give a, b.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

std::string Reactions::to_text() const {
  std::string out;
  for (const auto& [emoji, n] : emoji_counts()) {
    if (!out.empty()) out += ' ';
    out += emoji + std::to_string(n);
  }
  return out;
}

Result<Reactions> get_msg_reactions(const Context& ctx, MsgId id) {
  AV_TRY(auto rows, ctx.sql.query_list(
                        "SELECT contact_id, reaction FROM reactions WHERE msg_id=?", {id},
                        [](const Row& r) -> Result<std::pair<ContactId, std::string>> {
                          AV_TRY(ContactId c, r.get<ContactId>(0));
                          AV_TRY(std::string text, r.get<std::string>(1));
                          return std::pair{c, std::move(text)};
                        }));
  Reactions out;
  for (const auto& [c, text] : rows) out.by_contact[c] = reaction_from_text(text);
  return out;
}

Result<void> set_reaction_row(Context& ctx, MsgId msg_id, ContactId contact_id,
                              std::string_view reaction) {
  if (reaction.empty()) {
    AV_CHECK(ctx.sql.execute("DELETE FROM reactions WHERE msg_id = ?1 AND contact_id = ?2",
                             {msg_id, contact_id}));
  } else {
    // The conflict clause makes a second reaction of the same contact replace the first. The text
    // is stored as given, so the caller brings it into normal form.
    AV_CHECK(ctx.sql.execute(
        "INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(msg_id, contact_id) DO UPDATE SET reaction=excluded.reaction",
        {msg_id, contact_id, std::string(reaction)}));
  }
  return ok();
}

}  // namespace avelin
