#include "chat/chat_id_blocked.hpp"

#include "context/context.hpp"

namespace avelin {

Result<std::optional<ChatIdBlocked>> ChatIdBlocked::lookup_by_contact(const Context& ctx,
                                                                      uint32_t contact_id) {
  return ctx.sql.query_optional_row(
      "SELECT c.id, c.blocked FROM chats c INNER JOIN chats_contacts j ON c.id=j.chat_id "
      "WHERE c.type=100 AND c.id>9 AND j.contact_id=?",
      {contact_id}, [](const Row& r) -> Result<ChatIdBlocked> {
        AV_TRY(uint32_t id, r.get<uint32_t>(0));
        AV_TRY(uint32_t blocked, r.get<uint32_t>(1));
        return ChatIdBlocked{id, blocked};
      });
}

}  // namespace avelin
