// Bytes from the other side of a relay connection, read frame after frame as the relay and
// the endpoint's client read them: reading never crashes nor reads past the input, a frame
// it takes writes back to the same bytes, an incomplete one is a true prefix, and a proof
// holds only for the key and challenge it was made with.
#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "p2p/relay_frame.hpp"

namespace p2p = avelin::p2p;
using avelin::fuzz::check;

namespace {

const p2p::SecretKey& relay_fuzz_signer() {
  static const p2p::SecretKey k = p2p::SecretKey::from_bytes({9, 9, 9});
  return k;
}

void relay_fuzz_message(const p2p::RelayMessage& m, std::span<const uint8_t> frame) {
  const auto again = p2p::encode_relay_frame(m);
  check(std::equal(again.begin(), again.end(), frame.begin(), frame.end()) ||
        // a close reason of a later version reads as Done and so writes back as Done
        (m.type == p2p::RelayFrame::Close && again.size() == frame.size()));
  if (m.type == p2p::RelayFrame::Challenge) {
    // Our proof for this challenge holds; the same proof for another challenge does not.
    const auto sig = p2p::relay_proof(relay_fuzz_signer(), m.bytes);
    p2p::RelayMessage proof{p2p::RelayFrame::Proof, 0, relay_fuzz_signer().public_key(), 0, p2p::RelayClose::Done, sig};
    check(p2p::relay_proof_holds(proof, m.bytes));
    auto other = std::vector<uint8_t>(m.bytes.begin(), m.bytes.end());
    other[0] ^= 1;
    check(!p2p::relay_proof_holds(proof, other));
  }
  if (m.type == p2p::RelayFrame::Credit) check(m.credit > 0 && m.credit <= p2p::kRelayWindow);
  if (m.type == p2p::RelayFrame::Data) check(!m.bytes.empty() && m.bytes.size() <= p2p::kRelayMaxData);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  while (!in.empty()) {
    auto d = p2p::decode_relay_frame(in);
    if (!d) {
      // Refused from the head alone when the head is bad, else from the whole body.
      check(in.size() >= p2p::kRelayHead);
      return 0;
    }
    if (!d->message) {
      check(d->used == 0);
      if (in.size() >= p2p::kRelayHead) {
        auto len = p2p::relay_body_length(in.first<p2p::kRelayHead>());
        check(len && in.size() < p2p::kRelayHead + *len);
      }
      return 0;
    }
    check(d->used >= p2p::kRelayHead && d->used <= in.size() &&
          d->used <= p2p::kRelayHead + p2p::kRelayMaxBody);
    relay_fuzz_message(*d->message, in.first(d->used));
    in = in.subspan(d->used);
  }
  return 0;
}
