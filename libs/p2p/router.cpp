/*
 * Accepts an endpoint's connections in one loop and calls the handler registered for each one's
 * ALPN, until accept gives none.
 */
#include "p2p/router.hpp"
#include "async/task_fwd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace avelin::p2p {

std::shared_ptr<Router> Router::start(std::shared_ptr<Endpoint> endpoint,
                                      std::map<std::string, Handler> handlers) {
  auto r = std::make_shared<Router>();
  r->endpoint_ = std::move(endpoint);
  r->handlers_ = std::move(handlers);
  // The lambda holds r, so the router lives until run() ends.
  boost::asio::co_spawn(r->endpoint_->executor(), [r]() { return r->run(); },
                        boost::asio::detached);
  return r;
}

async::Awaitable<void> Router::run() {
  auto self = shared_from_this();
  for (;;) {
    auto c = co_await endpoint_->accept();
    if (!c) break;
    auto it = handlers_.find((*c)->alpn());
    // Called inside the loop, a handler must return soon; an unknown ALPN drops the connection.
    if (it != handlers_.end()) it->second(std::move(*c));
  }
}

async::Awaitable<void> Router::shutdown() { co_await endpoint_->close(); }

}  // namespace avelin::p2p
