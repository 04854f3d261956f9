// The one-to-one chat of a contact with its blocking state (first version: the lookup that
// the event helpers need; the chats subsystem replaces it).
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.hpp"

namespace avelin {

class Context;

struct ChatIdBlocked {
  uint32_t id = 0;
  // 0 not blocked, 1 blocked, 2 contact request.
  uint32_t blocked = 0;

  // The contact's one-to-one chat (type 100, id above 9), or none.
  static Result<std::optional<ChatIdBlocked>> lookup_by_contact(const Context& ctx,
                                                                uint32_t contact_id);
};

}  // namespace avelin
