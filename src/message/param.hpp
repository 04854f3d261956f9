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

// The known command for a number, or none.
std::optional<SystemMessage> system_message_from_int(int64_t v);

class Params {
 public:
  Params() = default;
  // Fails with "Not a key-value pair: ..." on a line without "="; the empty text is such
  // a line, so callers reading a column treat a failure as an empty map.
  static Result<Params> from_str(std::string_view text);
  // The text form, in key order.
  std::string to_string() const;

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
