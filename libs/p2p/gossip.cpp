/*
 * Floods signed messages among the peers of a topic, over at most one current link per peer. A
 * subscription registers a subscriber and joins the topic through its bootstrap peers, each either
 * over the link at hand or after a dial. Each link has a reader on its connection's strand that
 * cuts the byte stream into messages and hands them in batches to the gossip strand, where they
 * change the neighbour sets, reach the subscribers' event channels and go on to other neighbours.
 * Links, topics, dials and seen ids belong to that strand, so entry points from outside hop onto
 * it first; the subscription counts have a mutex instead.
 */
#include "p2p/gossip.hpp"

#include <openssl/rand.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <unordered_set>

#include "async/task_fwd.hpp"
#include "base/log.hpp"
#include "p2p/strand_call.hpp"

namespace avelin::p2p {

namespace asio = boost::asio;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace {

using enum GossipMsg;
// Messages that may wait on one link. Beyond it, send() drops the new message, so a slow peer
// loses messages but holds up neither the strand nor the other links.
constexpr size_t kLinkQueue = 512;
// A length beyond this many times the largest frame is no gossip at all: the link ends.
constexpr size_t kAbsurd = 16;
// The most read from a link at once.
constexpr size_t kReadPiece = size_t(64) << 10;
// A link we dialled that broke is dialled again for its topics, after these waits (doubling),
// until the peer is a neighbour again or the attempts are spent: a relay that restarts, or a
// network that comes back, mends the channel without a new join.
constexpr std::chrono::milliseconds kRejoinFirst{250}, kRejoinMost{15'000};
constexpr int kRejoinAttempts = 12;

// Takes the leading bytes of the id as the hash. Our own ids are random bytes, so these are
// already evenly spread and need no further mixing.
struct FrameIdHash {
  size_t operator()(const FrameId& f) const noexcept {
    size_t h;
    std::memcpy(&h, f.data(), sizeof h);
    return h;
  }
};

// A view, not a copy: the string must outlive every use of the span. A temporary passed within one
// full expression lasts long enough.
std::span<const uint8_t> as_bytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Strand state but for the two constants.
struct Link {
  PeerId id;
  ConnectionPtr conn;
  // Messages not yet written, in order; one writer at a time takes them.
  std::deque<std::vector<uint8_t>> out;
  // `writing`: a writer coroutine owns the front of the queue. `ended`: send() takes nothing more
  // for this link, though a running writer may still drain what end_link() left queued.
  bool writing = false, ended = false;
  bool outgoing = false;  // we dialled it
  // Start of the current one-second window and the Data messages counted in it; on_data() limits
  // the peer's rate with them.
  Clock::time_point window = Clock::now();
  size_t frames_in_window = 0;
};

}  // namespace

// What the sender and receiver handles of one subscription share. The topic's list holds it
// weakly, so the handles alone decide its lifetime, and its destructor starts the unsubscribe. Its
// own pointer to the state is weak too, so a forgotten subscription does not keep the gossip layer
// alive.
struct TopicSubscriber {
  std::weak_ptr<Gossip::State> st;
  TopicId topic;
  async::Channel<GossipEvent> events;
  // `joined_sent`: the subscriber has had its one Joined event, and later changes come as
  // NeighborUp and NeighborDown. `lagged`: an event was lost to a full channel and the reader has
  // not yet been told.
  bool joined_sent = false, lagged = false;
  explicit TopicSubscriber(size_t cap) : events(cap) {}
  ~TopicSubscriber();
};

struct Gossip::State : std::enable_shared_from_this<Gossip::State> {
  // Members are initialised in the order of their declaration, so `strand` reads the executor from
  // `e` before `ep` moves it away. Keep `strand` declared ahead of `ep`.
  State(std::shared_ptr<Endpoint> e, SecretKey s, GossipOptions o)
      : strand(asio::make_strand(e->executor())), ep(std::move(e)), secret(s), opt(o) {}

  struct Topic {
    std::vector<std::weak_ptr<TopicSubscriber>> subs;
    std::set<PeerId> neighbors;
  };

