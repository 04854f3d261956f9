// Accounts that receive hand-written mail through the whole incoming pipeline.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "chat/chat.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "test_support/test_net.hpp"
#include "receive/receive_imf.hpp"

namespace avelin::testing {

struct ReceiveAccount : MailAccount {
  explicit ReceiveAccount(std::string addr) : MailAccount(std::move(addr)) {}
  // Runs the pipeline on the mail ("\n" line ends are made CRLF).
  Result<std::optional<ReceivedMessage>> receive(std::string_view mail, bool seen = false,
                                                 std::optional<uint32_t> partial = std::nullopt,
                                                 std::string rfc724_mid = "");
  // The mails through `receive_imf_batch`, each with its Message-ID line's id.
  Result<std::vector<Result<std::optional<ReceivedMessage>>>> receive_batch(
      const std::vector<std::string>& mails);
  // The same, expecting stored rows; their message.
  Message receive_msg(std::string_view mail, bool seen = false);
  Message last_msg();
  Chat chat_of(const Message& m);
  size_t count(std::string_view sql, SqlValues values = {});
};

// A plain mail with the given headers ("From", "To", "Subject", "Message-ID", ...), one per
// line with "\n", and a text body.
std::string plain_mail(std::string_view headers, std::string_view body = "hello");

}  // namespace avelin::testing
