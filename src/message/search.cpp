/*
 * Turns the typed text into a LIKE pattern and runs one of two queries, depending on whether a
 * chat is given. Both match the lower-cased companion column, or the plain text where that is
 * NULL; LIKE itself ignores ASCII case there.
 */
#include "message/search.hpp"

#include <string>

#include "base/unicode.hpp"
#include "context/context.hpp"
#include "sql/like_pattern.hpp"

namespace avelin {

Result<std::vector<uint32_t>> search_msgs(const Context& ctx, std::optional<uint32_t> chat_id,
                                          std::string_view query) {
  // The same lower-casing that fills `txt_normalized`, so both sides compare alike.
  std::string lowered = unicode::to_lower(unicode::trim(query));
  // Every text contains the empty string, so a blank query would otherwise match everything.
  if (lowered.empty()) return std::vector<uint32_t>{};
  // Typed "%" and "_" are searched for, not wildcards.
  const std::string pattern = like_contains_pattern(lowered);
  auto id = [](const Row& r) { return r.get<uint32_t>(0); };
  if (chat_id) {
    // A sender without a contact row has a NULL `ct.blocked`, which fails the comparison, so the
    // message is left out. The id settles equal timestamps.
    return ctx.sql.query_list(
        "SELECT m.id AS id\n"
        "                 FROM msgs m\n"
        "                 LEFT JOIN contacts ct\n"
        "                        ON m.from_id=ct.id\n"
        "                 WHERE m.chat_id=?\n"
        "                   AND m.hidden=0\n"
        "                   AND ct.blocked=0\n"
        "                   AND IFNULL(txt_normalized, txt) LIKE ? ESCAPE '\\'\n"
        "                 ORDER BY m.timestamp,m.id;",
        {*chat_id, pattern}, id);
  }
  // "Newest" means the largest id here, not the latest timestamp. `c.blocked!=1` lets contact
  // requests (2) through.
  return ctx.sql.query_list(
      "SELECT m.id AS id\n"
      "                 FROM msgs m\n"
      "                 LEFT JOIN contacts ct\n"
      "                        ON m.from_id=ct.id\n"
      "                 LEFT JOIN chats c\n"
      "                        ON m.chat_id=c.id\n"
      "                 WHERE m.chat_id>9\n"
      "                   AND m.hidden=0\n"
      "                   AND c.blocked!=1\n"
      "                   AND ct.blocked=0\n"
      "                   AND IFNULL(txt_normalized, txt) LIKE ? ESCAPE '\\'\n"
      "                 ORDER BY m.id DESC LIMIT 1000",
      {pattern}, id);
}

}  // namespace avelin
