#include "config.hpp"

namespace avelin {

std::string_view config_key_name(Config key) {
  switch (key) {
    case Config::Addr:
      return "addr";
    case Config::MailServer:
      return "mail_server";
    case Config::MailUser:
      return "mail_user";
    case Config::MailPw:
      return "mail_pw";
    case Config::MailPort:
      return "mail_port";
    case Config::MailSecurity:
      return "mail_security";
    case Config::ImapCertificateChecks:
      return "imap_certificate_checks";
    case Config::SendServer:
      return "send_server";
    case Config::SendUser:
      return "send_user";
    case Config::SendPw:
      return "send_pw";
    case Config::SendPort:
      return "send_port";
    case Config::SendSecurity:
      return "send_security";
    case Config::SmtpCertificateChecks:
      return "smtp_certificate_checks";
    case Config::ServerFlags:
      return "server_flags";
    case Config::Configured:
      return "configured";
    case Config::ConfiguredAddr:
      return "configured_addr";
    case Config::ConfiguredMailServer:
      return "configured_mail_server";
    case Config::ConfiguredMailUser:
      return "configured_mail_user";
    case Config::ConfiguredMailPw:
      return "configured_mail_pw";
    case Config::ConfiguredMailPort:
      return "configured_mail_port";
    case Config::ConfiguredMailSecurity:
      return "configured_mail_security";
    case Config::ConfiguredImapCertificateChecks:
      return "configured_imap_certificate_checks";
    case Config::ConfiguredSendServer:
      return "configured_send_server";
    case Config::ConfiguredSendUser:
      return "configured_send_user";
    case Config::ConfiguredSendPw:
      return "configured_send_pw";
    case Config::ConfiguredSendPort:
      return "configured_send_port";
    case Config::ConfiguredSendSecurity:
      return "configured_send_security";
    case Config::ConfiguredSmtpCertificateChecks:
      return "configured_smtp_certificate_checks";
    case Config::ConfiguredServerFlags:
      return "configured_server_flags";
    case Config::ConfiguredImapServers:
      return "configured_imap_servers";
    case Config::ConfiguredSmtpServers:
      return "configured_smtp_servers";
    case Config::ConfiguredProvider:
      return "configured_provider";
    case Config::ConfiguredInboxFolder:
      return "configured_inbox_folder";
    case Config::ConfiguredSentboxFolder:
      return "configured_sentbox_folder";
    case Config::ConfiguredMvboxFolder:
      return "configured_mvbox_folder";
    case Config::Selfavatar:
      return "selfavatar";
    case Config::ShowEmails:
      return "show_emails";
    case Config::BccSelf:
      return "bcc_self";
    case Config::IsBrisko:
      return "is_brisko";
    case Config::DebugLogging:
      return "debug_logging";
    case Config::LastHousekeeping:
      return "last_housekeeping";
    case Config::DeleteServerAfter:
      return "delete_server_after";
    case Config::KeyId:
      return "key_id";
  }
  return "";
}

}  // namespace avelin
