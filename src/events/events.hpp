// Events of the core: an account id paired with one event kind. Every change the user
// interface must learn of, and every log line of the core, travels as one of these on the
// channel that all accounts of the process share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task_fwd.hpp"
#include "config/config.hpp"
#include "ids/ids.hpp"

namespace avelin {

// The kind of a chat, as stored in `chats.type`.
enum class Chattype : uint32_t {
  Single = 100,
  Group = 120,
  Mailinglist = 140,
  OutBroadcast = 160,
  InBroadcast = 165,
};
// "Single", "Group", "Mailinglist", "OutBroadcast", "InBroadcast".
std::string_view chattype_name(Chattype t);

// A reaction text of one contact.
struct Reaction {
  std::string reaction;
  friend bool operator==(const Reaction&, const Reaction&) = default;
};

// Disappearing-message timer of a chat: absent duration = disabled.
struct EphemeralTimer {
  std::optional<uint32_t> duration;
  bool enabled() const { return duration.has_value(); }
  friend bool operator==(const EphemeralTimer&, const EphemeralTimer&) = default;
};

namespace event {
// Progress values run from 0 (failed) to 1000 (done).
using Progress = uint16_t;

#define AV_EVENT_EQ(T) friend bool operator==(const T&, const T&) = default
struct Info {
  std::string msg;
  AV_EVENT_EQ(Info);
};
struct SmtpConnected {
  std::string msg;
  AV_EVENT_EQ(SmtpConnected);
};
struct ImapConnected {
  std::string msg;
  AV_EVENT_EQ(ImapConnected);
};
struct SmtpMessageSent {
  std::string msg;
  AV_EVENT_EQ(SmtpMessageSent);
};
struct ImapMessageDeleted {
  std::string msg;
  AV_EVENT_EQ(ImapMessageDeleted);
};
struct ImapMessageMoved {
  std::string msg;
  AV_EVENT_EQ(ImapMessageMoved);
};
struct ImapInboxIdle {
  AV_EVENT_EQ(ImapInboxIdle);
};
struct NewBlobFile {
  std::string file;
  AV_EVENT_EQ(NewBlobFile);
};
struct DeletedBlobFile {
  std::string file;
  AV_EVENT_EQ(DeletedBlobFile);
};
struct Warning {
  std::string msg;
  AV_EVENT_EQ(Warning);
};
struct Error {
  std::string msg;
  AV_EVENT_EQ(Error);
};
struct ErrorSelfNotInGroup {
  std::string msg;
  AV_EVENT_EQ(ErrorSelfNotInGroup);
};
struct MsgsChanged {
  ChatId chat_id{};
  MsgId msg_id{};
  AV_EVENT_EQ(MsgsChanged);
};
struct ReactionsChanged {
  ChatId chat_id{};
  MsgId msg_id{};
  ContactId contact_id{};
  AV_EVENT_EQ(ReactionsChanged);
};
struct IncomingReaction {
  ChatId chat_id{};
  ContactId contact_id{};
  MsgId msg_id{};
  Reaction reaction;
  AV_EVENT_EQ(IncomingReaction);
};
struct IncomingWebxdcNotify {
  ChatId chat_id{};
  ContactId contact_id{};
  MsgId msg_id{};
  std::string text;
  std::optional<std::string> href;
  AV_EVENT_EQ(IncomingWebxdcNotify);
};
struct IncomingMsg {
  ChatId chat_id{};
  MsgId msg_id{};
  AV_EVENT_EQ(IncomingMsg);
};
struct IncomingMsgBunch {
  AV_EVENT_EQ(IncomingMsgBunch);
};
struct MsgsNoticed {
  ChatId chat_id{};
  AV_EVENT_EQ(MsgsNoticed);
};
struct MsgDelivered {
  ChatId chat_id{};
  MsgId msg_id{};
  AV_EVENT_EQ(MsgDelivered);
};
struct MsgFailed {
  ChatId chat_id{};
  MsgId msg_id{};
  AV_EVENT_EQ(MsgFailed);
};
struct MsgRead {
  ChatId chat_id{};
  MsgId msg_id{};
  AV_EVENT_EQ(MsgRead);
};
struct MsgDeleted {
  ChatId chat_id{};
  MsgId msg_id{};
  AV_EVENT_EQ(MsgDeleted);
};
struct ChatModified {
  ChatId chat_id{};
  AV_EVENT_EQ(ChatModified);
};
struct ChatEphemeralTimerModified {
  ChatId chat_id{};
  EphemeralTimer timer;
  AV_EVENT_EQ(ChatEphemeralTimerModified);
};
struct ChatDeleted {
  ChatId chat_id{};
  AV_EVENT_EQ(ChatDeleted);
};
struct ContactsChanged {
  std::optional<ContactId> contact_id;
  AV_EVENT_EQ(ContactsChanged);
};
struct LocationChanged {
  std::optional<ContactId> contact_id;
  AV_EVENT_EQ(LocationChanged);
};
struct ConfigureProgress {
  Progress progress = 0;
  std::optional<std::string> comment;
  AV_EVENT_EQ(ConfigureProgress);
};
struct ImexProgress {
  Progress progress = 0;
  AV_EVENT_EQ(ImexProgress);
};
struct ImexFileWritten {
  std::filesystem::path path;
  AV_EVENT_EQ(ImexFileWritten);
};
struct SecurejoinInviterProgress {
  ContactId contact_id{};
  ChatId chat_id{};
  Chattype chat_type = Chattype::Single;
  Progress progress = 0;
  AV_EVENT_EQ(SecurejoinInviterProgress);
};
struct SecurejoinJoinerProgress {
  ContactId contact_id{};
  Progress progress = 0;
  AV_EVENT_EQ(SecurejoinJoinerProgress);
};
struct ConnectivityChanged {
  AV_EVENT_EQ(ConnectivityChanged);
};
struct SelfavatarChanged {
  AV_EVENT_EQ(SelfavatarChanged);
};
struct ConfigSynced {
  Config key = Config::Addr;
  AV_EVENT_EQ(ConfigSynced);
};
struct WebxdcStatusUpdate {
  MsgId msg_id{};
  StatusUpdateSerial status_update_serial{};
  AV_EVENT_EQ(WebxdcStatusUpdate);
};
struct WebxdcRealtimeData {
  MsgId msg_id{};
  std::vector<uint8_t> data;
  AV_EVENT_EQ(WebxdcRealtimeData);
};
struct WebxdcRealtimeAdvertisementReceived {
  MsgId msg_id{};
  AV_EVENT_EQ(WebxdcRealtimeAdvertisementReceived);
};
struct WebxdcInstanceDeleted {
  MsgId msg_id{};
  AV_EVENT_EQ(WebxdcInstanceDeleted);
};
struct AccountsBackgroundFetchDone {
  AV_EVENT_EQ(AccountsBackgroundFetchDone);
};
struct ChatlistChanged {
  AV_EVENT_EQ(ChatlistChanged);
};
struct ChatlistItemChanged {
  std::optional<ChatId> chat_id;
  AV_EVENT_EQ(ChatlistItemChanged);
};
struct AccountsChanged {
  AV_EVENT_EQ(AccountsChanged);
};
struct AccountsItemChanged {
  AV_EVENT_EQ(AccountsItemChanged);
};
struct IncomingCall {
  MsgId msg_id{};
  ChatId chat_id{};
  std::string place_call_info;
  bool has_video = false;
  AV_EVENT_EQ(IncomingCall);
};
struct IncomingCallAccepted {
  MsgId msg_id{};
  ChatId chat_id{};
  AV_EVENT_EQ(IncomingCallAccepted);
};
struct OutgoingCallAccepted {
  MsgId msg_id{};
  ChatId chat_id{};
  std::string accept_call_info;
  AV_EVENT_EQ(OutgoingCallAccepted);
};
struct CallEnded {
  MsgId msg_id{};
  ChatId chat_id{};
  AV_EVENT_EQ(CallEnded);
};
struct TransportsModified {
  AV_EVENT_EQ(TransportsModified);
};
// Made by a reader that fell behind: `n` events were lost.
struct EventChannelOverflow {
  uint64_t n = 0;
  AV_EVENT_EQ(EventChannelOverflow);
};
#undef AV_EVENT_EQ
}  // namespace event

// The 51 kinds; the position in this list is the kind's index.
using EventType = std::variant<
    event::Info, event::SmtpConnected, event::ImapConnected, event::SmtpMessageSent,
    event::ImapMessageDeleted, event::ImapMessageMoved, event::ImapInboxIdle, event::NewBlobFile,
    event::DeletedBlobFile, event::Warning, event::Error, event::ErrorSelfNotInGroup,
    event::MsgsChanged, event::ReactionsChanged, event::IncomingReaction,
    event::IncomingWebxdcNotify, event::IncomingMsg, event::IncomingMsgBunch, event::MsgsNoticed,
    event::MsgDelivered, event::MsgFailed, event::MsgRead, event::MsgDeleted, event::ChatModified,
    event::ChatEphemeralTimerModified, event::ChatDeleted, event::ContactsChanged,
    event::LocationChanged, event::ConfigureProgress, event::ImexProgress, event::ImexFileWritten,
    event::SecurejoinInviterProgress, event::SecurejoinJoinerProgress, event::ConnectivityChanged,
    event::SelfavatarChanged, event::ConfigSynced, event::WebxdcStatusUpdate,
    event::WebxdcRealtimeData, event::WebxdcRealtimeAdvertisementReceived,
    event::WebxdcInstanceDeleted, event::AccountsBackgroundFetchDone, event::ChatlistChanged,
    event::ChatlistItemChanged, event::AccountsChanged, event::AccountsItemChanged,
    event::IncomingCall, event::IncomingCallAccepted, event::OutgoingCallAccepted, event::CallEnded,
    event::TransportsModified, event::EventChannelOverflow>;

static_assert(std::variant_size_v<EventType> == 51);

// The kind's name as the system names it ("MsgsChanged").
std::string_view event_type_name(const EventType& typ);

// One event as it travels on the channel.
struct Event {
  uint32_t id = 0;  // account id; 0 for events of the account manager and overflow
  EventType typ;
  friend bool operator==(const Event&, const Event&) = default;
};

class EventEmitter;

namespace detail {
struct EventsState;
}

// The channel shared by all accounts: at most 10,000 events; when full the oldest is
// dropped, and a reader that lost events learns how many from an EventChannelOverflow.
// Copies share the one channel. Events emitted while no emitter exists are dropped.
class Events {
 public:
  static constexpr size_t capacity = 10000;

  Events();

  // Offers an event without waiting; dropped when nobody reads or the channel is closed.
  void emit(Event event) const;
  // A new reader that gets every event emitted from now on.
  EventEmitter get_emitter() const;
  // Readers get what is queued and then nothing.
  void close() const;

  friend bool operator==(const Events& a, const Events& b) { return a.st_ == b.st_; }

 private:
  std::shared_ptr<detail::EventsState> st_;
};

namespace detail {
struct EmitterState;
}

// One reader of the channel, shared by reference (copies read from the same position).
class EventEmitter {
 public:
  explicit EventEmitter(std::shared_ptr<detail::EmitterState> st) : st_(std::move(st)) {}

  // The next event without waiting: an overflow event after falling behind, none when
  // nothing is queued (or the channel is closed and drained).
  std::optional<Event> try_recv() const;
  // The next event, waiting for it; none when the channel is closed and drained.
  // Concurrent calls on one emitter are served one after the other.
  async::Awaitable<std::optional<Event>> recv() const;

  const std::shared_ptr<detail::EmitterState>& state() const { return st_; }

 private:
  std::shared_ptr<detail::EmitterState> st_;
};

}  // namespace avelin
