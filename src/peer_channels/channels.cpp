/*
 * Subscribes the topics of app messages to the gossip layer, broadcasts into them and turns what
 * arrives into account events. A join stores a ChannelState in the channels map and spawns a
 * receive task; leaving aborts that task, while a task that ends on its own removes its entry.
 * channels_lock guards the map. A message needs a stored topic before its channel can be joined or
 * sent into.
 */
#include "peer_channels/channels.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <cstdlib>

#include "async/task.hpp"
#include "base/text.hpp"
#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "p2p/relay_client.hpp"

namespace avelin {

namespace {

std::string peer_list(const std::vector<PeerAddress>& peers) {
  std::string out;
  for (const auto& p : peers) out += (out.empty() ? "" : ", ") + p.id.to_hex();
  return "[" + out + "]";
}

const p2p::TopicId& gossip_topic(const ChannelTopic& t) { return t; }

// Shared by all accounts of the process. It starts at 1, so no join gets the 0 that a default
// ChannelState holds.
std::atomic<uint64_t> next_generation{1};

// Removes the channel's entry once its receive task has ended on its own, so that the next
// join subscribes anew (unless it was left, or joined again, meanwhile).
async::Awaitable<void> forget_channel(std::weak_ptr<PeerChannels> weak, ChannelTopic topic,
                                      uint64_t generation) {
  // The task holds only a weak pointer, since PeerChannels owns the task's handle and a strong one
  // would tie the two in a cycle.
  auto pc = weak.lock();
  if (!pc) co_return;
  auto lock = co_await pc->channels_lock.write();
  auto it = pc->channels.find(topic);
  // If the task of generation 5 ends after a leave and a new join made generation 6, the entry
  // stays.
  if (it != pc->channels.end() && it->second.generation == generation) pc->channels.erase(it);
}

// Ends at End, at Error or when a peer cannot be stored; the spawning task then drops the
// channel's entry. Lagged means lost messages only, so reception goes on.
async::Task<void> subscribe_loop(ContextRef ctx, p2p::GossipReceiver receiver, ChannelTopic topic,
                                 MsgId msg_id, async::Oneshot<bool>::Sender joined) {
  for (;;) {
    auto e = co_await receiver.next();
    using K = p2p::GossipEvent::Kind;
    switch (e.kind) {
      case K::End:
        co_return ok();
      case K::Error:
        co_return fail(e.error ? *e.error : Error("gossip failed"));
      case K::Lagged:
        log_warn(*ctx, "Gossip lost some messages");
        break;
      case K::Joined:
        joined.send(true);  // only the first fires: the sender is spent after it
        // Stored neighbours become bootstrap peers of a later join, through load_gossip_peers.
        for (const auto& n : e.neighbors)
          AV_CO_CHECK(insert_gossip_peer(*ctx, msg_id, topic, n, std::nullopt));
        break;
      case K::NeighborUp:
        log_info(*ctx, std::string(kRealtimeLog) + "neighbor up: " + e.peer.to_hex());
        AV_CO_CHECK(insert_gossip_peer(*ctx, msg_id, topic, e.peer, std::nullopt));
        break;
      case K::NeighborDown:
        break;
      case K::Received: {
        log_info(*ctx, std::string(kRealtimeLog) + "received realtime data for " + msg_id_str(msg_id));
        auto data = realtime_payload(e.content, e.origin);
        if (!data) {
          // One bad message must not end the channel for everyone else's.
          log_warn(*ctx, "Dropping a realtime message for " + msg_id_str(msg_id) +
                             ": too short or not from its signer");
          break;
        }
        // A frame of exactly 36 bytes also gets here and emits an event with empty data.
        ctx->emit_event(event::WebxdcRealtimeData{msg_id, std::move(*data)});
        break;
      }
    }
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> realtime_payload(std::span<const uint8_t> msg,
                                                     const PeerId& origin) {
  // This check also makes last(32) valid below. A message of 39 bytes yields 3 bytes of data, one
  // of 35 yields none. The sequence number is cut off without being looked at.
  if (msg.size() < kRealtimeTrailer) return std::nullopt;
  const auto sender = msg.last(32);
  if (!std::equal(sender.begin(), sender.end(), origin.bytes.begin())) return std::nullopt;
  return std::vector<uint8_t>(msg.begin(), msg.end() - kRealtimeTrailer);
}

uint32_t next_sequence_number(PeerChannels& pc, const ChannelTopic& topic) {
  std::lock_guard lk(pc.sequence_mu);
  // A new topic starts from 0, so its first number is 1. Leaving does not reset the count, and
  // after 4294967295 it wraps to 0.
  return ++pc.sequence_numbers[topic];
}

async::Task<std::optional<JoinNotification>> join_realtime_channel(PeerChannels& pc, Context& ctx,
                                                                  MsgId msg_id) {
  AV_CO_TRY(auto stored, load_gossip_topic(ctx, msg_id));
  AV_CO_TRY(auto topic, require_gossip_topic(stored, msg_id));
  AV_CO_TRY(auto peers, load_gossip_peers(ctx, msg_id));
  auto endpoint = pc.router->endpoint();
  // The subscription dials its peers at once, and a dial through a relay the endpoint has not
  // reached yet fails for good: a fresh endpoint first waits for its relay, for a while.
  if (auto relay = endpoint->relay_client(); relay && !relay->connected()) {
    {
      // Looking first spares a joined channel the wait for the relay. The guard ends with this
      // block, so the map stays usable during the wait.
      auto joined = co_await pc.channels_lock.read();
      if (pc.channels.contains(topic)) co_return std::optional<JoinNotification>();
    }
    const auto own = endpoint->node_addr().relay_url;
    // Waiting helps only if a stored peer uses the same relay. The result is ignored: after a
    // timeout the join goes on.
    if (std::any_of(peers.begin(), peers.end(), [&](const PeerAddress& p) { return p.relay_url == own; }))
      (void)co_await async::with_timeout(kRealtimeRelayWait, relay->wait_connects(1));
  }
  auto lock = co_await pc.channels_lock.write();
  // Another join may have added the topic while no lock was held. From here the write lock is kept
  // until the entry is stored, so concurrent joins subscribe once.
  if (pc.channels.contains(topic)) co_return std::optional<JoinNotification>();
  log_info(ctx, std::string(kRealtimeLog) + "joining topic " + encode_topic_header(topic) +
                    " with peers " + peer_list(peers));
  std::vector<PeerId> bootstrap;
  for (const auto& p : peers) {
    // A peer known by its id alone has no address to add, but still serves as a bootstrap peer.
    if (p.relay_url || !p.direct_addresses.empty()) endpoint->add_node_addr(p);
    bootstrap.push_back(p.id);
  }
  auto [joined_tx, joined_rx] = async::Oneshot<bool>::make();
  // A failure here leaves no entry in the map, so a later join can try again.
  AV_CO_TRY(auto sub, co_await pc.gossip->subscribe(gossip_topic(topic), std::move(bootstrap)));
  const uint64_t generation = next_generation++;
  std::weak_ptr<PeerChannels> weak = pc.weak_from_this();
  // The lambda takes everything as parameters because a coroutine keeps those in its own frame.
  // Captures would live in the lambda object, which is gone while the task still runs.
  auto task = [](ContextRef ctx, p2p::GossipReceiver r, ChannelTopic topic, MsgId id,
                 async::Oneshot<bool>::Sender joined, std::weak_ptr<PeerChannels> weak,
                 uint64_t generation) -> async::Task<void> {
    auto res = co_await subscribe_loop(ctx, std::move(r), topic, id, std::move(joined));
    if (!res) log_warn(*ctx, "subscribe_loop failed: " + res.error().to_string());
    co_await forget_channel(weak, topic, generation);
    co_return ok();
  };
  auto handle = async::spawn(task(ctx.shared_from_this(), std::move(sub.receiver), topic, msg_id,
                                  std::move(joined_tx), weak, generation));
  // The write lock is still held, so a task that ends at once waits in forget_channel until its
  // entry exists and can be removed.
  pc.channels[topic] = ChannelState{std::move(sub.sender), std::move(handle), generation};
  co_return std::optional<JoinNotification>(std::move(joined_rx));
}

async::Task<void> send_realtime_data(Context& ctx, MsgId msg_id, std::span<const uint8_t> data) {
  AV_CO_TRY(bool enabled, ctx.get_config_bool(Config::WebxdcRealtimeEnabled));
  if (!enabled) co_return ok();
  AV_CO_TRY(auto pc, co_await get_or_init_peer_channels(ctx));
  AV_CO_TRY(auto stored, load_gossip_topic(ctx, msg_id));
  AV_CO_TRY(auto topic, require_gossip_topic(stored, msg_id));
  // Joins if needed, but does not wait for the joined notice.
  AV_CO_CHECK(co_await join_realtime_channel(pc.channels(), ctx, msg_id));
  const uint32_t seq = next_sequence_number(pc.channels(), topic);
  // Taken only now because the join locks the map itself. A leave can slip in between, hence the
  // lookup's failure case.
  auto lock = co_await pc->channels_lock.write();
  auto it = pc->channels.find(topic);
  if (it == pc->channels.end()) co_return fail("Just created state does not exist");
  std::vector<uint8_t> msg(data.begin(), data.end());
  // Lowest byte first: 258 is sent as 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) msg.push_back(uint8_t(seq >> (8 * i)));
  msg.insert(msg.end(), pc->public_key.bytes.begin(), pc->public_key.bytes.end());
  AV_CO_CHECK(co_await it->second.sender.broadcast(std::move(msg)));
  if (const char* dbg = std::getenv("REALTIME_DEBUG"); dbg && text::is_valid_utf8(dbg))
    log_info(ctx, "Sent realtime data");
  co_return ok();
}

async::Task<void> leave_realtime_channel(Context& ctx, MsgId msg_id) {
  auto pc = co_await get_running_peer_channels(ctx);
  // Without a running endpoint there is nothing to leave, and none is started for it.
  if (!pc) co_return ok();
  AV_CO_TRY(auto topic, load_gossip_topic(ctx, msg_id));
  if (!topic) co_return ok();
  {
    auto lock = co_await (*pc)->channels_lock.write();
    auto it = (*pc)->channels.find(*topic);
    if (it != (*pc)->channels.end()) {
      // Moved out first, because the task handle must outlive the erased entry to be aborted and
      // joined.
      auto state = std::move(it->second);
      (*pc)->channels.erase(it);
      state.receive_task.abort();
      // No event of the channel may follow the leave.
      (void)co_await state.receive_task.join();
    }
  }
  log_info(ctx, std::string(kRealtimeLog) + "left the channel of " + msg_id_str(msg_id));
  co_return ok();
}

async::Task<void> maybe_add_gossip_peer(PeerChannels& pc, const ChannelTopic& topic,
                                        const PeerAddress& addr) {
  // Held until the subscription is made, so that a leave cannot remove the channel in between.
  auto lock = co_await pc.channels_lock.read();
  if (!pc.channels.contains(topic)) co_return ok();
  pc.router->endpoint()->add_node_addr(addr);
  // A second subscription with the new peer as its only bootstrap dials it; the first one
  // keeps the channel joined.
  std::vector<PeerId> only{addr.id};
  AV_CO_TRY(auto extra, co_await pc.gossip->subscribe(topic, std::move(only)));
  (void)extra;
  co_return ok();
}

}  // namespace avelin
