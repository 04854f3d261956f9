// The changes that the user's devices send one another (sync items) and their JSON form:
// the writer of the queue and the reader of received sync messages. Readers of other
// versions must understand what is written here member for member, so the reader skips
// members it does not know and keeps an item whose change it cannot read as unknown.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "chat/chat_types.hpp"
#include "config/config.hpp"

namespace avelin {

// The two tokens of one invitation; no group id for the invitation to the own contact.
struct QrTokenData {
  std::string invitenumber;
  std::string auth;
  std::optional<std::string> grpid;
  friend bool operator==(const QrTokenData&, const QrTokenData&) = default;
};

namespace sync_data {
struct AddQrToken {
  QrTokenData token;
  friend bool operator==(const AddQrToken&, const AddQrToken&) = default;
};
struct DeleteQrToken {
  QrTokenData token;
  friend bool operator==(const DeleteQrToken&, const DeleteQrToken&) = default;
};
struct AlterChat {
  SyncId id;
  SyncAction action;
  friend bool operator==(const AlterChat&, const AlterChat&) = default;
};
struct Config {
  avelin::Config key;
  std::string val;
  friend bool operator==(const Config&, const Config&) = default;
};
// `src` the Message-ID of the saved message, `dest` that of its copy.
struct SaveMessage {
  std::string src;
  std::string dest;
  friend bool operator==(const SaveMessage&, const SaveMessage&) = default;
};
struct DeleteMessages {
  std::vector<std::string> msgs;
  friend bool operator==(const DeleteMessages&, const DeleteMessages&) = default;
};
// The transports and removals in the login parameters' own JSON forms, which the
// transports code writes and reads (it stands above this layer).
struct Transports {
  boost::json::array transports;
  boost::json::array removed_transports;
  friend bool operator==(const Transports&, const Transports&) = default;
};
}  // namespace sync_data

using SyncData = std::variant<sync_data::AddQrToken, sync_data::DeleteQrToken,
                              sync_data::AlterChat, sync_data::Config, sync_data::SaveMessage,
                              sync_data::DeleteMessages, sync_data::Transports>;

// A change this version cannot read, kept as it was received.
struct UnknownSyncData {
  boost::json::value value;
  friend bool operator==(const UnknownSyncData&, const UnknownSyncData&) = default;
};
using SyncDataOrUnknown = std::variant<SyncData, UnknownSyncData>;

// One change as queued: when (unix seconds on the sending device) and what.
struct SyncItem {
  int64_t timestamp = 0;
  SyncData data;
};

// One change as received.
struct ReceivedSyncItem {
  int64_t timestamp = 0;
  SyncDataOrUnknown data;
};

// The body of a sync message.
struct SyncItems {
  std::vector<ReceivedSyncItem> items;
};

// Compact JSON in field order; fails only for a mute end before 1970.
Result<std::string> sync_item_to_json(const SyncItem& item);
// The same for an item not yet made (no copy of a large change).
Result<std::string> sync_item_to_json(int64_t timestamp, const SyncData& data);
// The change alone ({"AlterChat":{...}}), also for an unknown one.
Result<boost::json::value> sync_data_to_json(const SyncData& data);
Result<SyncData> sync_data_from_json(const boost::json::value& v);
// A whole body; fails for text that is not JSON, a missing or repeated "items", and an item
// without "timestamp" or "data", with one of them repeated, or with a timestamp that is not
// a signed 64-bit integer. An unreadable change makes its item unknown, nothing more.
Result<SyncItems> parse_sync_items(std::string_view text);
// The body of a sync message, built from the queued item texts as they are: `add` each in
// queue order, straight from where it was read, then `finish`.
class SyncItemsBody {
 public:
  void add(std::string_view item_text);
  std::string finish() &&;

 private:
  std::string body_;
};
// The same from a list of texts.
std::string sync_items_body(const std::vector<std::string>& item_texts);
// The item as the log shows an unknown one: its compact JSON text.
std::string received_sync_item_text(const ReceivedSyncItem& item);

}  // namespace avelin
