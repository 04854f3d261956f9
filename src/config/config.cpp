#include "config/config.hpp"

#include <array>

namespace avelin {

namespace {

struct KeyInfo {
  Config key;
  std::string_view name;
  std::string_view serialized;
  // nullptr: no value stored means no value.
  const char* fallback;
  bool computed;
  bool bool_only;
  bool synced;
};

constexpr std::array<KeyInfo, config_key_count> keys{{
    {Config::Addr, "addr", "Addr", nullptr, false, false, false},
    {Config::MailServer, "mail_server", "MailServer", nullptr, false, false, false},
    {Config::MailUser, "mail_user", "MailUser", nullptr, false, false, false},
    {Config::MailPw, "mail_pw", "MailPw", nullptr, false, false, false},
    {Config::MailPort, "mail_port", "MailPort", nullptr, false, false, false},
    {Config::MailSecurity, "mail_security", "MailSecurity", nullptr, false, false, false},
    {Config::ImapCertificateChecks, "imap_certificate_checks", "ImapCertificateChecks", nullptr,
     false, false, false},
    {Config::SendServer, "send_server", "SendServer", nullptr, false, false, false},
    {Config::SendUser, "send_user", "SendUser", nullptr, false, false, false},
    {Config::SendPw, "send_pw", "SendPw", nullptr, false, false, false},
    {Config::SendPort, "send_port", "SendPort", nullptr, false, false, false},
    {Config::SendSecurity, "send_security", "SendSecurity", nullptr, false, false, false},
    {Config::SmtpCertificateChecks, "smtp_certificate_checks", "SmtpCertificateChecks", nullptr,
     false, false, false},
    {Config::ServerFlags, "server_flags", "ServerFlags", nullptr, false, false, false},
    {Config::ProxyEnabled, "proxy_enabled", "ProxyEnabled", nullptr, false, true, false},
    {Config::ProxyUrl, "proxy_url", "ProxyUrl", nullptr, false, false, false},
    {Config::Socks5Enabled, "socks5_enabled", "Socks5Enabled", nullptr, false, true, false},
    {Config::Socks5Host, "socks5_host", "Socks5Host", nullptr, false, false, false},
    {Config::Socks5Port, "socks5_port", "Socks5Port", nullptr, false, false, false},
    {Config::Socks5User, "socks5_user", "Socks5User", nullptr, false, false, false},
    {Config::Socks5Password, "socks5_password", "Socks5Password", nullptr, false, false, false},
    {Config::Displayname, "displayname", "Displayname", nullptr, false, false, true},
    {Config::Selfstatus, "selfstatus", "Selfstatus", nullptr, false, false, true},
    {Config::Selfavatar, "selfavatar", "Selfavatar", nullptr, false, false, true},
    {Config::BccSelf, "bcc_self", "BccSelf", "0", false, true, false},
    {Config::MdnsEnabled, "mdns_enabled", "MdnsEnabled", "1", false, true, true},
    {Config::MvboxMove, "mvbox_move", "MvboxMove", "1", false, true, true},
    {Config::OnlyFetchMvbox, "only_fetch_mvbox", "OnlyFetchMvbox", "0", false, true, false},
    {Config::ShowEmails, "show_emails", "ShowEmails", "2", false, false, true},
    {Config::MediaQuality, "media_quality", "MediaQuality", "0", false, false, false},
    {Config::FetchedExistingMsgs, "fetched_existing_msgs", "FetchedExistingMsgs", "1", false, false,
     false},
    {Config::DeleteServerAfter, "delete_server_after", "DeleteServerAfter", nullptr, true, false,
     false},
    {Config::DeleteDeviceAfter, "delete_device_after", "DeleteDeviceAfter", "0", false, false,
     false},
    {Config::DeleteToTrash, "delete_to_trash", "DeleteToTrash", nullptr, false, true, false},
    {Config::ConfiguredAddr, "configured_addr", "ConfiguredAddr", nullptr, false, false, false},
    {Config::ConfiguredImapServers, "configured_imap_servers", "ConfiguredImapServers", nullptr,
     false, false, false},
    {Config::ConfiguredMailServer, "configured_mail_server", "ConfiguredMailServer", nullptr, false,
     false, false},
    {Config::ConfiguredMailPort, "configured_mail_port", "ConfiguredMailPort", nullptr, false,
     false, false},
    {Config::ConfiguredMailSecurity, "configured_mail_security", "ConfiguredMailSecurity", nullptr,
     false, false, false},
    {Config::ConfiguredMailUser, "configured_mail_user", "ConfiguredMailUser", nullptr, false,
     false, false},
    {Config::ConfiguredMailPw, "configured_mail_pw", "ConfiguredMailPw", nullptr, false, false,
     false},
    {Config::ConfiguredImapCertificateChecks, "configured_imap_certificate_checks",
     "ConfiguredImapCertificateChecks", nullptr, false, false, false},
    {Config::ConfiguredSmtpServers, "configured_smtp_servers", "ConfiguredSmtpServers", nullptr,
     false, false, false},
    {Config::ConfiguredSendServer, "configured_send_server", "ConfiguredSendServer", nullptr, false,
     false, false},
    {Config::ConfiguredSendPort, "configured_send_port", "ConfiguredSendPort", nullptr, false,
     false, false},
    {Config::ConfiguredSendSecurity, "configured_send_security", "ConfiguredSendSecurity", nullptr,
     false, false, false},
    {Config::ConfiguredSendUser, "configured_send_user", "ConfiguredSendUser", nullptr, false,
     false, false},
    {Config::ConfiguredSendPw, "configured_send_pw", "ConfiguredSendPw", nullptr, false, false,
     false},
    {Config::ConfiguredSmtpCertificateChecks, "configured_smtp_certificate_checks",
     "ConfiguredSmtpCertificateChecks", nullptr, false, false, false},
    {Config::ConfiguredServerFlags, "configured_server_flags", "ConfiguredServerFlags", nullptr,
     false, false, false},
    {Config::ConfiguredInboxFolder, "configured_inbox_folder", "ConfiguredInboxFolder", "INBOX",
     false, false, false},
    {Config::ConfiguredMvboxFolder, "configured_mvbox_folder", "ConfiguredMvboxFolder", nullptr,
     false, false, false},
    {Config::ConfiguredTrashFolder, "configured_trash_folder", "ConfiguredTrashFolder", nullptr,
     false, false, false},
    {Config::ConfiguredTimestamp, "configured_timestamp", "ConfiguredTimestamp", nullptr, false,
     false, false},
    {Config::ConfiguredProvider, "configured_provider", "ConfiguredProvider", nullptr, false, false,
     false},
    {Config::Configured, "configured", "Configured", nullptr, false, true, false},
    {Config::IsBrisko, "is_brisko", "IsBrisko", nullptr, false, false, false},
    {Config::FixIsBrisko, "fix_is_brisko", "FixIsBrisko", nullptr, false, false, false},
    {Config::IsMuted, "is_muted", "IsMuted", nullptr, false, false, false},
    {Config::PrivateTag, "private_tag", "PrivateTag", nullptr, false, false, false},
    {Config::SysVersion, "sys.version", "SysVersion", nullptr, true, false, false},
    {Config::SysMsgsizeMaxRecommended, "sys.msgsize_max_recommended", "SysMsgsizeMaxRecommended",
     nullptr, true, false, false},
    {Config::SysConfigKeys, "sys.config_keys", "SysConfigKeys", nullptr, true, false, false},
    {Config::Bot, "bot", "Bot", nullptr, false, true, false},
    {Config::SkipStartMessages, "skip_start_messages", "SkipStartMessages", "0", false, false,
     false},
    {Config::NotifyAboutWrongPw, "notify_about_wrong_pw", "NotifyAboutWrongPw", "0", false, true,
     false},
    {Config::QuotaExceeding, "quota_exceeding", "QuotaExceeding", nullptr, false, false, false},
    {Config::LastHousekeeping, "last_housekeeping", "LastHousekeeping", nullptr, false, false,
     false},
    {Config::LastCantDecryptOutgoingMsgs, "last_cant_decrypt_outgoing_msgs",
     "LastCantDecryptOutgoingMsgs", nullptr, false, false, false},
    {Config::ScanAllFoldersDebounceSecs, "scan_all_folders_debounce_secs",
     "ScanAllFoldersDebounceSecs", "60", false, false, false},
    {Config::DisableIdle, "disable_idle", "DisableIdle", "0", false, true, false},
    {Config::DonationRequestNextCheck, "donation_request_next_check", "DonationRequestNextCheck",
     nullptr, false, false, false},
    {Config::DownloadLimit, "download_limit", "DownloadLimit", "0", false, false, false},
    {Config::SyncMsgs, "sync_msgs", "SyncMsgs", "1", false, true, false},
    {Config::AuthservIdCandidates, "authserv_id_candidates", "AuthservIdCandidates", nullptr, false,
     false, false},
    {Config::SignUnencrypted, "sign_unencrypted", "SignUnencrypted", nullptr, false, true, false},
    {Config::DebugLogging, "debug_logging", "DebugLogging", "0", false, false, false},
    {Config::LastMsgId, "last_msg_id", "LastMsgId", nullptr, false, false, false},
    {Config::GossipPeriod, "gossip_period", "GossipPeriod", "172800", false, false, false},
    {Config::KeyId, "key_id", "KeyId", nullptr, false, false, false},
    {Config::StatsSending, "stats_sending", "StatsSending", nullptr, false, false, false},
    {Config::StatsLastSent, "stats_last_sent", "StatsLastSent", nullptr, false, false, false},
    {Config::StatsLastUpdate, "stats_last_update", "StatsLastUpdate", nullptr, false, false, false},
    {Config::StatsId, "stats_id", "StatsId", nullptr, false, false, false},
    {Config::StatsLastOldContactId, "stats_last_old_contact_id", "StatsLastOldContactId", nullptr,
     false, false, false},
    {Config::WebxdcIntegration, "webxdc_integration", "WebxdcIntegration", nullptr, false, false,
     false},
    {Config::WebxdcRealtimeEnabled, "webxdc_realtime_enabled", "WebxdcRealtimeEnabled", "1", false,
     false, false},
    {Config::DeviceToken, "device_token", "DeviceToken", nullptr, false, false, false},
    {Config::EncryptedDeviceToken, "encrypted_device_token", "EncryptedDeviceToken", nullptr, false,
     false, false},
    {Config::TestHooks, "test_hooks", "TestHooks", nullptr, false, false, false},
    {Config::FailOnReceivingFullMsg, "fail_on_receiving_full_msg", "FailOnReceivingFullMsg",
     nullptr, false, false, false},
    {Config::StdHeaderProtectionComposing, "std_header_protection_composing",
     "StdHeaderProtectionComposing", "1", false, false, false},
}};

constexpr bool positions_match() {
  for (size_t i = 0; i < keys.size(); ++i)
    if (static_cast<size_t>(keys[i].key) != i) return false;
  return true;
}
static_assert(positions_match(), "the table must follow the enumeration order");

constexpr std::array<Config, config_key_count> key_list = [] {
  std::array<Config, config_key_count> out{};
  for (size_t i = 0; i < keys.size(); ++i)
    out[i] = keys[i].key;
  return out;
}();

const KeyInfo& info(Config key) {
  return keys[static_cast<size_t>(key)];
}

}  // namespace

std::span<const Config> all_config_keys() {
  return key_list;
}

std::string_view config_key_name(Config key) {
  return info(key).name;
}

std::optional<Config> config_key_from_str(std::string_view name) {
  for (const auto& k : keys)
    if (k.name == name) return k.key;
  return std::nullopt;
}

std::string_view config_key_serialized_name(Config key) {
  return info(key).serialized;
}

std::optional<Config> config_key_from_serialized_name(std::string_view name) {
  for (const auto& k : keys)
    if (k.serialized == name) return k.key;
  return std::nullopt;
}

std::optional<Config> config_key_from_position(uint64_t pos) {
  if (pos >= keys.size()) return std::nullopt;
  return keys[pos].key;
}

std::optional<std::string_view> config_default(Config key) {
  const char* f = info(key).fallback;
  if (!f) return std::nullopt;
  return std::string_view(f);
}

bool config_is_computed(Config key) {
  return info(key).computed;
}
bool config_is_bool_only(Config key) {
  return info(key).bool_only;
}
bool config_is_synced(Config key) {
  return info(key).synced;
}

bool config_changes_account_item(Config key) {
  return key == Config::Displayname || key == Config::Selfavatar || key == Config::PrivateTag;
}

Result<void> check_bool_config_value(Config key, std::optional<std::string_view> value) {
  if (!config_is_bool_only(key) || !value || *value == "0" || *value == "1") return ok();
  return fail("Boolean value must be either 0 or 1");
}

std::string transport_config_key(std::string_view name, uint32_t transport_id) {
  if (transport_id <= 1) return std::string(name);
  return std::string(name) + "." + std::to_string(transport_id);
}

}  // namespace avelin
