// OAuth2 access tokens for XOAUTH2 logins: the code exchange and the refresh-token exchange
// at the token endpoint, the token state in the account's configuration, and the address
// that a provider reports for a token.
#pragma once

#include <optional>
#include <string>

#include "async/task_fwd.hpp"
#include "net/connect.hpp"

namespace avelin {
class Context;
}

namespace avelin::net {

struct OAuth2Entry {
  std::string client_id;
  std::string authorization_url;
  std::string token_url;
  std::string refresh_url;
  std::optional<std::string> userinfo_url;
};

// What the deployment supplies for the built-in entry: the authorisation server (host and
// optional port, reached over https), the client identifier and the client secret the
// provider issued for it. Process-wide; the secret is never part of the source.
struct OAuth2Client {
  std::string host;
  std::string client_id;
  std::string client_secret;
};
void set_oauth2_client(OAuth2Client client);
// The built-in entry made from the deployment's client.
OAuth2Entry builtin_oauth2_entry();

// The entry serving `addr` (by the OAuth2 marker of its provider), or none.
std::optional<OAuth2Entry> oauth2_entry_for_addr(std::string_view addr);
// Tests mark a domain of their own as served by the built-in entry.
void set_oauth2_domain_for_tests(std::optional<std::string> domain);

// The page the user opens to authorise the account: the entry's authorisation URL with the
// redirect URI, a fresh state value and a PKCE (S256) code challenge. The redirect URI, the
// state and the code verifier are kept for the code exchange.
async::Task<std::optional<std::string>> oauth2_authorization_url(Context& context, std::string addr,
                                                                 std::string redirect_uri);
// Whether `state`, as the redirect brought it back with the code, is the one handed out.
Result<bool> oauth2_state_matches(const Context& context, std::string_view state);

// The access token for XOAUTH2, or none when none can be had (the reason is logged). An
// error only when the configuration cannot be read or written.
async::Task<std::optional<std::string>> oauth2_get_access_token(Context& context, std::string addr,
                                                                std::string code, bool regenerate);
// The address the provider reports for the account's token.
async::Task<std::optional<std::string>> oauth2_get_addr(Context& context, std::string addr,
                                                        std::string code);
async::Task<std::optional<std::string>> oauth2_get_addr_from_userinfo(Context& context,
                                                                      OAuth2Entry entry,
                                                                      std::string access_token);

}  // namespace avelin::net
