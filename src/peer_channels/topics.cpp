#include "peer_channels/topics.hpp"

#include <openssl/rand.h>

#include <boost/asio/awaitable.hpp>
#include <boost/url/parse.hpp>
#include <stdexcept>

#include "context/context.hpp"
#include "log/log.hpp"
#include "message/message.hpp"
#include "peer_channels/channels.hpp"
#include "peer_channels/endpoint.hpp"

namespace avelin {

namespace {

std::vector<uint8_t> stub_key() { return std::vector<uint8_t>(kTopicStubKey.begin(), kTopicStubKey.end()); }

std::vector<uint8_t> bytes_of(std::span<const uint8_t> s) { return std::vector<uint8_t>(s.begin(), s.end()); }

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";

Result<void> insert_row(Context& ctx, MsgId msg_id, std::span<const uint8_t> key,
                        const ChannelTopic& topic, const std::optional<std::string>& relay) {
  AV_CHECK(ctx.sql.execute(
      "INSERT OR REPLACE INTO iroh_gossip_peers (msg_id, public_key, topic, relay_server) "
      "VALUES (?, ?, ?, ?)",
      {msg_id, bytes_of(key), bytes_of(topic.bytes),
       relay ? SqlValue(std::string_view(*relay)) : SqlValue(nullptr)}));
  return ok();
}

}  // namespace

Result<std::optional<ChannelTopic>> load_gossip_topic(const Context& ctx, MsgId msg_id) {
  auto raw = ctx.sql.query_value<std::vector<uint8_t>>(
      "SELECT topic FROM iroh_gossip_peers WHERE msg_id = ? LIMIT 1", {msg_id});
  if (!raw) return fail(std::move(raw.error()).context("Couldn't restore topic from db"));
  if (!*raw) return std::optional<ChannelTopic>();
  if ((*raw)->size() != 32) return fail("Could not convert stored topic ID");
  ChannelTopic t;
  std::copy((*raw)->begin(), (*raw)->end(), t.bytes.begin());
  return std::optional<ChannelTopic>(t);
}

Result<ChannelTopic> require_gossip_topic(const std::optional<ChannelTopic>& topic, MsgId msg_id) {
  if (!topic) return fail("Message " + msg_id_str(msg_id) + " has no gossip topic");
  return *topic;
}

Result<void> insert_topic_stub(Context& ctx, MsgId msg_id, const ChannelTopic& topic) {
  const auto key = stub_key();
  return insert_row(ctx, msg_id, key, topic, std::nullopt);
}

Result<void> insert_gossip_peer(Context& ctx, MsgId msg_id, const ChannelTopic& topic,
                                const PeerId& peer, const std::optional<std::string>& relay_url) {
  return insert_row(ctx, msg_id, peer.bytes, topic, relay_url);
}

Result<std::vector<PeerAddress>> load_gossip_peers(const Context& ctx, MsgId msg_id) {
  struct RawRow {
    std::vector<uint8_t> key;
    std::optional<std::string> relay;
  };
  AV_TRY(auto rows, ctx.sql.query_list(
                        "SELECT public_key, relay_server FROM iroh_gossip_peers "
                        "WHERE msg_id = ? AND public_key != ?",
                        {msg_id, stub_key()}, [](const Row& r) -> Result<RawRow> {
                          AV_TRY(auto key, r.get<std::vector<uint8_t>>(0));
                          AV_TRY(auto relay, r.get<std::optional<std::string>>(1));
                          return RawRow{std::move(key), std::move(relay)};
                        }));
  std::vector<PeerAddress> out;
  for (auto& row : rows) {
    // One bad row must not make the channel unjoinable: it is left out.
    auto id = PeerId::from_bytes(row.key);
    if (!id) {
      log_warn(ctx, "Skipping a stored realtime peer of " + msg_id_str(msg_id) + ": " +
                        id.error().to_string());
      continue;
    }
    PeerAddress a{*id, std::nullopt, {}};
    if (row.relay) {
      auto url = boost::urls::parse_uri(*row.relay);
      if (!url) {
        log_warn(ctx, "Skipping a stored realtime peer of " + msg_id_str(msg_id) +
                          " with a bad relay URL");
        continue;
      }
      a.relay_url = *row.relay;
    }
    out.push_back(std::move(a));
  }
  return out;
}

ChannelTopic create_random_topic() {
  ChannelTopic t;
  if (RAND_bytes(t.bytes.data(), static_cast<int>(t.bytes.size())) != 1)
    throw std::runtime_error("no random bytes for a topic");
  return t;
}

std::string encode_topic_header(const ChannelTopic& topic) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : topic.bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

Result<ChannelTopic> decode_topic_header(std::string_view value) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : value) {
    const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    const auto pos = kAlphabet.find(lower);
    if (pos == std::string_view::npos) return fail("Wrong gossip topic header");
    buffer = (buffer << 5) | uint32_t(pos);
    bits += 5;
    if (bits >= 8) {
      out.push_back(uint8_t(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  // Unpadded: the leftover bits must be zero and fewer than five.
  if (out.size() != 32 || bits >= 5 || (buffer & ((1u << bits) - 1)) != 0)
    return fail("Wrong gossip topic header");
  ChannelTopic t;
  std::copy(out.begin(), out.end(), t.bytes.begin());
  return t;
}

Result<ChannelTopic> topic_for_outgoing_app(Context& ctx, MsgId msg_id,
                                            const std::optional<ChannelTopic>& stored) {
  if (stored) return *stored;
  auto topic = create_random_topic();
  AV_CHECK(insert_topic_stub(ctx, msg_id, topic));
  return topic;
}

Result<void> record_received_topic(Context& ctx, MsgId msg_id, std::string_view header) {
  AV_TRY(auto topic, decode_topic_header(header));
  return insert_topic_stub(ctx, msg_id, topic);
}

async::Task<void> add_gossip_peer_from_header(Context& ctx, MsgId app_msg_id,
                                              std::string_view header) {
  AV_CO_TRY(bool enabled, ctx.get_config_bool(Config::WebxdcRealtimeEnabled));
  if (!enabled) co_return ok();
  auto addr = p2p::node_addr_from_json(header);
  if (!addr) co_return fail(std::move(addr.error()).context("Failed to parse node address"));
  log_info(ctx, "Adding peer " + addr->id.to_hex() + " to the topic of " + msg_id_str(app_msg_id) + ".");
  ctx.emit_event(event::WebxdcRealtimeAdvertisementReceived{app_msg_id});
  AV_CO_TRY(auto topic, load_gossip_topic(ctx, app_msg_id));
  if (!topic) {
    log_warn(ctx, "Not adding the peer: " + msg_id_str(app_msg_id) + " has no topic");
    co_return ok();
  }
  AV_CO_CHECK(insert_gossip_peer(ctx, app_msg_id, *topic, addr->id, addr->relay_url));
  auto running = co_await get_running_peer_channels(ctx);
  if (running) {
    log_info(ctx, "Adding (maybe existing) peer with id " + addr->id.to_hex() + " to " +
                      encode_topic_header(*topic) + ".");
    AV_CO_CHECK(co_await maybe_add_gossip_peer(running->channels(), *topic, *addr));
  }
  co_return ok();
}

}  // namespace avelin
