// Notification activation URLs: PROTOCOL://ID/ACTION?BASE64(JSON user info). The action is
// "__default__", "__dismiss__" or the action's identifier; nothing is percent-encoded.
#pragma once

#include <string>
#include <string_view>

#include "user-notify/interface.hpp"

namespace avelin::user_notify {

std::string build_activation_url(std::string_view protocol, const NotificationResponse& response);
// The response without user_text; UrlParse, Base64Decode or FailedToParseUserInfo. The
// scheme is not looked at.
Expected<NotificationResponse> parse_notification_deeplink(std::string_view url);

// Compact JSON of a map of strings ("{}" for an empty one).
std::string user_info_json(const UserInfo& info);
// One JSON object (white space around allowed) whose values are all strings; the later of
// two equal keys wins.
Expected<UserInfo> parse_user_info_json(std::string_view text);

}  // namespace avelin::user_notify
