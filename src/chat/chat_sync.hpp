// Chat changes for the user's other devices: how a chat is named across devices, the
// actions, queueing them, and applying received ones.
#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "chat/chat.hpp"

namespace avelin {

struct SyncId {
  enum class Kind { ContactAddr, ContactFingerprint, Grpid, Msgids, Device };
  Kind kind = Kind::Device;
  std::string text;               // address, fingerprint or group id
  std::vector<std::string> msgids;

  static SyncId contact_addr(std::string a) { return {Kind::ContactAddr, std::move(a), {}}; }
  static SyncId contact_fingerprint(std::string f) {
    return {Kind::ContactFingerprint, std::move(f), {}};
  }
  static SyncId grpid(std::string g) { return {Kind::Grpid, std::move(g), {}}; }
  static SyncId msg_ids(std::vector<std::string> ids) { return {Kind::Msgids, {}, std::move(ids)}; }
  static SyncId device() { return {}; }
  // The variant name and its payload, texts in double quotes.
  std::string debug() const;
  friend bool operator==(const SyncId&, const SyncId&) = default;
};

struct SyncAction {
  enum class Kind {
    Block,
    Unblock,
    Accept,
    SetVisibility,
    SetMuted,
    CreateOutBroadcast,
    CreateGroupEncrypted,
    Rename,
    SetContacts,
    SetPgpContacts,
    Delete,
  };
  SyncAction() = default;
  explicit SyncAction(Kind k) : kind(k) {}
  Kind kind = Kind::Block;
  ChatVisibility visibility = ChatVisibility::Normal;
  MuteDuration mute;
  std::string text;    // name of CreateGroupEncrypted / Rename, chat_name of CreateOutBroadcast
  std::string secret;  // CreateOutBroadcast
  std::vector<std::string> addrs;
  std::vector<std::pair<std::string, std::string>> pgp_contacts;  // (fingerprint, address)

  static SyncAction of(Kind k) { return SyncAction{k}; }
  static SyncAction set_visibility(ChatVisibility v) {
    SyncAction a{Kind::SetVisibility};
    a.visibility = v;
    return a;
  }
  static SyncAction set_muted(MuteDuration m) {
    SyncAction a{Kind::SetMuted};
    a.mute = m;
    return a;
  }
  static SyncAction create_out_broadcast(std::string name, std::string secret) {
    SyncAction a{Kind::CreateOutBroadcast};
    a.text = std::move(name);
    a.secret = std::move(secret);
    return a;
  }
  static SyncAction create_group_encrypted(std::string name) {
    SyncAction a{Kind::CreateGroupEncrypted};
    a.text = std::move(name);
    return a;
  }
  static SyncAction rename(std::string name) {
    SyncAction a{Kind::Rename};
    a.text = std::move(name);
    return a;
  }
  static SyncAction set_contacts(std::vector<std::string> addrs) {
    SyncAction a{Kind::SetContacts};
    a.addrs = std::move(addrs);
    return a;
  }
  static SyncAction set_pgp_contacts(std::vector<std::pair<std::string, std::string>> c) {
    SyncAction a{Kind::SetPgpContacts};
    a.pgp_contacts = std::move(c);
    return a;
  }
  // The variant name and its payload; the broadcast secret is left out.
  std::string debug() const;
  friend bool operator==(const SyncAction&, const SyncAction&) = default;
};

boost::json::value sync_id_to_json(const SyncId& id);
Result<SyncId> sync_id_from_json(const boost::json::value& v);
boost::json::value sync_action_to_json(const SyncAction& a);
Result<SyncAction> sync_action_from_json(const boost::json::value& v);
boost::json::value mute_duration_to_json(const MuteDuration& m);
Result<MuteDuration> mute_duration_from_json(const boost::json::value& v);

Result<std::optional<SyncId>> chat_get_sync_id(const Context& ctx, const Chat& chat);
Result<void> queue_chat_sync_item(Context& ctx, const SyncId& id, const SyncAction& action);

struct SyncItems;
// Applying received chat actions changes chats on the word of the item's sender, so only
// the receiver of sync messages, after the pipeline checked that the user's own device sent
// them, can construct this key.
class SyncApplyKey {
  SyncApplyKey() = default;
  friend async::Awaitable<void> execute_sync_items(Context& ctx, const SyncItems& items,
                                                   int64_t reference_time);
  friend struct SyncApplyTestAccess;
};

async::Task<void> sync_alter_chat(Context& ctx, SyncApplyKey key, const SyncId& id,
                                  const SyncAction& action);

}  // namespace avelin
