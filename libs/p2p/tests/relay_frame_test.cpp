// The relay's frames: what each side writes reads back, and a bad head is refused before its
// body is taken in.
#include "p2p/relay_frame.hpp"

#include <gtest/gtest.h>

#include <array>

#include "stream/stream.hpp"

namespace avelin::p2p {
namespace {

// Writes a head of type and big-endian length, then `body_bytes` bytes of value 1. The two sizes
// are separate so that a head can promise more than follows: (6, 100, 40) gives 45 bytes whose
// head announces 100.
std::vector<uint8_t> relay_test_frame(uint8_t type, uint32_t len, size_t body_bytes) {
  std::vector<uint8_t> f{type, uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
  f.resize(f.size() + body_bytes, 1);
  return f;
}

TEST(RelayFrameTest, EveryMessageReadsBackAsWritten) {
  const auto key = SecretKey::generate();
  const std::array<uint8_t, 32> challenge{1, 2, 3};
  const auto sig = relay_proof(key, challenge);
  // The largest payload a data frame may carry, so the round trip covers the upper limit too.
  const std::vector<uint8_t> data(kRelayMaxData, 7);
  const PeerId id = key.public_key();
  const auto D = RelayClose::Done;
  // type, stream, peer, credit, reason, bytes
  const RelayMessage all[] = {
      {RelayFrame::Challenge, 0, {}, 0, D, challenge},
      {RelayFrame::Proof, 0, id, 0, D, sig},
      {RelayFrame::Ready, 0, {}, 0, D, {}},
      {RelayFrame::Dial, 5, id, 0, D, {}},
      {RelayFrame::Incoming, kRelayIncomingBit | 9, id, 0, D, {}},
      {RelayFrame::Data, 5, {}, 0, D, data},
      {RelayFrame::Credit, 5, {}, uint32_t(kRelayWindow), D, {}},
      {RelayFrame::Close, 5, {}, 0, RelayClose::NoPeer, {}},
  };
  // All frames are joined into one buffer, as a stream would deliver them. Each decode must report
  // in `used` exactly what it took, or the next one starts at the wrong byte.
  std::vector<uint8_t> wire;
  for (const auto& m : all) {
    auto f = encode_relay_frame(m);
    wire.insert(wire.end(), f.begin(), f.end());
  }
  std::span<const uint8_t> in = wire;
  for (const auto& m : all) {
    auto d = decode_relay_frame(in);
    ASSERT_TRUE(d && d->message) << int(m.type);
    // All fields are compared, including those a frame type has no use for, which must come back
    // with the defaults given in the table.
    EXPECT_EQ(d->message->type, m.type);
    EXPECT_EQ(d->message->stream, m.stream);
    EXPECT_EQ(d->message->peer, m.peer);
    EXPECT_EQ(d->message->credit, m.credit);
    EXPECT_EQ(d->message->reason, m.reason);
    EXPECT_TRUE(std::ranges::equal(d->message->bytes, m.bytes));
    in = in.subspan(d->used);
  }
  EXPECT_TRUE(in.empty());
}

TEST(RelayFrameTest, BadFramesAreRefusedAndPartOnesWaitForMore) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<stream::StreamErrc> error;  // none: incomplete, wait for more
  };
  // Oversize lengths come with no body at all, so the refusal has to follow from the head. The
  // credit frames are written out in full: type 7, length 8, stream 1, then the amount. The last
  // amount is 0x00040001, or 262145.
  const Case cases[] = {
      {"a head alone", {6, 0, 0}, std::nullopt},
      {"a body not all there", relay_test_frame(6, 100, 40), std::nullopt},
      {"an oversize data frame, from its head", relay_test_frame(6, kRelayMaxBody + 1, 0),
       stream::StreamErrc::TooLarge},
      {"a length of 4 GiB", relay_test_frame(6, 0xffffffffu, 0), stream::StreamErrc::TooLarge},
      {"an unknown type", relay_test_frame(42, 1, 1), stream::StreamErrc::Protocol},
      {"data without bytes", relay_test_frame(6, 4, 4), stream::StreamErrc::Protocol},
      {"a short challenge", relay_test_frame(1, 31, 31), stream::StreamErrc::Protocol},
      {"a ready with a body", relay_test_frame(3, 1, 1), stream::StreamErrc::TooLarge},
      {"no credit", {7, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0}, stream::StreamErrc::Protocol},
      {"credit beyond the window", {7, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0x04, 0, 1}, stream::StreamErrc::Protocol},
  };
  // The decoder has two ways of giving no message: a result with an empty `message` means more
  // bytes are needed, and an error means the stream is bad. Mixing them up would leave a reader
  // waiting on a broken stream or dropping a good one.
  for (const auto& c : cases) {
    auto d = decode_relay_frame(c.bytes);
    if (!c.error) {
      ASSERT_TRUE(d) << c.what;
      EXPECT_FALSE(d->message) << c.what;
      continue;
    }
    ASSERT_FALSE(d) << c.what;
    EXPECT_TRUE(d.error().is(*c.error)) << c.what << ": " << d.error().to_string();
  }
}

TEST(RelayFrameTest, AProofHoldsOnlyForItsKeyAndChallenge) {
  const auto key = SecretKey::generate(), other = SecretKey::generate();
  std::array<uint8_t, 32> challenge{};
  challenge.fill(3);
  const auto sig = relay_proof(key, challenge);
  // The check takes the key from the `peer` field of the proof, so the id and the signature have
  // to belong together.
  RelayMessage proof{RelayFrame::Proof, 0, key.public_key(), 0, RelayClose::Done, sig};
  EXPECT_TRUE(relay_proof_holds(proof, challenge));
  auto changed = challenge;
  // Flips one bit in the last byte, so a check that ignored the end of the challenge would be
  // caught.
  changed[31] ^= 1;
  EXPECT_FALSE(relay_proof_holds(proof, changed));
  proof.peer = other.public_key();  // someone else's id with our signature
  EXPECT_FALSE(relay_proof_holds(proof, challenge));
  // The bare challenge signed (no label) is no proof: a signature made for another purpose.
  const auto bare = key.sign(challenge);
  EXPECT_FALSE(relay_proof_holds({RelayFrame::Proof, 0, key.public_key(), 0, RelayClose::Done, bare}, challenge));
}

}  // namespace
}  // namespace avelin::p2p
