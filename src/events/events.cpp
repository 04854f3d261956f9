/*
 * Implements the event channel's handles and the names of event kinds. Events owns the sending
 * side of one broadcast channel, and each get_emitter() call subscribes a new reader with its own
 * position. Both ways of reading, try_recv and recv, take the emitter's lock and pass the received
 * item through to_event, which also turns lost events into an overflow event.
 */
#include "events/events.hpp"

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "events/emitter.hpp"

namespace avelin {

namespace {

// Left without a definition, so a kind in EventType that has no AV_EVENT_NAME line below stops the
// build in event_type_name.
template <class T>
struct KindName;

// Specializes KindName for event::K, with the identifier itself as the text.
#define AV_EVENT_NAME(K)                         \
  template <>                                    \
  struct KindName<event::K> {                    \
    static constexpr std::string_view name = #K; \
  };
AV_EVENT_NAME(Info)
AV_EVENT_NAME(SmtpConnected)
AV_EVENT_NAME(ImapConnected)
AV_EVENT_NAME(SmtpMessageSent)
AV_EVENT_NAME(ImapMessageDeleted)
AV_EVENT_NAME(ImapMessageMoved)
AV_EVENT_NAME(ImapInboxIdle)
AV_EVENT_NAME(NewBlobFile)
AV_EVENT_NAME(DeletedBlobFile)
AV_EVENT_NAME(Warning)
AV_EVENT_NAME(Error)
AV_EVENT_NAME(ErrorSelfNotInGroup)
AV_EVENT_NAME(MsgsChanged)
AV_EVENT_NAME(ReactionsChanged)
AV_EVENT_NAME(IncomingReaction)
AV_EVENT_NAME(IncomingWebxdcNotify)
AV_EVENT_NAME(IncomingMsg)
AV_EVENT_NAME(IncomingMsgBunch)
AV_EVENT_NAME(MsgsNoticed)
AV_EVENT_NAME(MsgDelivered)
AV_EVENT_NAME(MsgFailed)
AV_EVENT_NAME(MsgRead)
AV_EVENT_NAME(MsgDeleted)
AV_EVENT_NAME(ChatModified)
AV_EVENT_NAME(ChatEphemeralTimerModified)
AV_EVENT_NAME(ChatDeleted)
AV_EVENT_NAME(ContactsChanged)
AV_EVENT_NAME(LocationChanged)
AV_EVENT_NAME(ConfigureProgress)
AV_EVENT_NAME(ImexProgress)
AV_EVENT_NAME(ImexFileWritten)
AV_EVENT_NAME(SecurejoinInviterProgress)
AV_EVENT_NAME(SecurejoinJoinerProgress)
AV_EVENT_NAME(ConnectivityChanged)
AV_EVENT_NAME(SelfavatarChanged)
AV_EVENT_NAME(ConfigSynced)
AV_EVENT_NAME(WebxdcStatusUpdate)
AV_EVENT_NAME(WebxdcRealtimeData)
AV_EVENT_NAME(WebxdcRealtimeAdvertisementReceived)
AV_EVENT_NAME(WebxdcInstanceDeleted)
AV_EVENT_NAME(AccountsBackgroundFetchDone)
AV_EVENT_NAME(ChatlistChanged)
AV_EVENT_NAME(ChatlistItemChanged)
AV_EVENT_NAME(AccountsChanged)
AV_EVENT_NAME(AccountsItemChanged)
AV_EVENT_NAME(IncomingCall)
AV_EVENT_NAME(IncomingCallAccepted)
AV_EVENT_NAME(OutgoingCallAccepted)
AV_EVENT_NAME(CallEnded)
AV_EVENT_NAME(TransportsModified)
AV_EVENT_NAME(EventChannelOverflow)
#undef AV_EVENT_NAME

}  // namespace

std::string_view event_type_name(const EventType& typ) {
  // The decay removes const from the visited type, as KindName is specialized for the plain types.
  return std::visit([](const auto& k) { return KindName<std::decay_t<decltype(k)>>::name; }, typ);
}

Events::Events() : st_(std::make_shared<detail::EventsState>(capacity)) {}

void Events::emit(Event event) const {
  st_->channel.send(std::move(event));
}

EventEmitter Events::get_emitter() const {
  // The subscription starts here, so events sent earlier do not reach this reader.
  return EventEmitter(std::make_shared<detail::EmitterState>(st_->channel.subscribe()));
}

void Events::close() const {
  st_->channel.close();
}

namespace detail {

// An event passes through unchanged and a lag becomes an overflow event with account id 0 and the
// number lost. What remains is the closed channel, which gives none.
std::optional<Event> to_event(async::Broadcast<Event>::Item item) {
  if (auto* e = std::get_if<Event>(&item)) return std::move(*e);
  if (auto* lag = std::get_if<async::Lagged>(&item))
    return Event{0, event::EventChannelOverflow{lag->count}};
  return std::nullopt;
}

}  // namespace detail

std::optional<Event> EventEmitter::try_recv() const {
  // Must not block, so it only tries the lock. While a recv() on the same emitter holds it, the
  // result is none.
  auto guard = st_->lock.try_lock();
  if (!guard) return std::nullopt;  // another reader of this emitter is waiting
  auto item = st_->rx.try_receive();
  if (!item) return std::nullopt;
  return detail::to_event(std::move(*item));
}

boost::asio::awaitable<std::optional<Event>> EventEmitter::recv() const {
  // The local copy keeps the state alive while the coroutine is suspended, even if the emitter is
  // destroyed meanwhile. It is declared before the guard, so the lock is released before the state
  // can go.
  auto st = st_;
  // Held across the wait below, which makes concurrent readers queue up here.
  auto guard = co_await st->lock.lock();
  auto item = co_await st->rx.receive();
  co_return detail::to_event(std::move(item));
}

std::string_view chattype_name(Chattype t) {
  switch (t) {
    case Chattype::Single:
      return "Single";
    case Chattype::Group:
      return "Group";
    case Chattype::Mailinglist:
      return "Mailinglist";
    case Chattype::OutBroadcast:
      return "OutBroadcast";
    case Chattype::InBroadcast:
      return "InBroadcast";
  }
  // Reached for a number outside the enum, which a cast can produce.
  return "Unknown";
}

}  // namespace avelin