  Connection::Strand strand;
  std::shared_ptr<Endpoint> ep;
  SecretKey secret;
  GossipOptions opt;
  mutable std::mutex count_mu;  // for subscriptions() from outside the strand
  std::map<TopicId, size_t> counts;

  // Strand state.
  std::map<TopicId, Topic> topics;
  // The current link per peer. A replaced link leaves this map at once, while its reader and
  // writer may run on for a while, holding it by shared pointer.
  std::map<PeerId, std::shared_ptr<Link>> links;
  std::map<PeerId, std::set<TopicId>> dialling;  // topics to join once the dial is through
  struct Rejoin {
    std::set<TopicId> topics;
    int attempts = 0;
    std::shared_ptr<asio::steady_timer> timer;
  };
  std::map<PeerId, Rejoin> rejoining;
  // The set answers lookups and the deque keeps the order of arrival for eviction. Both must hold
  // the same ids, so add them through remember().
  std::unordered_set<FrameId, FrameIdHash> seen;
  std::deque<FrameId> seen_order;
  // Random bytes for the ids of our own frames, drawn for 64 ids at a time: a draw for
  // each frame took about a tenth of the time to sign it.
  std::array<uint8_t, 64 * sizeof(FrameId)> id_pool;
  // Starts at the full size, which marks the pool as used up, so the first broadcast fills it.
  size_t id_pool_used = id_pool.size();
  bool closed = false;

  // --- events to subscribers ---
  void emit(Topic& t, const GossipEvent& e) {
    for (auto& w : t.subs)
      if (auto s = w.lock()) push(*s, e);
  }
  // Puts a Lagged marker in front of the first event after a gap. With room for two and A and B
  // waiting, C is dropped and sets `lagged`; once the reader takes A, D finds one free slot, which
  // goes to the marker, so D is dropped as well and `lagged` is set again. While even the marker
  // finds no room, the event is dropped with it.
  void push(TopicSubscriber& s, GossipEvent e) {
    if (s.lagged) {
      GossipEvent lag;
      lag.kind = GossipEvent::Kind::Lagged;
      if (!s.events.try_send(std::move(lag))) return;
      s.lagged = false;
    }
    if (!s.events.try_send(std::move(e))) s.lagged = true;
  }
  void neighbor_up(const TopicId& topic, const PeerId& p) {
    auto it = topics.find(topic);
    // A failed insert means that the peer is already a neighbour, as when both sides' Joins cross,
    // and nothing is announced twice.
    if (it == topics.end() || !it->second.neighbors.insert(p).second) return;
    // The peer is back on this topic, so the topic needs no more redialling. Erasing the entry is
    // enough to stop a pending timer: its handler looks the entry up again and finds none.
    if (auto r = rejoining.find(p); r != rejoining.end() && r->second.topics.erase(topic) && r->second.topics.empty())
      rejoining.erase(r);
    for (auto& w : it->second.subs) {
      auto s = w.lock();
      if (!s) continue;
      GossipEvent e;
      // The list already includes `p`, so the first neighbour is reported by Joined alone. The
      // flag stays set when all neighbours go, and a later return is then a NeighborUp.
      if (!s->joined_sent) {
        s->joined_sent = true;
        e.kind = GossipEvent::Kind::Joined;
        e.neighbors.assign(it->second.neighbors.begin(), it->second.neighbors.end());
      } else {
        e.kind = GossipEvent::Kind::NeighborUp;
        e.peer = p;
      }
      push(*s, std::move(e));
    }
  }
  void neighbor_down(const TopicId& topic, const PeerId& p) {
    auto it = topics.find(topic);
    if (it == topics.end() || it->second.neighbors.erase(p) == 0) return;
    GossipEvent e;
    e.kind = GossipEvent::Kind::NeighborDown;
    e.peer = p;
    for (auto& w : it->second.subs)
      if (auto s = w.lock(); s && s->joined_sent) push(*s, e);
  }

