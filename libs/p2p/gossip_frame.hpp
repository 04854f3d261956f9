// The messages gossip neighbours exchange. On a link each is a 32-bit big-endian length, then
// its type, its topic and a body of the type's own; what a reader gets is what follows the
// length. Everything here comes from any peer: reading checks every length against the
// bytes at hand.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2p/keys.hpp"
#include "p2p/node_addr.hpp"

namespace avelin::p2p {

struct TopicId {
  std::array<uint8_t, 32> bytes{};
  auto operator<=>(const TopicId&) const = default;
  bool operator==(const TopicId&) const = default;
};

enum class GossipMsg : uint8_t {
  Join = 1,    // body: the sender's address (JSON); asks to become a neighbour on the topic
  Accept = 2,  // body: the sender's address; the sender took us as a neighbour
  Refuse = 3,  // not subscribed, or no room for another neighbour
  Peers = 4,   // body: count, then per peer a 16-bit length and its address (JSON)
  Leave = 5,   // the sender left the topic
  Data = 6,    // body: frame id (16), origin (32), signature (64), payload
};

inline constexpr size_t kGossipLen = 4;       // the length in front of a message
inline constexpr size_t kGossipHead = 1 + 32; // type and topic
inline constexpr size_t kGossipDataHead = kGossipHead + 16 + 32 + 64;

using FrameId = std::array<uint8_t, 16>;

struct GossipMessage {
  uint8_t type = 0;  // a GossipMsg, or a type of a later version (ignored)
  TopicId topic;
  std::span<const uint8_t> body;
};

// A message with its length in front, ready for the link.
std::vector<uint8_t> gossip_message(GossipMsg type, const TopicId& topic, std::span<const uint8_t> body);
// None when `m` is shorter than type and topic.
std::optional<GossipMessage> read_gossip_message(std::span<const uint8_t> m);

struct DataFrame {
  FrameId id{};
  PeerId origin;
  std::span<const uint8_t> signature;
  std::span<const uint8_t> payload;
};

// The body of a Data message from `origin`, signed with its key over topic, frame id and
// payload.
std::vector<uint8_t> data_body(const SecretKey& origin, const TopicId& topic, const FrameId& id,
                               std::span<const uint8_t> payload);
// None when the body is shorter than its head or its origin is no Ed25519 key.
std::optional<DataFrame> read_data_frame(std::span<const uint8_t> body);
bool signed_by_origin(const TopicId& topic, const DataFrame& frame);

// A Peers body of up to 255 addresses (JSON each); further ones are left out.
std::vector<uint8_t> peers_body(std::span<const std::string> addrs);
// The addresses of a Peers body in order, up to an entry that overruns the body; an entry
// that is no address is skipped.
std::vector<NodeAddr> read_peers(std::span<const uint8_t> body);

}  // namespace avelin::p2p
