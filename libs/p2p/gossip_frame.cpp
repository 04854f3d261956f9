/*
 * Builds and takes apart the byte layouts of gossip messages. To send, data_body() or peers_body()
 * makes the body and gossip_message() puts length, type and topic in front. To receive,
 * read_gossip_message() splits what follows the length, and read_data_frame() or read_peers()
 * reads the body. A parsed message or data frame only points into the received bytes, so that
 * buffer must outlive it.
 */
#include "p2p/gossip_frame.hpp"

#include <cstring>
#include <string_view>

namespace avelin::p2p {

namespace {

// Signing and checking both build their input here, so a change of order or width breaks agreement
// with other nodes. The fixed widths of topic and id keep the start of the payload unambiguous.
std::vector<uint8_t> signed_part(const TopicId& topic, const FrameId& id, std::span<const uint8_t> payload) {
  std::vector<uint8_t> m;
  m.reserve(32 + 16 + payload.size());
  m.insert(m.end(), topic.bytes.begin(), topic.bytes.end());
  m.insert(m.end(), id.begin(), id.end());
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

}  // namespace

std::vector<uint8_t> gossip_message(GossipMsg type, const TopicId& topic, std::span<const uint8_t> body) {
  // The length does not count its own four bytes: a body of 10 gives len 43 and 47 bytes in all.
  const size_t len = kGossipHead + body.size();
  std::vector<uint8_t> m(kGossipLen + len);
  m[0] = uint8_t(len >> 24), m[1] = uint8_t(len >> 16), m[2] = uint8_t(len >> 8), m[3] = uint8_t(len);
  m[4] = uint8_t(type);
  std::memcpy(m.data() + 5, topic.bytes.data(), 32);
  // An empty span may hold a null pointer, which memcpy must not get.
  if (!body.empty()) std::memcpy(m.data() + kGossipLen + kGossipHead, body.data(), body.size());
  return m;
}

std::optional<GossipMessage> read_gossip_message(std::span<const uint8_t> m) {
  if (m.size() < kGossipHead) return std::nullopt;
  GossipMessage out;
  out.type = m[0];
  std::memcpy(out.topic.bytes.data(), m.data() + 1, 32);
  out.body = m.subspan(kGossipHead);
  return out;
}

std::vector<uint8_t> data_body(const SecretKey& origin, const TopicId& topic, const FrameId& id,
                               std::span<const uint8_t> payload) {
  const auto sig = origin.sign(signed_part(topic, id, payload));
  const auto me = origin.public_key();
  std::vector<uint8_t> body;
  body.reserve(16 + 32 + 64 + payload.size());
  body.insert(body.end(), id.begin(), id.end());
  body.insert(body.end(), me.bytes.begin(), me.bytes.end());
  body.insert(body.end(), sig.begin(), sig.end());
  body.insert(body.end(), payload.begin(), payload.end());
  return body;
}

std::optional<DataFrame> read_data_frame(std::span<const uint8_t> body) {
  // The difference is 112 bytes, so a body of exactly 112 is a frame with an empty payload.
  if (body.size() < kGossipDataHead - kGossipHead) return std::nullopt;
  auto origin = PeerId::from_bytes(body.subspan(16, 32));
  if (!origin) return std::nullopt;
  DataFrame f;
  std::memcpy(f.id.data(), body.data(), 16);
  f.origin = *origin;
  f.signature = body.subspan(48, 64);
  f.payload = body.subspan(112);
  return f;
}

// read_data_frame() leaves the signature unchecked; only this call ties the frame to its origin.
bool signed_by_origin(const TopicId& topic, const DataFrame& frame) {
  return verify_signature(frame.origin, signed_part(topic, frame.id, frame.payload), frame.signature);
}

std::vector<uint8_t> peers_body(std::span<const std::string> addrs) {
  std::vector<uint8_t> body{0};
  for (const auto& j : addrs) {
    // The count is one byte, and a 256th entry would wrap it to 0.
    if (body[0] == 255) break;
    body.push_back(uint8_t(j.size() >> 8));
    body.push_back(uint8_t(j.size()));
    body.insert(body.end(), j.begin(), j.end());
    ++body[0];
  }
  return body;
}

std::vector<NodeAddr> read_peers(std::span<const uint8_t> body) {
  std::vector<NodeAddr> out;
  if (body.empty()) return out;
  size_t count = body[0], pos = 1;
  for (size_t i = 0; i < count && pos + 2 <= body.size(); ++i) {
    const size_t n = (size_t(body[pos]) << 8) | body[pos + 1];
    pos += 2;
    if (pos + n > body.size()) break;
    auto addr = node_addr_from_json(std::string_view(reinterpret_cast<const char*>(body.data() + pos), n));
    pos += n;
    if (addr) out.push_back(std::move(*addr));
  }
  return out;
}

}  // namespace avelin::p2p