  // --- links ---
  void send(const PeerId& p, std::vector<uint8_t> m) {
    auto it = links.find(p);
    if (it == links.end()) return;
    const auto& link = it->second;
    if (link->ended || link->out.size() >= kLinkQueue) return;  // a full queue drops
    link->out.push_back(std::move(m));
    if (link->writing) return;
    // Set before the spawn because the writer may run before co_spawn returns. A send that comes
    // while the writer is suspended just appends, which keeps one writer per link and the messages
    // in order.
    link->writing = true;
    // Spawned on this strand from this strand, the writer starts in place: a message goes
    // out within the call that sends it.
    auto self = shared_from_this();
    asio::co_spawn(strand, [self, link]() { return self->writer(link); }, asio::detached);
  }
  // No more messages for the link: those queued go out, then the connection ends.
  void end_link(Link& link) {
    // Lets a running writer finish the queue and close the connection itself; with no writer there
    // is nothing queued, so it closes here.
    link.ended = true;
    if (!link.writing) link.conn->close_now();
  }
  void join_via(const PeerId& p, const TopicId& topic) {
    if (p == ep->id() || closed) return;
    if (links.contains(p)) {
      // The Join carries our own address, so that the peer can store it and pass it on to later
      // joiners.
      const auto body = to_json(ep->node_addr());
      send(p, gossip_message(Join, topic, as_bytes(body)));
      return;
    }
    auto& pending = dialling[p];
    // Read before the insert: a second topic wanted from the same peer during a dial joins the set
    // and shares that dial.
    const bool started = !pending.empty();
    pending.insert(topic);
    if (started || links.size() >= opt.max_peers) return;
    auto self = shared_from_this();
    asio::co_spawn(
        ep->executor(),
        [self, p]() -> async::Awaitable<void> {
          // Runs off the strand, so a slow dial does not block gossip. Just the id is given; the
          // addresses come from the endpoint's address book, which must know the peer by then.
          auto c = co_await self->ep->connect(NodeAddr{p, std::nullopt, {}}, std::string(kGossipAlpn));
          auto op = [self, p, &c]() -> async::Awaitable<void> {
                // Takes the whole set, with the topics added while the dial ran, and clears the
                // entry so that a later join_via() may dial again.
                auto topics = std::move(self->dialling[p]);
                self->dialling.erase(p);
                if (!c) {
                  plog::info("gossip: cannot reach " + p.short_hex() + ": " + c.error().to_string());
                  if (self->rejoining.contains(p)) self->schedule_rejoin(p);
                  co_return;
                }
                // Comes before the joins: with the link registered, join_via() sends a Join over
                // it instead of dialling. Topics unsubscribed in the meantime are skipped.
                self->add_link(*c, true);
                for (const auto& t : topics)
                  if (self->topics.contains(t)) self->join_via(p, t);
              };
          co_await asio::co_spawn(self->strand, std::move(op), use_awaitable);
        },
        asio::detached);
  }

  // Dials `p` again after the next wait of its backoff, for the topics still subscribed
  // that it is not a neighbour in.
  void schedule_rejoin(const PeerId& p) {
    auto it = rejoining.find(p);
    if (it == rejoining.end() || closed) return;
    auto& r = it->second;
    if (r.attempts >= kRejoinAttempts) {
      plog::info("gossip: gave up rejoining " + p.short_hex());
      rejoining.erase(it);
      return;
    }
    // The waits are 250, 500, 1000, 2000, 4000 and 8000 ms; the seventh would be 16000 and is cut
    // to 15000, as are the rest. Twelve attempts thus spend about 106 seconds waiting, besides the
    // time of the dials.
    const auto wait = std::min<std::chrono::milliseconds>(kRejoinFirst * (1 << r.attempts), kRejoinMost);
    ++r.attempts;
    r.timer = std::make_shared<asio::steady_timer>(strand, wait);
    auto self = shared_from_this();
    r.timer->async_wait([self, p, timer = r.timer](boost::system::error_code ec) {
      auto it = self->rejoining.find(p);
      // Comparing the timers tells whether this wait is still the current one: the entry may have
      // been erased and made anew, with another timer, since this one was set.
      if (ec || self->closed || it == self->rejoining.end() || it->second.timer != timer) return;
      std::erase_if(it->second.topics, [&](const TopicId& t) {
        auto topic = self->topics.find(t);
        return topic == self->topics.end() || topic->second.neighbors.contains(p);
      });
      if (it->second.topics.empty()) {
        self->rejoining.erase(it);
        return;
      }
      // Loops over a copy, because a dial that fails at once can lead back to schedule_rejoin(),
      // which may erase the entry.
      for (const auto& t : std::set<TopicId>(it->second.topics)) self->join_via(p, t);
    });
  }

