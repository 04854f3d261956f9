// The relay's wire protocol, spoken inside TLS between an endpoint and its home relay; the
// relay program and the endpoint's relay client both use this one copy.
//
// A frame is its type (one byte), a 32-bit big-endian length and a body of that length. The
// relay opens with a Challenge; the client answers with a Proof (its id and an Ed25519
// signature over the challenge) and, once the relay has checked it, gets Ready. A Dial names
// a peer by id and a stream number chosen by the dialler; the relay hands the peer an Incoming
// with a stream number of its own choosing (high bit set) and the dialler's id, then forwards
// Data both ways. Each direction of a stream may have at most kRelayWindow bytes sent and not
// yet granted back with Credit, so a slow reader holds its sender back and no queue grows.
// Close ends a stream for both sides. Everything here comes from the other side: every
// length is checked against the bytes at hand and the limits below.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "p2p/keys.hpp"
#include "stream/stream.hpp"

namespace avelin::p2p {

enum class RelayFrame : uint8_t {
  Challenge = 1,  // relay to client: 32 random bytes
  Proof = 2,      // client to relay: the client's id (32), its signature (64)
  Ready = 3,      // relay to client: the proof holds; empty
  Dial = 4,       // client to relay: stream (4), the peer's id (32)
  Incoming = 5,   // relay to client: stream (4), the dialler's id (32)
  Data = 6,       // stream (4), at least one byte
  Credit = 7,     // stream (4), a count of further bytes the other side may send (4)
  Close = 8,      // stream (4), a reason (1)
  Ping = 9,       // 8 bytes, answered with the same in Pong
  Pong = 10,
};

enum class RelayClose : uint8_t {
  Done = 0,       // the side that closes has finished
  NoPeer = 1,     // the dialled peer holds no connection to the relay
  Refused = 2,    // the peer does not take relayed streams now
  Limit = 3,      // a stream, memory or size limit of the relay or the peer
  Protocol = 4,   // a frame against the protocol (data beyond the window, say)
  Shutdown = 5,   // the relay stops
};

// The protocol name relay and client agree on in the TLS handshake.
inline constexpr const char* kRelayProtocol = "avelin-relay/1";

inline constexpr size_t kRelayHead = 5;
inline constexpr size_t kRelayChallengeLen = 32;
inline constexpr size_t kRelayMaxData = size_t(16) << 10;        // the bytes of one Data frame
inline constexpr size_t kRelayMaxBody = 4 + kRelayMaxData;        // no frame's body is longer
inline constexpr size_t kRelayWindow = size_t(256) << 10;        // per stream and direction
inline constexpr uint32_t kRelayIncomingBit = 0x8000'0000u;      // stream numbers the relay picks

struct RelayMessage {
  RelayFrame type = RelayFrame::Ready;
  uint32_t stream = 0;   // Dial, Incoming, Data, Credit, Close
  PeerId peer;           // Proof, Dial, Incoming
  uint32_t credit = 0;   // Credit
  RelayClose reason = RelayClose::Done;  // Close
  // Challenge and Ping/Pong: their bytes; Proof: the signature; Data: the data. Points into
  // the bytes that were read.
  std::span<const uint8_t> bytes;
};

// A message of `type` on `stream`, its other fields empty.
inline RelayMessage relay_message(RelayFrame type, uint32_t stream = 0) {
  RelayMessage m;
  m.type = type;
  m.stream = stream;
  return m;
}

// The body length that a frame head announces, or an error for an unknown type or a body
// beyond the type's limit (read before any of the body is taken in).
Result<size_t> relay_body_length(std::span<const uint8_t, kRelayHead> head);
// The message of a body of `type`; fails where the body does not fit the type.
Result<RelayMessage> parse_relay_body(RelayFrame type, std::span<const uint8_t> body);

struct RelayDecoded {
  std::optional<RelayMessage> message;  // none: the frame is not complete yet
  size_t used = 0;                      // the bytes of the frame, head included
};
// The first frame at the front of `in`.
Result<RelayDecoded> decode_relay_frame(std::span<const uint8_t> in);

// A frame with its head, ready to send.
std::vector<uint8_t> encode_relay_frame(const RelayMessage& m);

// What a Proof signs: a fixed label, then the challenge.
std::vector<uint8_t> relay_proof_text(std::span<const uint8_t> challenge);
std::array<uint8_t, 64> relay_proof(const SecretKey& key, std::span<const uint8_t> challenge);
// Whether a Proof message proves its id for this challenge.
bool relay_proof_holds(const RelayMessage& proof, std::span<const uint8_t> challenge);

// Reads one frame from `s` into `buf` (reused between calls); the message points into it.
async::Task<RelayMessage> read_relay_frame(stream::Stream& s, std::vector<uint8_t>& buf);

}  // namespace avelin::p2p
