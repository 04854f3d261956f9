// Stock strings: the texts the core writes itself (info messages, device messages, names of
// special chats, connectivity labels), each a numbered English default that the user
// interface may replace by a translation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

// The product pages that some defaults point to.
inline constexpr std::string_view kDownloadPageUrl = "https://avelin.chat/download/";
inline constexpr std::string_view kDonationPageUrl = "https://avelin.chat/donate/";

// The id of a stock string; exactly these 112 numbers are stock strings.
enum class StockMessage : uint32_t {
  NoMessages = 1,
  SelfMsg = 2,
  Draft = 3,
  VoiceMessage = 7,
  Image = 9,
  Video = 10,
  Audio = 11,
  File = 12,
  Gif = 23,
  E2eAvailable = 25,
  NoEncryption = 28,
  Fingerprints = 30,
  ContactVerified = 35,
  ArchivedChats = 40,
  CannotLogin = 60,
  LocationStreamingEnabled = 64,
  LocationStreamingDisabled = 65,
  Location = 66,
  Sticker = 67,
  DeviceMessages = 68,
  SavedMessages = 69,
  DeviceMessagesHint = 70,
  WelcomeMessage = 71,
  MessageFrom = 73,
  FailedSendingTo = 74,
  ConfigurationFailed = 84,
  BadTimeWarning = 85,
  UpdateReminder = 86,
  ServerNotFound = 87,
  Reply = 90,
  SavedMessagesDeleted = 91,
  Forwarded = 97,
  QuotaExceeding = 98,
  PartialDownload = 99,
  DownloadAvailableUntil = 100,
  SyncMsgSubject = 101,
  SyncMsgBody = 102,
  IncomingMessages = 103,
  OutgoingMessages = 104,
  StorageOnDomain = 105,
  Connected = 107,
  Connecting = 108,
  Updating = 109,
  Sending = 110,
  LastMsgSentSuccessfully = 111,
  ConnectivityError = 112,
  NotSupportedByProvider = 113,
  Messages = 114,
  PartOfTotalUsed = 116,
  SecureJoinStarted = 117,
  SecureJoinReplied = 118,
  ContactQrDescription = 119,
  GroupQrDescription = 120,
  NotConnected = 121,
  YouChangedGroupName = 124,
  GroupNameChangedBy = 125,
  YouChangedGroupImage = 126,
  GroupImageChangedBy = 127,
  YouAddedMember = 128,
  MemberAddedBy = 129,
  YouRemovedMember = 130,
  MemberRemovedBy = 131,
  YouLeftGroup = 132,
  GroupLeftBy = 133,
  YouDeletedGroupImage = 134,
  GroupImageDeletedBy = 135,
  YouEnabledLocation = 136,
  LocationEnabledBy = 137,
  YouDisabledDeletionTimer = 138,
  DeletionTimerDisabledBy = 139,
  YouSetDeletionTimerSeconds = 140,
  DeletionTimerSecondsBy = 141,
  YouSetDeletionTimerHour = 144,
  DeletionTimerHourBy = 145,
  YouSetDeletionTimerDay = 146,
  DeletionTimerDayBy = 147,
  YouSetDeletionTimerWeek = 148,
  DeletionTimerWeekBy = 149,
  YouSetDeletionTimerMinutes = 150,
  DeletionTimerMinutesBy = 151,
  YouSetDeletionTimerHours = 152,
  DeletionTimerHoursBy = 153,
  YouSetDeletionTimerDays = 154,
  DeletionTimerDaysBy = 155,
  YouSetDeletionTimerWeeks = 156,
  DeletionTimerWeeksBy = 157,
  YouSetDeletionTimerYear = 158,
  DeletionTimerYearBy = 159,
  SecondDeviceQrDescription = 162,
  AccountTransferred = 163,
  MessagesEncrypted = 170,
  NewGroupHint = 172,
  MemberAdded = 173,
  ProviderRequiresEncryption = 174,
  YouReacted = 176,
  ReactedBy = 177,
  MemberRemoved = 178,
  EstablishingConnection = 190,
  DonationRequest = 193,
  OutgoingCall = 194,
  IncomingCall = 195,
  DeclinedCall = 196,
  CanceledCall = 197,
  MissedCall = 198,
  YouLeftChannel = 200,
  ChannelQrDescription = 201,
  YouJoinedChannel = 202,
  ChannelJoinStarted = 203,
  StatsMsgBody = 210,
  ProxyEnabled = 220,
  ProxyEnabledDescription = 221,
  UnencryptedChatHint = 230,
};