  void add_link(ConnectionPtr c, bool outgoing = false) {
    if (closed || c->remote_id() == ep->id()) {
      c->close_now();
      return;
    }
    // A peer that already has a link gets through even at the limit, since the new link replaces
    // the old one and the count stays the same.
    if (!links.contains(c->remote_id()) && links.size() >= opt.max_peers) {
      c->close_now();
      return;
    }
    auto link = std::make_shared<Link>();
    link->id = c->remote_id();
    link->conn = c;
    link->outgoing = outgoing;
    if (auto old = links.find(link->id); old != links.end()) end_link(*old->second);
    links[link->id] = link;
    auto self = shared_from_this();
    // On the connection's strand, the reader takes what arrives without a hop between the
    // two; it comes to the gossip strand only to hand the messages over.
    asio::co_spawn(c->strand(), [self, link]() { return self->reader(link); }, asio::detached);
  }

  // On the gossip strand: writes the link's queue until it is empty.
  async::Awaitable<void> writer(std::shared_ptr<Link> link) {
    while (!link->out.empty()) {
      // Moved out before the write, so the bytes stay put in this frame while the queue changes
      // during the wait.
      auto m = std::move(link->out.front());
      link->out.pop_front();
      auto r = co_await link->conn->write_all(m);
      if (!r) {
        // Ending the link and emptying the queue ends the loop too, and the close below wakes the
        // reader, which does the clean-up.
        link->ended = true;
        link->out.clear();
      }
    }
    link->writing = false;
    if (link->ended) link->conn->close_now();
  }

  async::Awaitable<void> reader(std::shared_ptr<Link> link) {
    auto self = shared_from_this();
    // What came from the link and is not yet handled. It is read in pieces of up to
    // kReadPiece, so that the messages of a burst take one read and one visit of the strand
    // between them, not two reads and a visit each.
    std::vector<uint8_t> in;
    std::vector<std::span<const uint8_t>> whole;
    for (;;) {
      // `at` is the start of the first unhandled message in `in`; `need` is how many bytes from
      // there are wanted before anything more can be handled.
      size_t at = 0, need = kGossipLen;
      bool broken = false;
      whole.clear();
      while (in.size() - at >= kGossipLen) {
        const uint8_t* h = in.data() + at;
        // The length is big-endian and excludes its own prefix: the bytes 00 00 01 02 mean 258.
        // Once a length is implausible, the place of the next message is unknown, so the link
        // cannot go on.
        const size_t len = (size_t(h[0]) << 24) | (size_t(h[1]) << 16) | (size_t(h[2]) << 8) | size_t(h[3]);
        if (len > opt.max_message_size * kAbsurd || len < kGossipHead) {
          broken = true;
          break;
        }
        if (in.size() - at - kGossipLen < len) {
          need = kGossipLen + len;
          break;
        }
        // too large: dropped
        if (len <= opt.max_message_size) whole.emplace_back(in.data() + at + kGossipLen, len);
        // Also steps over a message that was too large, which keeps the reader in step with the
        // stream.
        at += kGossipLen + len;
      }
      if (broken) break;
      if (!whole.empty()) {
        auto op1 = [self, link, &whole]() {
          for (const auto& m : whole) self->handle(*link, m);
        };
        // The spans in `whole` point into `in`, so the buffer must not change until the strand has
        // handled them all; hence the wait before the erase.
        co_await call_on(strand, std::move(op1));
      }
      in.erase(in.begin(), in.begin() + std::ptrdiff_t(at));
      const size_t kept = in.size();
      // Makes room for the rest of a partial message or one read piece, whichever is more. With
      // 100 bytes kept and 70000 needed, the buffer becomes 70000 and the read may take 69900. The
      // second resize cuts it back to what really came.
      in.resize(std::max(need, kept + kReadPiece));
      auto n = co_await link->conn->read_some(std::span(in).subspan(kept));
      if (!n || *n == 0) break;
      in.resize(kept + *n);
    }
    link->conn->close_now();
    auto op2 = [self, link]() {
      link->ended = true;
      link->out.clear();
      auto it = self->links.find(link->id);
      // If a newer link has taken the peer's place, this one goes quietly and the neighbour sets
      // stay as they are.
      if (it != self->links.end() && it->second == link) {
        self->links.erase(it);
        std::set<TopicId> lost;
        for (auto& [topic, t] : self->topics)
          if (t.neighbors.contains(link->id)) {
            lost.insert(topic);
            self->neighbor_down(topic, link->id);
          }
        // Only the side that dialled dials again, so that the two do not cross.
        if (link->outgoing && !lost.empty() && !self->closed) {
          auto& r = self->rejoining[link->id];
          r.topics.insert(lost.begin(), lost.end());
          // A fresh loss starts the backoff from its first wait.
          r.attempts = 0;
          self->schedule_rejoin(link->id);
        }
      }
    };
    co_await call_on(strand, std::move(op2));
  }

