// Hands each incoming connection of an endpoint to the handler of its protocol (ALPN).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "async/task_fwd.hpp"
#include "p2p/endpoint.hpp"

namespace avelin::p2p {

class Router : public std::enable_shared_from_this<Router> {
 public:
  using Handler = std::function<void(ConnectionPtr)>;
  static std::shared_ptr<Router> start(std::shared_ptr<Endpoint> endpoint,
                                       std::map<std::string, Handler> handlers);
  const std::shared_ptr<Endpoint>& endpoint() const { return endpoint_; }
  // Closes the endpoint, which ends the accepting and every connection.
  async::Awaitable<void> shutdown();

 private:
  async::Awaitable<void> run();
  std::shared_ptr<Endpoint> endpoint_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace avelin::p2p
