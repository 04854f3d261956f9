// The JSON-RPC endpoint over a WebSocket on loopback, for the web interface's browser test
// host: one endpoint per connection, one message per text frame. A closed connection
// cancels its pending requests.
//
// No authentication beyond loopback. Since any web page in a browser on this machine may
// open a socket to loopback, the upgrade request must name a loopback host (no DNS
// rebinding) and, when it comes from a page, a loopback origin.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <string_view>

#include "api/helpers.hpp"
#include "base/error.hpp"

namespace avelin::rpc {

class WsServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a port the system picks) and serves until stop().
  static Result<std::shared_ptr<WsServer>> start(std::shared_ptr<api::RpcApi> api,
                                                 boost::asio::io_context::executor_type ex,
                                                 uint16_t port = 0);
  virtual ~WsServer() = default;
  virtual uint16_t port() const = 0;
  // Stops accepting and closes every connection (their requests are cancelled).
  virtual void stop() = 0;
  // Connections open now; a closed one counts until its requests have ended.
  virtual size_t connections() const = 0;
};

// Whether an upgrade request with these Host and Origin headers is served.
bool ws_host_allowed(std::string_view host);
bool ws_origin_allowed(std::string_view origin);

}  // namespace avelin::rpc
