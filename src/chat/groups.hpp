// Groups, mailing lists and broadcast channels: creating their rows and finding them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "chat/chat.hpp"

namespace avelin {

// A chat row for a group, mailing list or incoming channel that arrived from outside; adds
// no members and emits nothing.
Result<ChatId> create_chat_record(Context& ctx, Chattype typ, std::string_view name,
                                  std::string_view grpid, Blocked blocked,
                                  std::optional<std::string> params, int64_t timestamp);
// An empty group id makes an unencrypted group.
Result<ChatId> create_group_ex(Context& ctx, std::string_view grpid, std::string_view name,
                               bool sync);
Result<ChatId> create_group(Context& ctx, std::string_view name);
Result<ChatId> create_broadcast(Context& ctx, std::string_view name);
Result<ChatId> create_out_broadcast_ex(Context& ctx, std::string_view grpid,
                                       std::string_view name, std::string_view secret,
                                       bool sync);
Result<std::optional<ChatIdBlocked>> get_chat_id_by_grpid(const Context& ctx,
                                                          std::string_view grpid);
Result<std::optional<std::string>> get_broadcast_secret(const Context& ctx, ChatId chat_id);
// 33 random bytes in URL-safe base64, cut to 43 characters.
std::string create_broadcast_secret();

}  // namespace avelin
