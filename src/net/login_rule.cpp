/*
 * Decides whether a login may send its password, and words the refusal.
 */
#include "net/login_rule.hpp"

namespace avelin::net {

bool password_allowed(bool link_encrypted, Socket entered_security) {
  // Automatic does not count as choosing plain.
  return link_encrypted || entered_security == Socket::Plain;
}

Result<void> check_password_login(bool link_encrypted, Socket entered_security,
                                  bool login_disabled) {
  // Checked first, so it refuses even on an encrypted link.
  if (login_disabled) return fail("The server refuses logins on this connection (LOGINDISABLED)");
  if (!password_allowed(link_encrypted, entered_security))
    return fail("Not sending the password over an unencrypted connection: plain security was not chosen for this server");
  return ok();
}

}  // namespace avelin::net