  // Stores the address in a Join or Accept just when it names the peer at the other end of the
  // link. An unreadable or foreign one is ignored and the message still counts.
  void learn_sender(const Link& from, std::span<const uint8_t> body) {
    auto addr = node_addr_from_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (addr && addr->id == from.id) ep->add_node_addr(*addr);
  }

  void handle(Link& from, std::span<const uint8_t> m) {
    const auto msg = read_gossip_message(m);
    if (!msg) return;
    const TopicId& topic = msg->topic;
    const auto body = msg->body;
    auto it = topics.find(topic);
    const bool subscribed = it != topics.end();
    switch (GossipMsg(msg->type)) {
      case Join: {
        if (!subscribed) {
          send(from.id, gossip_message(Refuse, topic, {}));
          return;
        }
        learn_sender(from, body);
        auto& t = it->second;
        // A peer that is already a neighbour is accepted again even when the set is full, so a
        // repeated Join over a new link succeeds.
        if (!t.neighbors.contains(from.id) && t.neighbors.size() >= opt.max_neighbors) {
          send(from.id, gossip_message(Refuse, topic, {}));
          return;
        }
        send(from.id, gossip_message(Accept, topic, as_bytes(to_json(ep->node_addr()))));
        // The neighbour exchange: the joiner learns whom we know on the topic.
        std::vector<std::string> known;
        for (const auto& n : t.neighbors) {
          if (n == from.id) continue;
          if (auto a = ep->known_addr(n)) known.push_back(to_json(*a));
        }
        if (!known.empty()) send(from.id, gossip_message(Peers, topic, peers_body(known)));
        neighbor_up(topic, from.id);
        return;
      }
      case Accept:
        if (!subscribed) return;
        learn_sender(from, body);
        neighbor_up(topic, from.id);
        return;
      case Peers: {
        if (!subscribed) return;
        // Neighbours are added when the Accept arrives, not here, so the joins begun in this loop
        // are counted apart. With a limit of 8, six neighbours and five new names, two are tried:
        // 6+0 and 6+1 are below 8, 6+2 is not.
        size_t dialled = 0;
        for (const auto& addr : read_peers(body)) {
          if (addr.id == ep->id()) continue;
          ep->add_node_addr(addr);
          auto& t = it->second;
          if (!t.neighbors.contains(addr.id) && t.neighbors.size() + dialled < opt.max_neighbors) {
            ++dialled;
            join_via(addr.id, topic);
          }
        }
        return;
      }
      case Leave:
        neighbor_down(topic, from.id);
        return;
      case Refuse:
        // Nothing to undo: sending a Join adds no neighbour by itself.
        return;
      case Data:
        // on_data() copies the frame id before it parses the rest, so the length must be checked
        // first.
        if (!subscribed || m.size() < kGossipDataHead) return;
        on_data(from, it->second, topic, m);
        return;
      default:
        return;
    }
  }

  // Returns false for a known id. Beyond the capacity the oldest id goes and would count as new
  // again, so the capacity has to cover the time in which copies still circulate.
  bool remember(const FrameId& id) {
    if (!seen.insert(id).second) return false;
    seen_order.push_back(id);
    while (seen_order.size() > opt.seen_capacity) {
      seen.erase(seen_order.front());
      seen_order.pop_front();
    }
    return true;
  }

