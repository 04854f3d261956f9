// Events after changes that concern a contact rather than a chat: its locations, or its
// entry in the chat list.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

// LocationChanged for the contact (or for locations in general), then a WebxdcStatusUpdate
// with serial 0 for the maps app registered in `webxdc_integration`, if any, so that it
// reloads. A failure to read that key is returned after the first event went out.
Result<void> emit_location_changed(const Context& ctx, std::optional<ContactId> contact_id);

// ChatlistItemChanged for the contact's one-to-one chat when it has one that is not
// blocked; a failed lookup is logged.
void emit_chatlist_item_changed_for_contact(const Context& ctx, ContactId contact_id);

}  // namespace avelin
