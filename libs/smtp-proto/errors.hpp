// Kinds of SMTP client failure, as codes of avelin::Error: `err.is(SmtpErrc::Permanent)`.
#pragma once

namespace avelin::smtp_proto {

enum class SmtpErrc {
  Transient = 1,    // the server answered 4xx: try again later
  Permanent,        // the server answered 5xx: this will not work
  AuthFailed,       // credentials refused (5xx to AUTH) or a broken AUTH exchange
  NoAuthMechanism,  // the server offers none of the acceptable AUTH mechanisms
  Connection,       // reading or writing failed, or the server closed the connection
  Tls,              // STARTTLS not offered, bytes after its reply, or the TLS handshake failed
  Protocol,         // a reply that breaks the protocol (unparsable, too long, unexpected)
  InvalidInput,     // an address or credential that cannot be sent safely; nothing was sent
};

}  // namespace avelin::smtp_proto
