// When a login secret may go to a server: over TLS always; over an unencrypted link only
// when the user chose plain security for that server themselves (a plain candidate that
// automatic configuration tried never gets the password); never with LOGIN when the server
// announces LOGINDISABLED.
#pragma once

#include "base/error.hpp"
#include "provider/provider.hpp"

namespace avelin::net {

// `entered_security` is what the user entered for the server (Automatic when they left it
// to configuration).
bool password_allowed(bool link_encrypted, Socket entered_security);

// The same as a result with the refusal's text. `login_disabled`: the IMAP server announced
// LOGINDISABLED, which refuses a LOGIN command on this link whatever the choice.
Result<void> check_password_login(bool link_encrypted, Socket entered_security,
                                  bool login_disabled = false);

}  // namespace avelin::net
