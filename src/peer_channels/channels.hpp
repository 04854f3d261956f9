// Joining the realtime channel of an app message, sending into it, receiving from it and
// leaving it. A realtime message is the app's data, the sender's 32-bit little-endian
// sequence number for the topic and the sender's PeerId (36 bytes after the data).
#pragma once

#include <chrono>
#include <optional>
#include <span>

#include "async/channel.hpp"
#include "async/task_fwd.hpp"
#include "peer_channels/endpoint.hpp"

namespace avelin {

class Context;

// Fired by the receive task at the channel's first joined notice.
using JoinNotification = async::Oneshot<bool>::Receiver;

inline constexpr size_t kRealtimeTrailer = 4 + 32;
// How long a join waits for the endpoint's first connection to its relay.
inline constexpr std::chrono::seconds kRealtimeRelayWait{10};

// None when the channel is joined already.
async::Task<std::optional<JoinNotification>> join_realtime_channel(PeerChannels& pc, Context& ctx,
                                                                  MsgId msg_id);
async::Task<void> send_realtime_data(Context& ctx, MsgId msg_id, std::span<const uint8_t> data);
async::Task<void> leave_realtime_channel(Context& ctx, MsgId msg_id);
async::Task<void> maybe_add_gossip_peer(PeerChannels& pc, const ChannelTopic& topic,
                                        const PeerAddress& addr);
uint32_t next_sequence_number(PeerChannels& pc, const ChannelTopic& topic);

// The application's data of a received realtime message from `origin`: none when the
// message is too short or names another sender than the one who signed it.
std::optional<std::vector<uint8_t>> realtime_payload(std::span<const uint8_t> msg,
                                                     const PeerId& origin);

// Prefix of the info lines about realtime channels.
inline constexpr std::string_view kRealtimeLog = "realtime: ";

}  // namespace avelin
