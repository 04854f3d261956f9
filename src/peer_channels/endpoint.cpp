/*
 * Starts the account's realtime endpoint on first use and hands out references to it. The instance
 * sits in a slot of the context under peer_channels_lock, and each PeerChannelsRef carries a read
 * guard, so a writer waits until running operations are done.
 */
#include "peer_channels/endpoint.hpp"

#include <boost/asio/this_coro.hpp>

#include "context/context.hpp"
#include "context/metadata_relay.hpp"
#include "log/log.hpp"
#include "p2p/direct_addrs.hpp"
#include "p2p/relay_client.hpp"

namespace avelin {

PeerAddress PeerChannels::get_node_address() const {
  // Direct addresses are known as soon as the listener is bound.
  return router->endpoint()->node_addr();
}

async::Task<void> PeerChannels::close() {
  co_await gossip->shutdown();
  co_await router->shutdown();
  co_return ok();
}

async::Task<std::shared_ptr<PeerChannels>> init_peer_channels(Context& ctx) {
  log_info(ctx, "Initializing peer channels.");
  // The endpoint and the gossip layer share this key, and its public half ends each sent message.
  // Receivers compare that trailer with the signer, so the keys must stay the same.
  auto secret = p2p::SecretKey::generate();
  p2p::EndpointOptions o;
  o.secret = secret;
  o.alpns = {std::string(p2p::kGossipAlpn)};
  // The server's relay is the home relay, else the deployment's; without either peers are
  // dialled by their direct addresses alone (no default relays are operated for this
  // transport).
  o.relay = p2p::RelayMode::Default;
  auto reading = home_relay_url(ctx);
  AV_CO_TRY(auto relay, co_await std::move(reading));
  if (relay) {
    // An unusable relay costs only a warning; the endpoint still starts, with the default mode.
    if (auto hp = p2p::relay_host_port(*relay); !hp) {
      log_warn(ctx, "Not using the relay " + *relay + ": " + hp.error().to_string());
    } else {
      o.relay = p2p::RelayMode::Custom;
      o.relay_url = std::move(relay);
      o.relay_trust = relay_trust_for_tests();
    }
  }
  auto ex = co_await boost::asio::this_coro::executor;
  auto ep = co_await p2p::Endpoint::bind(ex, std::move(o));
  if (!ep) co_return fail(std::move(ep.error()).context("Failed to bind the realtime endpoint"));
  p2p::GossipOptions go;
  go.max_message_size = kRealtimeMaxMessageSize;
  auto state = std::make_shared<PeerChannels>();
  state->gossip = p2p::Gossip::start(*ep, secret, go);
  // The connection handler keeps gossip alive by its own pointer. Capturing state instead would
  // make a cycle, as state owns the router.
  auto gossip = state->gossip;
  state->router = p2p::Router::start(
      *ep, {{std::string(p2p::kGossipAlpn), [gossip](p2p::ConnectionPtr c) { gossip->handle_connection(std::move(c)); }}});
  state->public_key = secret.public_key();
  co_return state;
}

async::Task<PeerChannelsRef> get_or_init_peer_channels(Context& ctx) {
  AV_CO_TRY(bool enabled, ctx.get_config_bool(Config::WebxdcRealtimeEnabled));
  if (!enabled) co_return fail(std::string(kRealtimeDisabled));
  {
    // The read guard must end with this block, since asking for the write lock while holding it
    // would deadlock.
    auto read = co_await ctx.peer_channels_lock().read();
    if (auto s = std::static_pointer_cast<PeerChannels>(ctx.peer_channels_slot()))
      co_return PeerChannelsRef(std::move(read), std::move(s));
  }
  auto write = co_await ctx.peer_channels_lock().write();
  // Another first use may have filled the slot during the wait; without this second look two
  // endpoints would be made.
  if (auto s = std::static_pointer_cast<PeerChannels>(ctx.peer_channels_slot()))
    co_return PeerChannelsRef(async::RwLock::downgrade(std::move(write)), std::move(s));
  auto made = co_await init_peer_channels(ctx);
  // The slot stays empty on failure, so the next call tries again.
  if (!made) co_return fail(std::move(made.error()));
  ctx.peer_channels_slot() = *made;
  // Downgrading leaves no gap in which another writer could empty the slot.
  co_return PeerChannelsRef(async::RwLock::downgrade(std::move(write)), std::move(*made));
}

// Starts nothing: an empty slot gives none, and the read guard is released on return.
async::Awaitable<std::optional<PeerChannelsRef>> get_running_peer_channels(Context& ctx) {
  auto read = co_await ctx.peer_channels_lock().read();
  auto s = std::static_pointer_cast<PeerChannels>(ctx.peer_channels_slot());
  if (!s) co_return std::nullopt;
  co_return PeerChannelsRef(std::move(read), std::move(s));
}

}  // namespace avelin
