// The parameter map of messages, chats and contacts: an ordered map from a one-character
// key to a text value, stored as one "key=value" line per entry with the value's line
// feeds doubled.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace avelin {

// The command of a system message, kept under key "S".
enum class SystemMessage : uint32_t {
  Unknown = 0,
  GroupNameChanged = 2,
  GroupImageChanged = 3,
  MemberAddedToGroup = 4,
  MemberRemovedFromGroup = 5,
  AutocryptSetupMessage = 6,
  SecurejoinMessage = 7,
  LocationStreamingEnabled = 8,
  LocationOnly = 9,
  EphemeralTimerChanged = 10,
  ChatProtectionEnabled = 11,
  ChatProtectionDisabled = 12,
  InvalidUnencryptedMail = 13,
  SecurejoinWait = 14,
  SecurejoinWaitTimeout = 15,
  MultiDeviceSync = 20,
  WebxdcStatusUpdate = 30,
  WebxdcInfoMessage = 32,
  IrohNodeAddr = 40,
  ChatE2ee = 50,
  CallAccepted = 66,
  CallEnded = 67,
};

// The keys in use, by what their values mean. Messages, chats and contacts each have their
// own set; a character may mean different things on different records.
struct Param {
  // --- on messages ---
  static constexpr char File = 'f';           // blob: the attached file
  static constexpr char Filename = 'v';       // the file name to show and to send
  static constexpr char MimeType = 'm';       // the MIME type of the file
  static constexpr char Width = 'w';          // of an image or video, in pixels
  static constexpr char Height = 'h';         // of an image or video, in pixels
  static constexpr char Duration = 'd';       // of an audio or video message, in ms
  static constexpr char VcardSummary = '4';   // display name of an attached vCard's contact
  static constexpr char ForceSticker = 'X';   // a sticker sent unchanged, without recoding
  static constexpr char Latitude = 'l';       // float
  static constexpr char Longitude = 'n';      // float
  static constexpr char Forwarded = 'a';      // flag
  static constexpr char Quote = 'q';          // the quote shown above the text
  static constexpr char ProtectQuote = '0';   // "1": quote of a guaranteed-encrypted one
  static constexpr char GuaranteeE2ee = 'c';  // flag: end-to-end encryption is guaranteed
  static constexpr char OverrideSenderName = 'O';
  static constexpr char Bot = 'b';       // "1": the sender is a bot
  static constexpr char WantsMdn = 'r';  // flag: the sender asked for a read receipt
  static constexpr char Cmd = 'S';       // the system-message command
  static constexpr char Arg = 'E';       // first to fourth argument of a system message
  static constexpr char Arg2 = 'F';
  static constexpr char Arg3 = 'G';
  static constexpr char Arg4 = 'H';
  static constexpr char ContactId = '5';         // the contact an info message is about
  static constexpr char TextEditFor = 'I';       // Message-ID of the message this one edits
  static constexpr char DeleteRequestFor = 'M';  // Message-IDs this one asks to delete
  static constexpr char IsEdited = 'L';          // flag: the text was edited
  static constexpr char UnauthenticatedSender = 'P';  // flag: sender known by its From alone
  static constexpr char SendHtml = 'T';          // an HTML body to send along with the text
  static constexpr char WebrtcRoom = 'V';        // the call invitation
  static constexpr char WebrtcAccepted = '7';    // the call answer
  static constexpr char AttachGroupImage = 'A';  // first message of an unpromoted group
  static constexpr char WebxdcSummary = 'N';
  static constexpr char WebxdcDocument = 'R';
  static constexpr char WebxdcSummaryTimestamp = 'Q';   // int64, guards WebxdcSummary
  static constexpr char WebxdcDocumentTimestamp = 'W';  // int64, guards WebxdcDocument
  // Internal switches of the sending code.
  static constexpr char SetupMessageSwitch = 'o';  // the Autocrypt Setup Message
  static constexpr char SecurejoinSwitch = 'u';    // a secure-join handshake message
  static constexpr char SendJobSwitch = 'x';       // read by send jobs and the renderer
  static constexpr char WebxdcSwitch = '2';        // read by the webxdc and send-job code
  static constexpr char NoRecipientsSwitch = '3';  // a hidden message sent to nobody else

  // --- on chats ---
  static constexpr char Devicetalk = 'D';           // flag: the device chat
  static constexpr char Selftalk = 'K';             // flag: the chat with oneself
  static constexpr char Unpromoted = 'U';           // flag: a group not yet announced
  static constexpr char ProfileImage = 'i';         // blob; also on contacts
  static constexpr char ListPost = 'p';             // the List-Post address of a mailing list
  static constexpr char GroupNameTimestamp = 'g';   // int64
  static constexpr char MemberListTimestamp = 'k';  // int64
  static constexpr char EphemeralSettingsTimestamp = 'B';  // int64
  static constexpr char LastSubject = 't';                 // subject of the newest received message
  static constexpr char SubjectTimestamp = 'C';            // int64, guards LastSubject
  static constexpr char LastReactionTimestamp = 'y';       // int64
  static constexpr char LastReactionMsgId = 'Y';
  static constexpr char LastReactionContactId = '1';

  // --- on contacts (and ProfileImage above) ---
  static constexpr char AvatarTimestamp = 'J';  // int64
  static constexpr char StatusTimestamp = 'j';  // int64
  static constexpr char StatusText = 's';       // a text taken from incoming messages
};

// The known command for a number, or none.
std::optional<SystemMessage> system_message_from_int(int64_t v);

class Params {
 public:
  Params() = default;
  // Fails with "Not a key-value pair: ..." on a line without "="; the empty text is such
  // a line, so callers reading a column treat a failure as an empty map.
  static Result<Params> from_str(std::string_view text);
  // The text form, in key order; the second leaves out one key (no copy of the map).
  std::string to_string() const;
  std::string to_string_without(char key) const;

  // Whether `c` is one of the 57 keys: "0" to "5", "7", "A" to "Y", "a" to "y".
  static bool is_key(char c);

  std::optional<std::string_view> get_view(char key) const;
  std::optional<std::string> get(char key) const;
  bool exists(char key) const { return find(key) != nullptr; }
  std::optional<int32_t> get_int(char key) const;
  std::optional<int64_t> get_i64(char key) const;
  std::optional<double> get_float(char key) const;
  std::optional<bool> get_bool(char key) const;
  SystemMessage get_cmd() const;
  bool is_system_message() const { return get_cmd() != SystemMessage::Unknown; }
  bool empty() const { return entries_.empty(); }

  Params& set(char key, std::string_view value);
  Params& set_string(char key, std::string value);
  Params& set_int(char key, int32_t value);
  Params& set_i64(char key, int64_t value);
  Params& set_float(char key, double value);
  Params& set_cmd(SystemMessage cmd);
  Params& set_or_remove(char key, std::optional<std::string_view> value);
  Params& set_optional(char key, std::optional<std::string> value);
  Params& remove(char key);
  // Moves the key's value from `other` to this map, when `other` has it.
  Params& steal(Params& other, char key);

  friend bool operator==(const Params&, const Params&) = default;

 private:
  const std::string* find(char key) const;
  std::string* find(char key);
  // Entries sorted by key; only valid keys are ever stored. A handful of entries is the
  // rule, so a sorted vector beats a tree.
  std::vector<std::pair<char, std::string>> entries_;
};

}  // namespace avelin