  void on_data(Link& from, Topic& t, const TopicId& topic, std::span<const uint8_t> m) {
    const auto now = Clock::now();
    if (now - from.window >= std::chrono::seconds(1)) {
      from.window = now;
      from.frames_in_window = 0;
    }
    // Counts duplicates and bad frames too. With a limit of 100, the 101st frame is dropped, and
    // so are those after it until a second has passed since the window began.
    if (++from.frames_in_window > opt.frames_per_second) return;
    // A frame seen before is dropped before its origin key is looked at.
    FrameId id;
    std::memcpy(id.data(), m.data() + kGossipHead, id.size());
    if (seen.contains(id)) return;
    const auto frame = read_data_frame(m.subspan(kGossipHead));
    if (!frame || frame->origin == ep->id()) return;
    if (!signed_by_origin(topic, *frame)) return;
    // Remembered after the signature check, not before: otherwise a badly signed frame could use
    // up the id and the genuine one would be dropped as a duplicate.
    remember(frame->id);
    GossipEvent e;
    e.kind = GossipEvent::Kind::Received;
    e.peer = from.id;
    e.origin = frame->origin;
    e.content.assign(frame->payload.begin(), frame->payload.end());
    emit(t, e);
    // Flood on: the same bytes to every other neighbour.
    const auto whole = gossip_message(Data, topic, m.subspan(kGossipHead));
    for (const auto& n : t.neighbors)
      if (n != from.id && n != frame->origin) send(n, whole);
  }

  // Signs the payload and queues it for the topic's neighbours. Success means no more than that:
  // there may be no neighbour, or a full queue may drop it. Our own subscribers get no event for
  // it.
  Result<void> broadcast(const TopicId& topic, std::span<const uint8_t> payload) {
    if (closed) return fail("the gossip layer is shut down");
    if (kGossipDataHead + payload.size() > opt.max_message_size)
      return fail("a gossip message may have at most " +
                  std::to_string(opt.max_message_size - kGossipDataHead) + " bytes of content, not " +
                  std::to_string(payload.size()));
    auto it = topics.find(topic);
    if (it == topics.end()) return fail("the topic is not subscribed");
    if (id_pool_used == id_pool.size()) {
      RAND_bytes(id_pool.data(), static_cast<int>(id_pool.size()));
      id_pool_used = 0;
    }
    FrameId id;
    std::memcpy(id.data(), id_pool.data() + id_pool_used, id.size());
    id_pool_used += id.size();
    // Our own frame may come back through other neighbours; knowing its id, on_data() drops it
    // before any signature check.
    remember(id);
    const auto m = gossip_message(Data, topic, data_body(secret, topic, id, payload));
    for (const auto& n : it->second.neighbors) send(n, m);
    return ok();
  }

