// A gossip message from a neighbour (what follows its length): reading never crashes and
// writes back to the same bytes; a data frame reads its parts in place, passes the signature
// check only when signed by its origin, and its realtime payload names that origin; a peer
// list keeps what was written of it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "p2p/gossip_frame.hpp"
#include "peer_channels/channels.hpp"

namespace p2p = avelin::p2p;
using avelin::fuzz::check;

namespace {

const p2p::SecretKey& signer() {
  static const p2p::SecretKey k = p2p::SecretKey::from_bytes({7, 7, 7});
  return k;
}

void data_frame(const p2p::TopicId& topic, std::span<const uint8_t> body) {
  auto f = p2p::read_data_frame(body);
  if (body.size() < p2p::kGossipDataHead - p2p::kGossipHead) check(!f);
  if (f) {
    check(std::equal(f->id.begin(), f->id.end(), body.begin()));
    check(std::equal(f->origin.bytes.begin(), f->origin.bytes.end(), body.begin() + 16));
    check(f->signature.size() == 64 && f->payload.size() == body.size() - 112);
    const bool good = p2p::signed_by_origin(topic, *f);
    if (auto data = avelin::realtime_payload(f->payload, f->origin)) {
      check(data->size() + avelin::kRealtimeTrailer == f->payload.size());
      check(std::equal(f->origin.bytes.begin(), f->origin.bytes.end(), f->payload.end() - 32));
    }
    // Another topic never carries the same signature.
    p2p::TopicId other = topic;
    other.bytes[0] ^= 1;
    if (good) check(!p2p::signed_by_origin(other, *f));
  }
  // The bytes as a payload that we sign: read back whole, and good only for their topic.
  p2p::FrameId id{};
  std::copy_n(body.begin(), std::min(body.size(), id.size()), id.begin());
  const auto ours = p2p::data_body(signer(), topic, id, body);
  auto back = p2p::read_data_frame(ours);
  check(back && back->id == id && back->origin == signer().public_key());
  check(std::equal(back->payload.begin(), back->payload.end(), body.begin(), body.end()));
  check(p2p::signed_by_origin(topic, *back));
}

void peer_list(std::span<const uint8_t> body) {
  const auto addrs = p2p::read_peers(body);
  check(addrs.size() <= (body.empty() ? 0 : body[0]));
  std::vector<std::string> again;
  for (const auto& a : addrs) {
    check(a.direct_addresses.size() <= p2p::kMaxDirectAddrs);
    again.push_back(p2p::to_json(a));
    if (again.back().size() > 0xffff) return;  // past what an entry's length can say
  }
  const auto reread = p2p::read_peers(p2p::peers_body(again));
  check(reread.size() == addrs.size());
  for (size_t i = 0; i < addrs.size(); ++i) check(reread[i].id == addrs[i].id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  auto m = p2p::read_gossip_message(in);
  check(m.has_value() == (size >= p2p::kGossipHead));
  if (!m) return 0;
  const auto whole = p2p::gossip_message(p2p::GossipMsg(m->type), m->topic, m->body);
  check(whole.size() == size + p2p::kGossipLen &&
        std::equal(whole.begin() + p2p::kGossipLen, whole.end(), in.begin()));
  const size_t len =
      (size_t(whole[0]) << 24) | (size_t(whole[1]) << 16) | (size_t(whole[2]) << 8) | whole[3];
  check(len == size);
  switch (p2p::GossipMsg(m->type)) {
    case p2p::GossipMsg::Data: data_frame(m->topic, m->body); break;
    case p2p::GossipMsg::Peers: peer_list(m->body); break;
    default: break;
  }
  return 0;
}