// The stock string of a number, or none for a number that is no stock string.
std::optional<StockMessage> stock_message_from_u32(uint32_t id);
// The built-in English text.
std::string_view stock_default_text(StockMessage id);

// The translation table shared by all accounts of the process. Copies are further handles
// of the same table; it is safe to use from any thread.
class StockStrings {
 public:
  StockStrings();

  // Stores a translation. Refused when it has a "%1" or "%2" placeholder that the default
  // lacks; a later translation of the same id replaces an earlier one.
  Result<void> set_translation(StockMessage id, std::string text) const;
  // Stores each entry whose number is a stock string and skips the others; the first
  // refused entry ends the call (the entries before it stay stored).
  Result<void> set_translations(const std::map<uint32_t, std::string>& texts) const;
  // The translation if one is stored, else the default.
  std::string translated(StockMessage id) const;

  friend bool operator==(const StockStrings& a, const StockStrings& b) {
    return a.table_ == b.table_;
  }

 private:
  struct Table;
  std::shared_ptr<Table> table_;
};

inline StockStrings new_stock_strings() {
  return StockStrings();
}
inline std::string stock_translated(const StockStrings& strings, StockMessage id) {
  return strings.translated(id);
}

// Fills the placeholders "%N$s", "%N$d" and "%N$@" of arguments 1 to 3 in one pass over
// `text`: what an argument brings in is never scanned again, so a name holding "%2$s"
// stays as it is. Placeholders without an argument stay in the text; "%%" is plain text.
// Use this, not a chain of stock_replace1 and stock_replace2, for texts with two or more
// arguments.
std::string stock_replace(std::string_view text, std::initializer_list<std::string_view> args);
// The placeholders of argument 1, 2 or 3 alone.
std::string stock_replace1(std::string_view text, std::string_view arg);
std::string stock_replace2(std::string_view text, std::string_view arg);
std::string stock_replace3(std::string_view text, std::string_view arg);

// The name of a contact that cannot be loaded: "Contact#Self", "Contact#Special7", ...
std::string contact_id_stock_text(ContactId contact_id);

// Builders of texts. Contact ids are those of the contacts table: 0 stands for nobody
// known, 1 for the user; the names are what stands for a contact inside stock texts
// (its display name, or contact_id_stock_text when it cannot be loaded).
std::string stock_me(const StockStrings& s);
std::string stock_device_messages(const StockStrings& s);
std::string stock_saved_messages(const StockStrings& s);
std::string stock_e2e_available(const StockStrings& s);
std::string stock_no_encryption(const StockStrings& s);
std::string stock_connectivity_label(const StockStrings& s);
std::string stock_not_connected(const StockStrings& s);
std::string stock_connectivity_text(const StockStrings& s, std::string_view error);
std::string stock_part_of_total_used(const StockStrings& s, std::string_view part,
                                     std::string_view total);
// `by_name` is used only when `by_contact_id` is not the user.
std::string stock_group_name_changed(const StockStrings& s, std::string_view old_name,
                                     std::string_view new_name, ContactId by_contact_id,
                                     std::string_view by_name);
std::string stock_member_added(const StockStrings& s, std::string_view member_name,
                               ContactId by_contact_id, std::string_view by_name);
std::string stock_member_removed(const StockStrings& s, std::string_view member_name,
                                 ContactId by_contact_id, std::string_view by_name);

}  // namespace avelin
