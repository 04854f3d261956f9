// The per-account configuration keys: their order, names and built-in defaults. Values
// are texts in the `config` table; "config_store.hpp" reads and writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace avelin {

// The position of a key is one of its serialised forms: never reorder.
enum class Config : uint8_t {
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
  ProxyEnabled,
  ProxyUrl,
  Socks5Enabled,
  Socks5Host,
  Socks5Port,
  Socks5User,
  Socks5Password,
  Displayname,
  Selfstatus,
  Selfavatar,
  BccSelf,
  MdnsEnabled,
  MvboxMove,
  OnlyFetchMvbox,
  ShowEmails,
  MediaQuality,
  FetchedExistingMsgs,
  DeleteServerAfter,
  DeleteDeviceAfter,
  DeleteToTrash,
  ConfiguredAddr,
  ConfiguredImapServers,
  ConfiguredMailServer,
  ConfiguredMailPort,
  ConfiguredMailSecurity,
  ConfiguredMailUser,
  ConfiguredMailPw,
  ConfiguredImapCertificateChecks,
  ConfiguredSmtpServers,
  ConfiguredSendServer,
  ConfiguredSendPort,
  ConfiguredSendSecurity,
  ConfiguredSendUser,
  ConfiguredSendPw,
  ConfiguredSmtpCertificateChecks,
  ConfiguredServerFlags,
  ConfiguredInboxFolder,
  ConfiguredMvboxFolder,
  ConfiguredTrashFolder,
  ConfiguredTimestamp,
  ConfiguredProvider,
  Configured,
  IsBrisko,
  FixIsBrisko,
  IsMuted,
  PrivateTag,
  SysVersion,
  SysMsgsizeMaxRecommended,
  SysConfigKeys,
  Bot,
  SkipStartMessages,
  NotifyAboutWrongPw,
  QuotaExceeding,
  LastHousekeeping,
  LastCantDecryptOutgoingMsgs,
  ScanAllFoldersDebounceSecs,
  DisableIdle,
  DonationRequestNextCheck,
  DownloadLimit,
  SyncMsgs,
  AuthservIdCandidates,
  SignUnencrypted,
  DebugLogging,
  LastMsgId,
  GossipPeriod,
  KeyId,
  StatsSending,
  StatsLastSent,
  StatsLastUpdate,
  StatsId,
  StatsLastOldContactId,
  WebxdcIntegration,
  WebxdcRealtimeEnabled,
  DeviceToken,
  EncryptedDeviceToken,
  TestHooks,
  FailOnReceivingFullMsg,
  StdHeaderProtectionComposing,
};

inline constexpr size_t config_key_count = 92;

// All keys in enumeration order.
std::span<const Config> all_config_keys();

// The key's name as stored in the `keyname` column ("configured_addr").
std::string_view config_key_name(Config key);
// The key with exactly this name; none for any other text (no case or blank forgiven).
std::optional<Config> config_key_from_str(std::string_view name);

// The name used inside multi-device sync items ("ConfiguredAddr").
std::string_view config_key_serialized_name(Config key);
// The key whose serialised name this is.
std::optional<Config> config_key_from_serialized_name(std::string_view name);
// The key at this position (0 to 91).
std::optional<Config> config_key_from_position(uint64_t pos);

// The name under which a value kept per transport is stored (the folder keys and the raw
// "folders_configured"): the first transport (id 1, and 0 for none known) keeps the plain
// name, so accounts from before several transports keep their values; every other
// transport's name is followed by "." and its id.
std::string transport_config_key(std::string_view name, uint32_t transport_id);

// What a key without a row reads as; none for "no value" and for the computed keys
// (`delete_server_after`, the three "sys." keys), which the store works out.
std::optional<std::string_view> config_default(Config key);
// True for the keys whose value the store computes instead of taking the default.
bool config_is_computed(Config key);

// The keys that accept only "0" and "1".
bool config_is_bool_only(Config key);
// The keys kept equal on the user's other devices.
bool config_is_synced(Config key);
// The keys whose change is shown in the account list.
bool config_changes_account_item(Config key);

// Fails with "Boolean value must be either 0 or 1" for a bool-only key with another value.
Result<void> check_bool_config_value(Config key, std::optional<std::string_view> value);

}  // namespace avelin
