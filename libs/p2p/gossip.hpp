// Topic-based gossip over endpoint connections. Subscribing a topic joins its swarm through
// bootstrap peers; neighbours exchange the peers they know; a broadcast floods to every
// neighbour, each node passing on what it has not seen (a bounded set of frame ids).
//
// Each frame carries its origin's PeerId and an Ed25519 signature over topic, frame id and
// payload: a frame that fails the check is dropped, so what is received names its real
// origin. A frame (with its framing) is at most max_message_size bytes: a larger broadcast
// fails, a larger incoming frame is dropped. Frames of topics not subscribed are dropped.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "async/channel.hpp"
#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "p2p/endpoint.hpp"
#include "p2p/gossip_frame.hpp"
#include "p2p/keys.hpp"

namespace avelin::p2p {

inline constexpr std::string_view kGossipAlpn = "/avelin/gossip/1";

struct GossipOptions {
  size_t max_message_size = 4096;
  size_t max_neighbors = 8;       // per topic; further joiners are turned away
  size_t max_peers = 64;          // connections of the gossip layer in all
  size_t frames_per_second = 500; // per peer; frames beyond are dropped
  size_t seen_capacity = 8192;    // frame ids remembered for flood deduplication
  size_t event_queue = 1024;      // per subscriber; an overflow is reported as Lagged
};

struct GossipEvent {
  enum class Kind { Joined, NeighborUp, NeighborDown, Received, Lagged, Error, End };
  Kind kind = Kind::End;
  std::vector<PeerId> neighbors;  // Joined
  PeerId peer;                    // NeighborUp, NeighborDown; Received: the neighbour it came from
  PeerId origin;                  // Received: the signer
  std::vector<uint8_t> content;   // Received
  std::optional<Error> error;     // Error
};

class Gossip;
struct TopicSubscriber;

// The sending half of a subscription.
class GossipSender {
 public:
  GossipSender() = default;
  async::Task<> broadcast(std::vector<uint8_t> payload) const;
  explicit operator bool() const { return bool(sub_); }

 private:
  friend class Gossip;
  std::shared_ptr<TopicSubscriber> sub_;
};

// The receiving half: next() gives End once the subscription is over (the gossip layer shut
// down); it never ends otherwise.
class GossipReceiver {
 public:
  GossipReceiver() = default;
  async::Awaitable<GossipEvent> next();

 private:
  friend class Gossip;
  std::shared_ptr<TopicSubscriber> sub_;
};

struct Subscription {
  GossipSender sender;
  GossipReceiver receiver;
};

class Gossip : public std::enable_shared_from_this<Gossip> {
 public:
  // `secret` is the endpoint's own key; it signs the frames.
  static std::shared_ptr<Gossip> start(std::shared_ptr<Endpoint> endpoint, SecretKey secret,
                                       GossipOptions options);
  ~Gossip();

  // A connection that a peer opened with kGossipAlpn (handed over by the router).
  void handle_connection(ConnectionPtr c);

  // Subscribes `topic` (the topic stays joined while any subscription of it lives; the
  // subscription ends when both halves are gone) and dials the bootstrap peers whose
  // addresses the endpoint knows.
  async::Task<Subscription> subscribe(TopicId topic,
                                                         std::vector<PeerId> bootstrap);
  // The number of live subscriptions of `topic`.
  size_t subscriptions(const TopicId& topic) const;

  // Ends every subscription (their receivers get End) and every gossip connection.
  async::Awaitable<void> shutdown();

  struct State;

 private:
  Gossip() = default;
  std::shared_ptr<State> st_;
};

}  // namespace avelin::p2p
