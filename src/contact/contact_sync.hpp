// Interim: the sync items through which contact changes reach the user's other devices
// ("AlterChat" with a contact's one-to-one chat as target). The chats layer takes this over
// with its own chat sync ids and actions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace avelin {

class Context;

struct ContactSyncId {
  std::string kind;  // "ContactAddr" or "ContactFingerprint"
  std::string value;
  static ContactSyncId by_addr(std::string_view addr) { return {"ContactAddr", std::string(addr)}; }
  static ContactSyncId by_fingerprint(std::string_view fpr) {
    return {"ContactFingerprint", std::string(fpr)};
  }
};

struct ContactSyncAction {
  std::string kind;  // "Block", "Unblock" or "Rename"
  std::optional<std::string> name;
  static ContactSyncAction block() { return {"Block", std::nullopt}; }
  static ContactSyncAction unblock() { return {"Unblock", std::nullopt}; }
  static ContactSyncAction rename(std::string_view name) { return {"Rename", std::string(name)}; }
};

// Stores the item when the account sends sync items; succeeds without storing otherwise.
Result<void> queue_contact_sync_item(Context& ctx, const ContactSyncId& id,
                                     const ContactSyncAction& action);

}  // namespace avelin
