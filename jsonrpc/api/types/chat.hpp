// The API records of a chat: `FullChat` (with members and the state that needs further
// queries) and `BasicChat` (the chat row and three lookups), and `MuteDuration`, the input
// with which the interface mutes a chat.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/types/json_reader.hpp"
#include "api/types/schema.hpp"
#include "async/task_fwd.hpp"
#include "chat/chat_types.hpp"

namespace avelin::api {

async::Task<boost::json::value> build_full_chat(Context& ctx, ChatId chat_id);
Result<boost::json::value> build_basic_chat(Context& ctx, ChatId chat_id);

// The mute setting as the interface sends it: {"kind": "Until", "duration": 3600}, or as
// an array ["Until", 3600]; the duration in seconds from now.
struct ApiMuteDuration {
  enum class Kind { NotMuted, Forever, Until };
  Kind kind = Kind::NotMuted;
  int64_t duration = 0;

  static Result<ApiMuteDuration> read(JsonIn& in);
  // "Until" a time past what can be stored mutes forever; a duration of 0 or less fails.
  Result<MuteDuration> to_core() const;
};

std::vector<std::pair<std::string, schema::Type>> chat_schemas();

}  // namespace avelin::api
