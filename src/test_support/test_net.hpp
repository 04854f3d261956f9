// Several accounts in one process that write to each other without a network: a message
// written in one account is rendered by the real outgoing builder and handed to the
// incoming pipeline of another. Keys travel as mail carries them (Autocrypt headers).
#pragma once

#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "message/message.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "receive/receive_imf.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

struct NetAccount : MailAccount {
  explicit NetAccount(std::string addr) : MailAccount(std::move(addr)) {}
  // A second device of `first`'s account.
  struct SecondDevice {};
  NetAccount(const NetAccount& first, SecondDevice) : MailAccount(first.addr, first.key) {}
  // The one-to-one chat with the peer: with its key-contact once a mail of the peer brought
  // its key here, else with its address-contact.
  ChatId chat_with(const NetAccount& peer);
  // Writes the text (with the given parameters) into the chat and renders it; the mail as
  // it would go out.
  std::string write(ChatId chat, std::string text, const Params& params = {});
  Result<std::optional<ReceivedMessage>> receive(const std::string& mail);
  // The queued sync items as one sync message, sent as the primary transport's inbox loop
  // sends it, and taken from the upload queue as the server would get it; none when
  // nothing is queued.
  std::optional<std::string> write_sync();
  // The mails that sending queued on its own (answers of the handshake, member-added
  // messages, ...) since the last call, in queue order, taken off the queue as the SMTP loop
  // sends them.
  std::vector<std::string> take_queued();
};

// Hands every mail `from` queued to each of `to`; the number of mails.
size_t pass_queued(NetAccount& from, std::initializer_list<NetAccount*> to);

// `from` writes `text` into `chat` and `to` receives it; the message as `to` stored it.
Message deliver(NetAccount& from, NetAccount& to, ChatId chat, std::string text);

}  // namespace avelin::testing
