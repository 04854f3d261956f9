// The realtime channel of each webxdc app message: its 32-byte topic, the peers learnt for
// it (table iroh_gossip_peers), and the two headers that carry them in mail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"
#include "p2p/gossip.hpp"
#include "p2p/keys.hpp"
#include "p2p/node_addr.hpp"

namespace avelin {

class Context;

using ChannelTopic = p2p::TopicId;  // 32 bytes
using PeerId = p2p::PeerId;
using PeerAddress = p2p::NodeAddr;

inline constexpr std::string_view kGossipTopicHeader = "iroh-gossip-topic";
inline constexpr std::string_view kNodeAddrHeader = "iroh-node-addr";
// The public_key of the row that records a topic before any peer is known.
inline constexpr std::string_view kTopicStubKey = "static_string";

Result<std::optional<ChannelTopic>> load_gossip_topic(const Context& ctx, MsgId msg_id);
Result<ChannelTopic> require_gossip_topic(const std::optional<ChannelTopic>& topic, MsgId msg_id);
Result<void> insert_topic_stub(Context& ctx, MsgId msg_id, const ChannelTopic& topic);
Result<void> insert_gossip_peer(Context& ctx, MsgId msg_id, const ChannelTopic& topic,
                                const PeerId& peer, const std::optional<std::string>& relay_url);
// The stored peers of the app message (without direct addresses). A row whose key is no
// valid Ed25519 key, or whose relay URL does not parse, is skipped with a warning.
Result<std::vector<PeerAddress>> load_gossip_peers(const Context& ctx, MsgId msg_id);
ChannelTopic create_random_topic();

// Unpadded lower-case base32: 52 characters.
std::string encode_topic_header(const ChannelTopic& topic);
// Any case; fails unless it decodes to exactly 32 bytes.
Result<ChannelTopic> decode_topic_header(std::string_view value);

// The topic of an outgoing app message: the stored one, else a new one recorded by a stub.
Result<ChannelTopic> topic_for_outgoing_app(Context& ctx, MsgId msg_id,
                                            const std::optional<ChannelTopic>& stored);
// A received app message's topic header: stored as a stub for its copy; a header that is no
// topic fails the message with "Wrong gossip topic header".
Result<void> record_received_topic(Context& ctx, MsgId msg_id, std::string_view header);

// A received advertisement for the app message `app_msg_id`.
async::Task<void> add_gossip_peer_from_header(Context& ctx, MsgId app_msg_id,
                                              std::string_view header);

}  // namespace avelin
