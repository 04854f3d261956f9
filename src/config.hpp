// The per-account configuration keys. This first version lists the keys that the
// database layer and its migrations read or write; defaults and side effects of the
// other keys join with the configuration subsystem.
#pragma once

#include <string_view>

namespace avelin {

enum class Config {
  Addr,
  MailServer,
  MailUser,
  MailPw,
  MailPort,
  MailSecurity,
  ImapCertificateChecks,
  SendServer,
  SendUser,
  SendPw,
  SendPort,
  SendSecurity,
  SmtpCertificateChecks,
  ServerFlags,
  Configured,
  ConfiguredAddr,
  ConfiguredMailServer,
  ConfiguredMailUser,
  ConfiguredMailPw,
  ConfiguredMailPort,
  ConfiguredMailSecurity,
  ConfiguredImapCertificateChecks,
  ConfiguredSendServer,
  ConfiguredSendUser,
  ConfiguredSendPw,
  ConfiguredSendPort,
  ConfiguredSendSecurity,
  ConfiguredSmtpCertificateChecks,
  ConfiguredServerFlags,
  ConfiguredImapServers,
  ConfiguredSmtpServers,
  ConfiguredProvider,
  ConfiguredInboxFolder,
  ConfiguredSentboxFolder,
  ConfiguredMvboxFolder,
  Selfavatar,
  ShowEmails,
  BccSelf,
  IsBrisko,
  DebugLogging,
  LastHousekeeping,
  DeleteServerAfter,
  KeyId,
};

// The key's name as stored in the `keyname` column ("configured_addr").
std::string_view config_key_name(Config key);

}  // namespace avelin