  void unsubscribe(const TopicId& topic) {
    {
      std::lock_guard lk(count_mu);
      if (auto c = counts.find(topic); c != counts.end() && --c->second == 0) counts.erase(c);
    }
    auto it = topics.find(topic);
    if (it == topics.end()) return;
    // May clear several dropped subscribers at once. If two go together, the first call removes
    // both and ends the topic, and the second merely lowers the count and finds no topic.
    std::erase_if(it->second.subs, [](const auto& w) { return w.expired(); });
    if (!it->second.subs.empty()) return;
    for (const auto& n : it->second.neighbors) send(n, gossip_message(Leave, topic, {}));
    topics.erase(it);
  }
};

TopicSubscriber::~TopicSubscriber() {
  if (auto s = st.lock()) {
    // Posted: the last handle may go while the strand walks the subscriber list.
    asio::post(s->strand, [s, topic = topic] { s->unsubscribe(topic); });
  }
}

// Holds a copy of the subscription for the whole call, so the topic stays subscribed even if the
// handle goes while the call waits for the strand.
async::Task<> GossipSender::broadcast(std::vector<uint8_t> payload) const {
  auto sub = sub_;
  if (!sub) co_return fail("no subscription");
  auto st = sub->st.lock();
  if (!st) co_return fail("the gossip layer is gone");
  auto op3 = [st, sub, p = std::move(payload)]() { return st->broadcast(sub->topic, p); };
  co_return co_await call_on(st->strand, std::move(op3));
}

// A closed channel or an empty handle gives a default event, which stands for the end. Keep the
// receiver alive while this waits, since `sub_` is not copied here.
async::Awaitable<GossipEvent> GossipReceiver::next() {
  if (!sub_) co_return GossipEvent{};
  auto e = co_await sub_->events.receive();
  if (!e) co_return GossipEvent{};  // End
  co_return std::move(*e);
}

// Opens no connection itself. Links come from subscribe(), which dials, and from
// handle_connection(), to which the caller passes the incoming ones.
std::shared_ptr<Gossip> Gossip::start(std::shared_ptr<Endpoint> endpoint, SecretKey secret,
                                      GossipOptions options) {
  std::shared_ptr<Gossip> g(new Gossip());
  g->st_ = std::make_shared<State>(std::move(endpoint), secret, options);
  return g;
}

// Does not end the links: their readers hold the state and keep it running. Call shutdown() for
// that.
Gossip::~Gossip() = default;

void Gossip::handle_connection(ConnectionPtr c) {
  auto st = st_;
  // add_link() marks the link as not dialled by us, so if it breaks the other side is the one to
  // dial again.
  asio::dispatch(st->strand, [st, c = std::move(c)]() mutable { st->add_link(std::move(c)); });
}

async::Task<Subscription> Gossip::subscribe(TopicId topic, std::vector<PeerId> bootstrap) {
  auto st = st_;
  auto op4 = [st, topic, bootstrap = std::move(bootstrap)]() -> async::Task<Subscription> {
        if (st->closed) co_return fail("the gossip layer is shut down");
        auto sub = std::make_shared<TopicSubscriber>(st->opt.event_queue);
        sub->st = st;
        sub->topic = topic;
        // The reference stays valid through the rest of the body: a map does not move its
        // elements, and nothing here waits, so no unsubscribe can run in between.
        auto& t = st->topics[topic];
        t.subs.push_back(sub);
        {
          std::lock_guard lk(st->count_mu);
          ++st->counts[topic];
        }
        // Existing neighbours cause no further neighbor_up(), so a later subscriber would
        // otherwise not hear of them.
        if (!t.neighbors.empty()) {
          sub->joined_sent = true;
          GossipEvent e;
          e.kind = GossipEvent::Kind::Joined;
          e.neighbors.assign(t.neighbors.begin(), t.neighbors.end());
          st->push(*sub, std::move(e));
        }
        for (const auto& p : bootstrap)
          if (!t.neighbors.contains(p)) st->join_via(p, topic);
        Subscription s;
        // Both halves share the subscriber, so the topic is left after the last of them is gone.
        s.sender.sub_ = sub;
        s.receiver.sub_ = sub;
        co_return s;
      };
  co_return co_await asio::co_spawn(st->strand, std::move(op4), use_awaitable);
}

// Callable from any thread without the strand. A handle dropped a moment ago may still be counted,
// as its unsubscribe is posted.
size_t Gossip::subscriptions(const TopicId& topic) const {
  std::lock_guard lk(st_->count_mu);
  auto it = st_->counts.find(topic);
  return it == st_->counts.end() ? 0 : it->second;
}

async::Awaitable<void> Gossip::shutdown() {
  auto st = st_;
  auto op5 = [st]() -> async::Awaitable<void> {
        // Set first, so that the readers that end because of the closes below start no rejoin.
        st->closed = true;
        for (auto& [id, r] : st->rejoining)
          if (r.timer) r.timer->cancel();
        st->rejoining.clear();
        for (auto& [topic, t] : st->topics)
          for (auto& w : t.subs)
            if (auto s = w.lock()) s->events.close();
        for (auto& [id, link] : st->links) {
          // Unlike end_link(), discards what is queued. The links stay in the map until their
          // readers notice the close and remove them, which may be after this call returns.
          link->ended = true;
          link->out.clear();
          link->conn->close_now();
        }
        co_return;
      };
  co_await asio::co_spawn(st->strand, std::move(op5), use_awaitable);
}

}  // namespace avelin::p2p
