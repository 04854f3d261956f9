/*
 * Keeps a constant table of default texts and a lockable table of translations that take
 * precedence over them, and builds finished sentences from both. A lookup tries the stored
 * translation first and falls back to the default row, which is found by binary search. The
 * resulting template then goes through a single substitution pass that fills numbered placeholders
 * such as %1$s. The sentence builders at the end pick a template by who acted, then fill it.
 * Storing a translation first compares its placeholders with those of the default text, so the
 * defaults also serve as the reference for what a translation may contain.
 */
#include "stock_str/stock_str.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>

#include "base/text.hpp"

// Kept in step with kDownloadPageUrl and kDonationPageUrl (string literals concatenate).
#define AVELIN_DOWNLOAD_PAGE "https://avelin.chat/download/"
#define AVELIN_DONATION_PAGE "https://avelin.chat/donate/"

namespace avelin {

namespace {

// The text is a view of a string literal, so the table of these rows can be a compile-time
// constant. It needs no set-up at start and can be read from several threads without a lock.
struct Default {
  StockMessage id;
  std::string_view text;
};

// Ascending by id.
constexpr Default kDefaults[] = {
    {StockMessage::NoMessages, "No messages."},
    {StockMessage::SelfMsg, "Me"},
    {StockMessage::Draft, "Draft"},
    {StockMessage::VoiceMessage, "Voice message"},
    {StockMessage::Image, "Image"},
    {StockMessage::Video, "Video"},
    {StockMessage::Audio, "Audio"},
    {StockMessage::File, "File"},
    {StockMessage::Gif, "GIF"},
    {StockMessage::E2eAvailable, "End-to-end encryption available"},
    {StockMessage::NoEncryption, "No encryption"},
    {StockMessage::Fingerprints, "Fingerprints"},
    {StockMessage::ContactVerified, "%1$s verified."},
    {StockMessage::ArchivedChats, "Archived chats"},
    {StockMessage::CannotLogin,
     "Cannot login as \"%1$s\". Please check if the email address and the password are correct."},
    {StockMessage::LocationStreamingEnabled, "Location streaming enabled."},
    {StockMessage::LocationStreamingDisabled, "Location streaming disabled."},
    {StockMessage::Location, "Location"},
    {StockMessage::Sticker, "Sticker"},
    {StockMessage::DeviceMessages, "Device messages"},
    {StockMessage::SavedMessages, "Saved messages"},
    {StockMessage::DeviceMessagesHint,
     "Messages in this chat are generated locally by your Avelin app. Its makers use it to inform "
     "about app updates and problems during usage."},
    {StockMessage::WelcomeMessage,
     "Welcome to Avelin! – Avelin looks and feels like other popular messenger apps, but does not "
     "involve centralized control, tracking or selling you, friends, colleagues or family out to "
     "large organizations.\n\nTechnically, Avelin is an email application with a modern chat "
     "interface. Email in a new dress if you will 👻\n\nUse Avelin with anyone out of billions of "
     "people: just use their e-mail address. Recipients don't need to install Avelin, visit "
     "websites or sign up anywhere - however, of course, if they like, you may point them to "
     "👉 " AVELIN_DOWNLOAD_PAGE},
    {StockMessage::MessageFrom, "Message from %1$s"},
    {StockMessage::FailedSendingTo, "Failed to send message to %1$s."},
    {StockMessage::ConfigurationFailed, "Error:\n\n“%1$s”"},
    {StockMessage::BadTimeWarning,
     "⚠️ Date or time of your device seem to be inaccurate (%1$s).\n\nAdjust your clock ⏰🔧 "
     "to "
     "ensure your messages are received correctly."},
    {StockMessage::UpdateReminder,
     "⚠️ Your Avelin version might be outdated.\n\nThis may cause problems because your chat "
     "partners use newer versions - and you are missing the latest features 😳\nPlease "
     "check " AVELIN_DOWNLOAD_PAGE " or your app store for updates."},
    {StockMessage::ServerNotFound,
     "Could not find your mail server.\n\nPlease check your internet connection."},
    {StockMessage::Reply, "Reply"},
    {StockMessage::SavedMessagesDeleted,
     "You deleted the \"Saved messages\" chat.\n\nTo use the \"Saved messages\" feature again, "
     "create a new chat with yourself."},
    {StockMessage::Forwarded, "Forwarded"},
    {StockMessage::QuotaExceeding,
     "⚠️ Your provider's storage is about to exceed, already %1$s%% are used.\n\nYou may not "
     "be "
     "able to receive message when the storage is 100%% used.\n\n👉 Please check if you can delete "
     "old data in the provider's webinterface and consider to enable \"Settings / Delete Old "
     "Messages\". You can check your current storage usage anytime at \"Settings / "
     "Connectivity\"."},
    {StockMessage::PartialDownload, "%1$s message"},
    {StockMessage::DownloadAvailableUntil, "Download maximum available until %1$s"},
    {StockMessage::SyncMsgSubject, "Multi Device Synchronization"},
    {StockMessage::SyncMsgBody,
     "This message is used to synchronize data between your devices.\n\n👉 If you see this message "
     "in Avelin, please update your Avelin apps on all devices."},
    {StockMessage::IncomingMessages, "Incoming Messages"},
    {StockMessage::OutgoingMessages, "Outgoing Messages"},
    {StockMessage::StorageOnDomain, "Storage on %1$s"},
    {StockMessage::Connected, "Connected"},
    {StockMessage::Connecting, "Connecting…"},
    {StockMessage::Updating, "Updating…"},
    {StockMessage::Sending, "Sending…"},
    {StockMessage::LastMsgSentSuccessfully, "Your last message was sent successfully."},
    {StockMessage::ConnectivityError, "Error: %1$s"},
    {StockMessage::NotSupportedByProvider, "Not supported by your provider."},
    {StockMessage::Messages, "Messages"},
    {StockMessage::PartOfTotalUsed, "%1$s of %2$s used"},
    {StockMessage::SecureJoinStarted,
     "%1$s invited you to join this group.\n\nWaiting for the device of %2$s to reply…"},
    {StockMessage::SecureJoinReplied, "%1$s replied, waiting for being added to the group…"},
    {StockMessage::ContactQrDescription, "Scan to chat with %1$s"},
    {StockMessage::GroupQrDescription, "Scan to join group %1$s"},
    {StockMessage::NotConnected, "Not connected"},
    {StockMessage::YouChangedGroupName, "You changed group name from \"%1$s\" to \"%2$s\"."},
    {StockMessage::GroupNameChangedBy, "Group name changed from \"%1$s\" to \"%2$s\" by %3$s."},
    {StockMessage::YouChangedGroupImage, "You changed the group image."},
    {StockMessage::GroupImageChangedBy, "Group image changed by %1$s."},
    {StockMessage::YouAddedMember, "You added member %1$s."},
    {StockMessage::MemberAddedBy, "Member %1$s added by %2$s."},
    {StockMessage::YouRemovedMember, "You removed member %1$s."},
    {StockMessage::MemberRemovedBy, "Member %1$s removed by %2$s."},
    {StockMessage::YouLeftGroup, "You left the group."},
    {StockMessage::GroupLeftBy, "Group left by %1$s."},
    {StockMessage::YouDeletedGroupImage, "You deleted the group image."},
    {StockMessage::GroupImageDeletedBy, "Group image deleted by %1$s."},
    {StockMessage::YouEnabledLocation, "You enabled location streaming."},
    {StockMessage::LocationEnabledBy, "Location streaming enabled by %1$s."},
    {StockMessage::YouDisabledDeletionTimer, "You disabled message deletion timer."},
    {StockMessage::DeletionTimerDisabledBy, "Message deletion timer is disabled by %1$s."},
    {StockMessage::YouSetDeletionTimerSeconds, "You set message deletion timer to %1$s s."},
    {StockMessage::DeletionTimerSecondsBy, "Message deletion timer is set to %1$s s by %2$s."},
    {StockMessage::YouSetDeletionTimerHour, "You set message deletion timer to 1 hour."},
    {StockMessage::DeletionTimerHourBy, "Message deletion timer is set to 1 hour by %1$s."},
    {StockMessage::YouSetDeletionTimerDay, "You set message deletion timer to 1 day."},
    {StockMessage::DeletionTimerDayBy, "Message deletion timer is set to 1 day by %1$s."},
    {StockMessage::YouSetDeletionTimerWeek, "You set message deletion timer to 1 week."},
    {StockMessage::DeletionTimerWeekBy, "Message deletion timer is set to 1 week by %1$s."},
    {StockMessage::YouSetDeletionTimerMinutes, "You set message deletion timer to %1$s minutes."},
    {StockMessage::DeletionTimerMinutesBy,
     "Message deletion timer is set to %1$s minutes by %2$s."},
    {StockMessage::YouSetDeletionTimerHours, "You set message deletion timer to %1$s hours."},
    {StockMessage::DeletionTimerHoursBy, "Message deletion timer is set to %1$s hours by %2$s."},
    {StockMessage::YouSetDeletionTimerDays, "You set message deletion timer to %1$s days."},
    {StockMessage::DeletionTimerDaysBy, "Message deletion timer is set to %1$s days by %2$s."},
    {StockMessage::YouSetDeletionTimerWeeks, "You set message deletion timer to %1$s weeks."},
    {StockMessage::DeletionTimerWeeksBy, "Message deletion timer is set to %1$s weeks by %2$s."},
    {StockMessage::YouSetDeletionTimerYear, "You set message deletion timer to 1 year."},
    {StockMessage::DeletionTimerYearBy, "Message deletion timer is set to 1 year by %1$s."},
    {StockMessage::SecondDeviceQrDescription, "Scan to set up second device for %1$s"},
    {StockMessage::AccountTransferred, "ℹ️ Account transferred to your second device."},
    {StockMessage::MessagesEncrypted, "Messages are end-to-end encrypted."},
    {StockMessage::NewGroupHint, "Others will only see this group after you sent a first message."},
    {StockMessage::MemberAdded, "Member %1$s added."},
    {StockMessage::ProviderRequiresEncryption,
     "⚠️ Your email provider %1$s requires end-to-end encryption which is not setup yet."},
    {StockMessage::YouReacted, "You reacted %1$s to \"%2$s\""},
    {StockMessage::ReactedBy, "%1$s reacted %2$s to \"%3$s\""},
    {StockMessage::MemberRemoved, "Member %1$s removed."},
    {StockMessage::EstablishingConnection, "Establishing connection, please wait…"},
    {StockMessage::DonationRequest,
     "❤️ Seems you're enjoying Avelin!\n\nPlease consider donating to help that Avelin stays "
     "free for everyone.\n\nWhile Avelin is free to use and open source, development costs "
     "money.\nHelp keeping us to keep Avelin independent and make it more awesome in the "
     "future.\n\n" AVELIN_DONATION_PAGE},
    {StockMessage::OutgoingCall, "Outgoing call"},
    {StockMessage::IncomingCall, "Incoming call"},
    {StockMessage::DeclinedCall, "Declined call"},
    {StockMessage::CanceledCall, "Canceled call"},
    {StockMessage::MissedCall, "Missed call"},
    {StockMessage::YouLeftChannel, "You left the channel."},
    {StockMessage::ChannelQrDescription, "Scan to join channel %1$s"},
    {StockMessage::YouJoinedChannel, "You joined the channel."},
    {StockMessage::ChannelJoinStarted,
     "%1$s invited you to join this channel.\n\nWaiting for the device of %2$s to reply…"},
    {StockMessage::StatsMsgBody,
     "The attachment contains anonymous usage statistics, which helps us improve Avelin. Thank "
     "you!"},
    {StockMessage::ProxyEnabled, "Proxy Enabled"},
    {StockMessage::ProxyEnabledDescription,
     "You are using a proxy. If you're having trouble connecting, try a different proxy."},
    {StockMessage::UnencryptedChatHint,
     "Messages in this chat use classic email and are not encrypted."},
};

// Adding or dropping a row stops the build until this count is changed too, so a row cannot vanish
// unnoticed.
static_assert(std::size(kDefaults) == 112);
// The rows need macros because only literals can be concatenated inside a text. These two checks
// stop the build when a macro and its constant differ.
static_assert(std::string_view(AVELIN_DOWNLOAD_PAGE) == kDownloadPageUrl);
static_assert(std::string_view(AVELIN_DONATION_PAGE) == kDonationPageUrl);

// Compares each row with the one before it. Using >= also rejects two rows with the same id, so
// the order is strictly ascending and an id has at most one text.
constexpr bool sorted_by_id() {
  for (size_t i = 1; i < std::size(kDefaults); ++i)
    if (kDefaults[i - 1].id >= kDefaults[i].id) return false;
  return true;
}
// The binary search in find_default depends on this order. A new row must go in at the place its
// id's number demands, not simply at the end, or the build fails here.
static_assert(sorted_by_id());

// Returns the row for a raw number, or null when no row has it. The pointer refers to the constant
// table, so it stays valid for the whole run and the caller does not free it.
const Default* find_default(uint32_t id) {
  auto it = std::lower_bound(std::begin(kDefaults), std::end(kDefaults), id,
                             [](const Default& d, uint32_t v) { return uint32_t(d.id) < v; });
  // lower_bound gives the first row whose id is not below the number, which need not be a match.
  // With rows 3 and 5, a search for 4 lands on 5, so equality must be tested. The end test comes
  // first because the end position must not be dereferenced.
  if (it == std::end(kDefaults) || uint32_t(it->id) != id) return nullptr;
  return it;
}

// The argument number (1 to 3) of a placeholder at the start of `s`, or 0.
int placeholder_at(std::string_view s) {
  // The length test comes first so that the four index reads stay inside the view. A text that
  // ends in "%1" or "%1$" is therefore no placeholder and is kept as written.
  if (s.size() < 4 || s[0] != '%' || s[2] != '$') return 0;
  if (s[1] < '1' || s[1] > '3') return 0;
  // The three endings are treated alike: the argument is inserted as the text it is, with no
  // number formatting for 'd'.
  if (s[3] != 's' && s[3] != 'd' && s[3] != '@') return 0;
  // Digits have consecutive character codes, so '2' - '0' gives 2. For example, "%2$s used"
  // returns 2, while "%4$s" and "%%" have already returned 0.
  return s[1] - '0';
}

// One pass: arguments[i] fills argument i + 1 when present.
std::string replace_once(std::string_view text, const std::string_view* args[3]) {
  std::string out;
  // Only a starting size; the string still grows when the arguments are longer than their
  // placeholders.
  out.reserve(text.size());
  size_t i = 0;
  // With "Error: %1$s" and the argument "timeout", the percent sign is found at 7, "Error: " is
  // copied, "timeout" is appended and i moves to 11, the end of the text. Inserted text goes to
  // the output and is not scanned again, so a group name that itself contains "%2$s" appears
  // literally.
  while (i < text.size()) {
    size_t pct = text.find('%', i);
    if (pct == std::string_view::npos) break;
    out.append(text.substr(i, pct - i));
    int n = placeholder_at(text.substr(pct));
    // A null pointer means that no argument was given, and the placeholder stays in the output. A
    // pointer to an empty view is different: it counts as an argument and removes the placeholder.
    if (n > 0 && args[n - 1]) {
      out.append(*args[n - 1]);
      i = pct + 4;
    } else {
      // Copies just the percent sign and moves on by one character, because a real placeholder may
      // start right behind it. In "50%%1$s" the first sign is copied and the second one is then
      // recognised as the start of %1$s.
      out += '%';
      i = pct + 1;
    }
  }
  // Adds what follows the last percent sign, or the whole text when it has none. Nothing is left
  // to add when the text ends in a placeholder.
  if (i < text.size()) out.append(text.substr(i));
  return out;
}

// Fills one argument number and leaves the others in place. n must be 1 to 3, since it indexes the
// array directly. Pointing at the parameter is fine because the result is complete before this
// function returns.
std::string replace_nth(std::string_view text, int n, std::string_view arg) {
  const std::string_view* args[3] = {nullptr, nullptr, nullptr};
  args[n - 1] = &arg;
  return replace_once(text, args);
}

}  // namespace

// Turns a raw number into an id only when the table has a row for it, so a number without a
// default text gives nullopt instead of an enum value that matches no row.
std::optional<StockMessage> stock_message_from_u32(uint32_t id) {
  if (const Default* d = find_default(id)) return d->id;
  return std::nullopt;
}

// The view refers to a string literal and outlives any caller. An id without a row gives an empty
// view, not an error.
std::string_view stock_default_text(StockMessage id) {
  const Default* d = find_default(static_cast<uint32_t>(id));
  return d ? d->text : std::string_view{};
}

struct StockStrings::Table {
  // Held only for one map access and copy, never across a wait.
  mutable std::shared_mutex mutex;
  // Contains only the ids that have been translated; a missing key means that the default text
  // applies.
  std::map<StockMessage, std::string> texts;
};

// The table is reached through a shared pointer, which is why the const methods below can still
// change it: const covers the pointer, not the table behind it.
StockStrings::StockStrings() : table_(std::make_shared<Table>()) {}

// Stores a translation, replacing an earlier one for the same id. The check runs before the lock
// is taken and before anything is written, so a rejected text leaves the previous translation in
// force.
Result<void> StockStrings::set_translation(StockMessage id, std::string text) const {
  std::string_view def = stock_default_text(id);
  for (std::string_view p : {"%1", "%2"}) {
    // A translation may leave out a placeholder that the default has, but may not bring in one of
    // these two that it lacks. "Draft %1$s" is refused for Draft, because nothing would fill it,
    // while "New message" is accepted for MessageFrom. Only the prefix is compared, so %1$d passes
    // where the default has %1$s.
    if (text.find(p) != std::string::npos && def.find(p) == std::string_view::npos)
      return fail("translation " + text + " contains invalid " + std::string(p) +
                  " placeholder, default is " + std::string(def));
  }
  std::unique_lock lock(table_->mutex);
  // The text is moved only here, after the checks, because the failure message above still needs
  // it.
  table_->texts.insert_or_assign(id, std::move(text));
  return ok();
}

// Stores the entries one by one in ascending number, each under its own lock. The batch is not
// atomic: a reader may see some new and some old texts, and entries stored before a rejected one
// stay stored.
Result<void> StockStrings::set_translations(const std::map<uint32_t, std::string>& texts) const {
  for (const auto& [number, text] : texts) {
    auto id = stock_message_from_u32(number);
    // Numbers without a default text are skipped and do not make the batch fail.
    if (!id) continue;
    AV_CHECK(set_translation(*id, text));
  }
  return ok();
}

std::string StockStrings::translated(StockMessage id) const {
  {
    std::shared_lock lock(table_->mutex);
    // The copy is made while the lock is held, because a writer could replace the string as soon
    // as it is released. A stored empty translation counts as found and is returned as it is.
    if (auto it = table_->texts.find(id); it != table_->texts.end()) return it->second;
  }
  // The defaults never change, so they are read after the lock has been released.
  return std::string(stock_default_text(id));
}

// Fills all arguments in one pass: the first goes to %1$s, the second to %2$s, the third to %3$s.
// Placeholders beyond the given arguments stay in the text.
std::string stock_replace(std::string_view text, std::initializer_list<std::string_view> args) {
  const std::string_view* ptrs[3] = {nullptr, nullptr, nullptr};
  size_t n = 0;
  // The loop variable must be a reference. Its address is kept, and it has to point into the list,
  // which lives until the call ends, not at a copy that is gone after each round.
  for (const std::string_view& a : args) {
    // The array has three slots, matching the highest number placeholder_at accepts; further
    // arguments are ignored.
    if (n == 3) break;
    ptrs[n++] = &a;
  }
  return replace_once(text, ptrs);
}

// Fills one number and keeps the rest: "%1$s of %2$s used" with "3 MB" becomes "3 MB of %2$s
// used". When these calls are chained, the later call also scans what the earlier one inserted,
// which stock_replace avoids by filling everything at once.
std::string stock_replace1(std::string_view text, std::string_view arg) {
  return replace_nth(text, 1, arg);
}
std::string stock_replace2(std::string_view text, std::string_view arg) {
  return replace_nth(text, 2, arg);
}
std::string stock_replace3(std::string_view text, std::string_view arg) {
  return replace_nth(text, 3, arg);
}

// Builds a fixed label from the number alone, without consulting the translations.
std::string contact_id_stock_text(ContactId contact_id) {
  switch (uint32_t n = id_value(contact_id)) {
    case 0:
      return "Contact#Undefined";
    case 1:
      return "Contact#Self";
    case 2:
      return "Contact#Info";
    case 5:
      return "Contact#Device";
    default:
      // The remaining numbers below 10 get their own label, so 3 gives "Contact#Special3", while
      // 10 gives "Contact#10".
      if (n < 10) return "Contact#Special" + text::uint_text(n);
      return "Contact#" + text::uint_text(n);
  }
}

// Like the other getters here, returns its own copy, so a translation stored later does not alter
// a string already handed out.
std::string stock_me(const StockStrings& s) {
  return s.translated(StockMessage::SelfMsg);
}
std::string stock_device_messages(const StockStrings& s) {
  return s.translated(StockMessage::DeviceMessages);
}
std::string stock_saved_messages(const StockStrings& s) {
  return s.translated(StockMessage::SavedMessages);
}
std::string stock_e2e_available(const StockStrings& s) {
  return s.translated(StockMessage::E2eAvailable);
}
std::string stock_no_encryption(const StockStrings& s) {
  return s.translated(StockMessage::NoEncryption);
}
std::string stock_connectivity_label(const StockStrings& s) {
  return s.translated(StockMessage::Connecting);
}
std::string stock_not_connected(const StockStrings& s) {
  return s.translated(StockMessage::NotConnected);
}
// The translated template is a temporary that lives until the whole expression is finished, so the
// view passed to stock_replace stays valid while the result is built.
std::string stock_connectivity_text(const StockStrings& s, std::string_view error) {
  return stock_replace(s.translated(StockMessage::ConnectivityError), {error});
}
// The order of the arguments decides the meaning: "3 GB" and "10 GB" give "3 GB of 10 GB used"
// with the default text.
std::string stock_part_of_total_used(const StockStrings& s, std::string_view part,
                                     std::string_view total) {
  return stock_replace(s.translated(StockMessage::PartOfTotalUsed), {part, total});
}

namespace {
// As the acting contact, this selects the wording that names nobody, such as "Member Bob added."
constexpr ContactId kContactUndefined{};
// The same number that contact_id_stock_text labels "Contact#Self"; it selects the "You ..."
// wordings.
constexpr ContactId kContactSelf{1};
}  // namespace

// by_name is used only when someone else made the change; the "You" template has no place for it.
// Renaming A to B then reads: Group name changed from "A" to "B" by Bob.
std::string stock_group_name_changed(const StockStrings& s, std::string_view old_name,
                                     std::string_view new_name, ContactId by_contact_id,
                                     std::string_view by_name) {
  if (by_contact_id == kContactSelf)
    return stock_replace(s.translated(StockMessage::YouChangedGroupName), {old_name, new_name});
  return stock_replace(s.translated(StockMessage::GroupNameChangedBy),
                       {old_name, new_name, by_name});
}

// Chooses among three templates by who acted: nobody known, the user, or another contact. Only the
// last reads by_name, so its value does not matter in the other two cases.
std::string stock_member_added(const StockStrings& s, std::string_view member_name,
                               ContactId by_contact_id, std::string_view by_name) {
  if (by_contact_id == kContactUndefined)
    return stock_replace(s.translated(StockMessage::MemberAdded), {member_name});
  if (by_contact_id == kContactSelf)
    return stock_replace(s.translated(StockMessage::YouAddedMember), {member_name});
  // The arguments are tied to numbers, not to positions in the sentence, so a translation may put
  // %2$s before %1$s and still name the right people.
  return stock_replace(s.translated(StockMessage::MemberAddedBy), {member_name, by_name});
}

// Makes the same three-way choice as stock_member_added, with the removal texts. With member Bob,
// the defaults give "Member Bob removed.", "You removed member Bob." or "Member Bob removed by
// Alice."
std::string stock_member_removed(const StockStrings& s, std::string_view member_name,
                                 ContactId by_contact_id, std::string_view by_name) {
  if (by_contact_id == kContactUndefined)
    return stock_replace(s.translated(StockMessage::MemberRemoved), {member_name});
  if (by_contact_id == kContactSelf)
    return stock_replace(s.translated(StockMessage::YouRemovedMember), {member_name});
  return stock_replace(s.translated(StockMessage::MemberRemovedBy), {member_name, by_name});
}

}  // namespace avelin
