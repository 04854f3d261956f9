// Error codes of the IMAP client, so that callers can tell kinds of failure apart without
// matching texts: `err.is(imap_proto::ImapError::No)`.
#pragma once

namespace avelin::imap_proto {

enum class ImapError {
  No = 1,           // the server answered the command with NO; the text is the server's
  Bad,              // the server answered BAD (or refused a continuation)
  Bye,              // the server sent BYE and is closing the connection
  Closed,           // the stream ended
  Protocol,         // the server sent something that cannot be parsed or is out of place
  LiteralTooLarge,  // a literal above the client's limit
  InvalidArgument,  // an argument cannot be sent (CR or LF in a string, bad message set)
  Io,               // the stream failed
  Busy,             // a command is already running on this client
};

}  // namespace avelin::imap_proto
