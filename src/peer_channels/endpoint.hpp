// The account's realtime endpoint: made on first use, dropped when the account's I/O
// stops. A fresh identity each time; one gossip layer serves every channel.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "async/sync.hpp"
#include "async/task.hpp"
#include "context/realtime_endpoint.hpp"
#include "p2p/gossip.hpp"
#include "p2p/router.hpp"
#include "peer_channels/topics.hpp"

namespace avelin {

class Context;

inline constexpr size_t kRealtimeMaxMessageSize = 131072;

struct ChannelState {
  p2p::GossipSender sender;
  async::TaskHandle<void> receive_task;
  uint64_t generation = 0;  // tells a new join's entry from an ended task's
};

class PeerChannels final : public RealtimeEndpoint,
                           public std::enable_shared_from_this<PeerChannels> {
 public:
  std::shared_ptr<p2p::Router> router;
  std::shared_ptr<p2p::Gossip> gossip;
  std::mutex sequence_mu;  // held only for one lookup and increment
  std::map<ChannelTopic, uint32_t> sequence_numbers;
  async::RwLock channels_lock;
  std::map<ChannelTopic, ChannelState> channels;
  PeerId public_key;

  // The own address: id, no home relay, the current direct addresses.
  PeerAddress get_node_address() const;
  async::Task<void> close() override;
};

// Shared access to the running endpoint, held for the whole of an operation.
class PeerChannelsRef {
 public:
  PeerChannelsRef(async::ReadGuard g, std::shared_ptr<PeerChannels> s)
      : guard_(std::move(g)), state_(std::move(s)) {}
  PeerChannels& channels() const { return *state_; }
  PeerChannels* operator->() const { return state_.get(); }

 private:
  async::ReadGuard guard_;
  std::shared_ptr<PeerChannels> state_;
};

// Fails with the realtime-disabled error while `webxdc_realtime_enabled` is off.
async::Task<PeerChannelsRef> get_or_init_peer_channels(Context& ctx);
async::Awaitable<std::optional<PeerChannelsRef>> get_running_peer_channels(Context& ctx);
async::Task<std::shared_ptr<PeerChannels>> init_peer_channels(Context& ctx);

inline constexpr std::string_view kRealtimeDisabled =
    "Attempt to initialize the peer-to-peer layer while realtime is disabled";

}  // namespace avelin
