/*
 * Reads one message's status update rows in id order and joins their stored texts, unchanged, into
 * a single JSON object, stopping before the item that would bring the text to the size limit.
 */
#include "smtp/interim.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "contact/contact.hpp"
#include "chat/chat.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "tools/text_tools.hpp"
#include "tools/time_tools.hpp"

namespace avelin::interim {

Result<std::pair<std::optional<std::string>, uint32_t>> render_status_update_range(
    const Context& ctx, MsgId msg_id, uint32_t first, uint32_t last,
    std::optional<size_t> limit) {
  struct Item {
    int64_t id;
    std::string text;
  };
  AV_TRY(auto items,
         ctx.sql.query_list(
             "SELECT id, update_item FROM msgs_status_updates WHERE msg_id=? AND id>=? AND id<=? "
             "ORDER BY id",
             {msg_id, first, last}, [](const Row& r) -> Result<Item> {
               AV_TRY(int64_t id, r.get<int64_t>(0));
               AV_TRY(std::string t, r.get<std::string>(1));
               return Item{id, std::move(t)};
             }));
  std::string json;
  uint32_t next = last + 1;
  size_t taken = 0;
  for (const auto& it : items) {
    // With a limit of 100, 60 bytes collected and a 40-byte item, 60 + 40 >= 100 ends the loop and
    // that item's id becomes the next serial. The test on taken lets an oversized first item
    // through, so a caller resuming from there moves forward.
    if (taken > 0 && limit && json.size() + it.text.size() >= *limit) {
      next = static_cast<uint32_t>(it.id);
      break;
    }
    if (taken > 0) json += ",\n";
    json += it.text;
    ++taken;
  }
  if (taken == 0) return std::pair{std::optional<std::string>(), next};
  return std::pair{std::optional<std::string>("{\"updates\":[" + json + "]}"), next};
}

}  // namespace avelin::interim
