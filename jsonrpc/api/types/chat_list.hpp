// The API record of one chat-list entry: "ChatListItem", the "ArchiveLink", or the "Error"
// form that the caller makes of a failed entry.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <utility>
#include <vector>

#include "api/types/schema.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {
class Context;
}

namespace avelin::api {

async::Task<boost::json::value> build_chat_list_item(Context& ctx, ChatId chat_id);
// {"kind": "Error", "id": ..., "error": the failure's texts joined by ": "}.
boost::json::value chat_list_item_error(ChatId chat_id, const Error& error);

std::vector<std::pair<std::string, schema::Type>> chat_list_schemas();

}  // namespace avelin::api
