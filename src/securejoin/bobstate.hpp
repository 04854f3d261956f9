// The joiner's memory of the invitations it is joining: `QrInvite`, stored as JSON in one
// `bobstate` row per started join until the inviter's answer arrives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "e2ee/key.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

struct QrInvite {
  enum class Kind : uint8_t { Contact = 0, Group = 1, Broadcast = 2 };
  Kind kind = Kind::Contact;
  ContactId contact_id{};
  Fingerprint fingerprint;
  std::string name;   // Group and Broadcast
  std::string grpid;  // Group and Broadcast
  std::string invitenumber;
  std::string authcode;
  friend bool operator==(const QrInvite&, const QrInvite&) = default;

  bool is_contact() const { return kind == Kind::Contact; }
};

// {"Contact":{"contact_id":..,"fingerprint":[..],"invitenumber":..,"authcode":..}}; Group and
// Broadcast add "name" and "grpid" after the fingerprint.
std::string qr_invite_to_json(const QrInvite& invite);
// Fields in any order, unknown keys skipped, each field once; the field values as an array
// in their written order are accepted too.
Result<QrInvite> qr_invite_from_json(std::string_view json);

Result<int64_t> store_bobstate(Context& ctx, const QrInvite& invite, ChatId chat_id);

struct BobState {
  int64_t id = 0;
  QrInvite invite;
};
// Every waiting join, in the table's order. A row that does not read back is logged, deleted
// and skipped: one broken row must not stop every later join.
Result<std::vector<BobState>> load_all_bobstates(Context& ctx);
Result<void> delete_bobstate(Context& ctx, int64_t id);

}  // namespace avelin
