// Storing and reading location points, the documents the outgoing mail carries for a
// streaming chat, and the per-account loop that keeps streams moving.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/interrupt_channel.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"
#include "location/kml.hpp"

namespace avelin {

class Context;

// Stores points that arrived in one mail, all in one transaction. A stream point is skipped
// when the contact already has a point with its timestamp; points off the globe are skipped.
// Returns the id of the newest point stored (timestamps above 0 only).
Result<std::optional<uint32_t>> save_locations(Context& ctx, ChatId chat_id,
                                               ContactId contact_id,
                                               const std::vector<Location>& points,
                                               bool independent);
// Newest first; none means any chat or contact; `to` 0 means now + 10 s. Independent points
// are returned whatever their time.
Result<std::vector<Location>> get_locations(const Context& ctx, std::optional<ChatId> chat_id,
                                            std::optional<ContactId> contact_id, int64_t from,
                                            int64_t to);

// Whether the chat's stream runs now.
Result<bool> is_sending_locations_to_chat(const Context& ctx, ChatId chat_id);
struct StreamKml {
  std::string text;  // the "location.kml" document
  uint32_t last_added_location_id = 0;
};
// The user's stream points for the chat's next mail; none when there is nothing to send.
Result<std::optional<StreamKml>> get_kml(const Context& ctx, ChatId chat_id);

// One pass over the streaming chats: sends pending points, ends streams that are over.
// Returns the seconds until the next pass is wanted, none when no stream needs one.
async::Task<std::optional<uint64_t>> maybe_send_locations(Context& ctx);
// Runs until the channel is closed or the task is cancelled.
async::Awaitable<void> location_loop(Context& ctx, async::InterruptChannel rx);

// Locations newest first; none for a filter means all. The time range applies only to
// streamed (not independent) locations; a location referred to by several messages comes
// once per message.
Result<std::vector<Location>> locations_query(const Context& ctx, std::optional<ChatId> chat_id,
                                              std::optional<ContactId> contact_id,
                                              int64_t time_from, int64_t time_to);

}  // namespace avelin
