// Invitation tokens: the invitation numbers and authentication codes of the user's own
// invitations, kept in the `tokens` table. The operations do no checking of their own; when
// a token is made, reused, synchronised or withdrawn is the business of their callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin {

class Context;

enum class TokenNamespace : int64_t {
  InviteNumber = 100,  // lets a stranger ask to start the handshake ("i=" / "j=")
  Auth = 110,          // proves that the joiner scanned the invitation ("s=")
};

// An absent foreign key is the own contact's invitation, stored and looked up as ''.
Result<void> insert_token(Context& ctx, TokenNamespace ns,
                          std::optional<std::string_view> foreign_key, std::string_view token,
                          int64_t timestamp);
// The newest token of the namespace and foreign key.
Result<std::optional<std::string>> lookup_token(const Context& ctx, TokenNamespace ns,
                                                std::optional<std::string_view> foreign_key);
// Whether the text is a token of the namespace, of whatever foreign key.
Result<bool> token_exists(const Context& ctx, TokenNamespace ns, std::string_view token);
// Every token of both namespaces that belongs to the foreign key.
Result<void> delete_tokens_for(Context& ctx, std::string_view foreign_key);

// The foreign key and creation time of an authentication code, none when unknown.
struct AuthToken {
  std::string foreign_key;
  int64_t timestamp = 0;
};
Result<std::optional<AuthToken>> lookup_auth_token(const Context& ctx, std::string_view token);

}  // namespace avelin
