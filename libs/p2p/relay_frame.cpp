/*
 * Turns relay frames into messages and back, and makes and checks the signature by which a client
 * proves its id. One table of body lengths per type serves the check of a head and that of a body,
 * so a bad length is refused on the first five bytes, before the body is read. The buffer decoder
 * and the coroutine reader both take these two steps in that order. A parsed message borrows its
 * bytes from the caller's buffer, which must outlive it unchanged.
 */
#include "p2p/relay_frame.hpp"
#include "async/task_fwd.hpp"

#include <cstring>
#include <string>

namespace avelin::p2p {

namespace {

// Both sides must use the same label, or no proof holds; it keeps a signature made here from
// passing as one over other data signed with the same key.
constexpr std::string_view kRelayProofLabel = "avelin relay proof v1";

uint32_t relay_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void relay_put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// The body length of each type: exact, or for Data a range.
struct RelayBodyRule {
  size_t min, max;
};

std::optional<RelayBodyRule> relay_body_rule(uint8_t type) {
  switch (RelayFrame(type)) {
    case RelayFrame::Challenge: return RelayBodyRule{kRelayChallengeLen, kRelayChallengeLen};
    case RelayFrame::Proof: return RelayBodyRule{96, 96};
    case RelayFrame::Ready: return RelayBodyRule{0, 0};
    case RelayFrame::Dial:
    case RelayFrame::Incoming: return RelayBodyRule{36, 36};
    // Four bytes of stream number and at least one of data, so an empty Data frame is refused.
    case RelayFrame::Data: return RelayBodyRule{5, kRelayMaxBody};
    case RelayFrame::Credit: return RelayBodyRule{8, 8};
    case RelayFrame::Close: return RelayBodyRule{5, 5};
    case RelayFrame::Ping:
    case RelayFrame::Pong: return RelayBodyRule{8, 8};
  }
  // The enum's underlying type is fixed, so the cast of any byte is defined; 0 or 11 match no case
  // and end here.
  return std::nullopt;
}

Error relay_protocol_error(std::string text) { return Error::coded(stream::StreamErrc::Protocol, std::move(text)); }

}  // namespace

Result<size_t> relay_body_length(std::span<const uint8_t, kRelayHead> head) {
  auto rule = relay_body_rule(head[0]);
  if (!rule) return fail(relay_protocol_error("unknown relay frame type " + std::to_string(head[0])));
  const size_t len = relay_be32(head.data() + 1);
  // Tested apart from the lower bound so that the caller can tell the two: a Ping announcing 9
  // bytes gives TooLarge, one announcing 7 gives Protocol.
  if (len > rule->max)
    return fail(stream::StreamErrc::TooLarge, "relay frame of " + std::to_string(len) + " bytes");
  if (len < rule->min) return fail(relay_protocol_error("relay frame too short for its type"));
  return len;
}

Result<RelayMessage> parse_relay_body(RelayFrame type, std::span<const uint8_t> body) {
  auto rule = relay_body_rule(uint8_t(type));
  if (!rule) return fail(relay_protocol_error("unknown relay frame type"));
  // The fixed offsets below rest on this check, which also serves callers that come without a
  // checked head.
  if (body.size() < rule->min || body.size() > rule->max)
    return fail(relay_protocol_error("relay frame of a wrong length for its type"));
  RelayMessage m;
  m.type = type;
  switch (type) {
    case RelayFrame::Challenge:
    case RelayFrame::Ping:
    case RelayFrame::Pong: m.bytes = body; break;
    case RelayFrame::Ready: break;
    case RelayFrame::Proof: {
      auto id = PeerId::from_bytes(body.first(32));
      if (!id) return fail(relay_protocol_error("the proof names no Ed25519 key"));
      m.peer = *id;
      m.bytes = body.subspan(32);
      break;
    }
    case RelayFrame::Dial:
    case RelayFrame::Incoming: {
      m.stream = relay_be32(body.data());
      auto id = PeerId::from_bytes(body.subspan(4, 32));
      if (!id) return fail(relay_protocol_error("the frame names no Ed25519 key"));
      m.peer = *id;
      break;
    }
    case RelayFrame::Data:
      m.stream = relay_be32(body.data());
      m.bytes = body.subspan(4);
      break;
    case RelayFrame::Credit:
      m.stream = relay_be32(body.data());
      m.credit = relay_be32(body.data() + 4);
      // A grant of nothing is refused like one beyond a whole window: 262144 passes, 262145 does
      // not.
      if (m.credit == 0 || m.credit > kRelayWindow) return fail(relay_protocol_error("credit out of range"));
      break;
    case RelayFrame::Close:
      m.stream = relay_be32(body.data());
      // A reason of a later version reads as a plain end.
      m.reason = body[4] <= uint8_t(RelayClose::Shutdown) ? RelayClose(body[4]) : RelayClose::Done;
      break;
  }
  return m;
}

// Too few bytes are no error: an empty message with used 0 asks for more input. A Ping takes 13
// bytes, so 12 give nothing and 13 give the message with used 13; a bad head fails as soon as five
// bytes are there.
Result<RelayDecoded> decode_relay_frame(std::span<const uint8_t> in) {
  if (in.size() < kRelayHead) return RelayDecoded{};
  AV_TRY(size_t len, relay_body_length(in.first<kRelayHead>()));
  if (in.size() < kRelayHead + len) return RelayDecoded{};
  AV_TRY(auto m, parse_relay_body(RelayFrame(in[0]), in.subspan(kRelayHead, len)));
  return RelayDecoded{std::move(m), kRelayHead + len};
}

// Lengths are not checked here; Data beyond kRelayMaxData would be refused by the reader's
// relay_body_length.
std::vector<uint8_t> encode_relay_frame(const RelayMessage& m) {
  std::vector<uint8_t> out;
  out.reserve(kRelayHead + 36 + m.bytes.size());
  out.push_back(uint8_t(m.type));
  // Holds the place of the length, which is filled in once the body is written.
  relay_put32(out, 0);
  switch (m.type) {
    case RelayFrame::Challenge:
    case RelayFrame::Ping:
    case RelayFrame::Pong: out.insert(out.end(), m.bytes.begin(), m.bytes.end()); break;
    case RelayFrame::Ready: break;
    case RelayFrame::Proof:
      out.insert(out.end(), m.peer.bytes.begin(), m.peer.bytes.end());
      out.insert(out.end(), m.bytes.begin(), m.bytes.end());
      break;
    case RelayFrame::Dial:
    case RelayFrame::Incoming:
      relay_put32(out, m.stream);
      out.insert(out.end(), m.peer.bytes.begin(), m.peer.bytes.end());
      break;
    case RelayFrame::Data:
      relay_put32(out, m.stream);
      out.insert(out.end(), m.bytes.begin(), m.bytes.end());
      break;
    case RelayFrame::Credit:
      relay_put32(out, m.stream);
      relay_put32(out, m.credit);
      break;
    case RelayFrame::Close:
      relay_put32(out, m.stream);
      out.push_back(uint8_t(m.reason));
      break;
  }
  const uint32_t len = uint32_t(out.size() - kRelayHead);
  out[1] = uint8_t(len >> 24), out[2] = uint8_t(len >> 16), out[3] = uint8_t(len >> 8), out[4] = uint8_t(len);
  return out;
}

std::vector<uint8_t> relay_proof_text(std::span<const uint8_t> challenge) {
  std::vector<uint8_t> m(kRelayProofLabel.begin(), kRelayProofLabel.end());
  m.push_back(0);
  m.insert(m.end(), challenge.begin(), challenge.end());
  return m;
}

std::array<uint8_t, 64> relay_proof(const SecretKey& key, std::span<const uint8_t> challenge) {
  return key.sign(relay_proof_text(challenge));
}

bool relay_proof_holds(const RelayMessage& proof, std::span<const uint8_t> challenge) {
  return proof.type == RelayFrame::Proof && proof.bytes.size() == 64 &&
         challenge.size() == kRelayChallengeLen &&
         verify_signature(proof.peer, relay_proof_text(challenge), proof.bytes);
}

async::Task<RelayMessage> read_relay_frame(stream::Stream& s, std::vector<uint8_t>& buf) {
  std::array<uint8_t, kRelayHead> head{};
  auto r = co_await stream::read_exact(s, head);
  if (!r) co_return fail(r.error());
  auto len = relay_body_length(head);
  if (!len) co_return fail(len.error());
  // At most kRelayMaxBody bytes after the check above. The resize and the next read overwrite what
  // an earlier message from this buffer points to.
  buf.resize(*len);
  if (*len > 0) {
    auto b = co_await stream::read_exact(s, buf);
    if (!b) co_return fail(b.error());
  }
  co_return parse_relay_body(RelayFrame(head[0]), buf);
}

}  // namespace avelin::p2p
