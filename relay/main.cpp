// avelin-relay: the relay that endpoints of a deployment reach each other through when no
// direct address works. Options come from the command line or a configuration file of
// `key = value` lines (the same names without the dashes); the command line wins.
#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "base/log.hpp"
#include "p2p/node_addr.hpp"
#include "relay/server.hpp"

namespace asio = boost::asio;
using avelin::relay::Options;

// Turns the command line or a configuration file into Options, starts the relay and runs it on
// this one thread until a signal asks it to stop. The order matters: the options are parsed and
// the log is set up before Server::start binds the port, and connections are served once io.run()
// runs. SIGTERM or SIGINT spawns Server::stop, and when no work is left run() returns and main
// exits with 0; a failed start exits with 1.
int main(int argc, char** argv) {
  Options o;
  std::string log_level = "info";
  // The locals start from the values in Limits and Options, so the defaults have one source and
  // the help text shows them. They are converted back to durations after the parse.
  uint64_t handshake_ms = o.limits.handshake_timeout.count(), idle_ms = o.limits.idle_timeout.count();
  uint64_t stats_s = o.stats_interval.count();
  CLI::App app{"Relay for realtime channels between endpoints that cannot reach each other directly"};
  app.set_config("--config", "", "Read options from this file (key = value lines)");
  app.add_option("--listen", o.listen, "Address and port to listen on, e.g. [::]:443 or 0.0.0.0:8443")
      ->capture_default_str();
  app.add_option("--cert", o.cert_file, "PEM file of the TLS certificate and its chain")->required();
  app.add_option("--key", o.key_file, "PEM file of the certificate's private key")->required();
  app.add_option("--max-connections", o.limits.max_connections, "Open connections at most")->capture_default_str();
  app.add_option("--max-streams-per-client", o.limits.max_streams_per_client, "Relayed streams per client at most")
      ->capture_default_str();
  app.add_option("--client-queue", o.limits.client_queue, "Bytes waiting to be sent to one client at most")
      ->capture_default_str();
  app.add_option("--total-queue", o.limits.total_queue, "Bytes waiting to be sent to all clients at most")
      ->capture_default_str();
  app.add_option("--handshake-timeout-ms", handshake_ms, "Time for TLS and the node id's proof")
      ->capture_default_str();
  app.add_option("--idle-timeout-ms", idle_ms, "A client that sends nothing for this long is let go")
      ->capture_default_str();
  app.add_option("--stats-interval", stats_s, "Seconds between log lines of the counts (0: none)")
      ->capture_default_str();
  app.add_option("--log-level", log_level, "debug, info, warn or error")
      ->check(CLI::IsMember({"debug", "info", "warn", "error"}))
      ->capture_default_str();
  // The macro returns from main on a parse error and also on --help, so nothing below runs with
  // incomplete options.
  CLI11_PARSE(app, argc, argv);
  o.limits.handshake_timeout = std::chrono::milliseconds(handshake_ms);
  o.limits.idle_timeout = std::chrono::milliseconds(idle_ms);
  o.stats_interval = std::chrono::seconds(stats_s);

  using avelin::plog::Level;
  // IsMember has already refused other words, so the last branch stands for "info" alone.
  avelin::plog::log_to_console(log_level == "debug" ? Level::Debug
                               : log_level == "warn" ? Level::Warn
                               : log_level == "error" ? Level::Error
                                                      : Level::Info);
  // Declared before the server and the signal set, so that it is destroyed after them.
  asio::io_context io(1);
  auto server = avelin::relay::Server::start(io.get_executor(), o);
  if (!server) {
    avelin::plog::error(server.error().to_string());
    return 1;
  }
  // Scripts and tests learn a port picked by the system from this line.
  std::cout << "listening on " << avelin::p2p::addr_text((*server)->local_endpoint()) << std::endl;
  avelin::plog::info("relay: listening on " + avelin::p2p::addr_text((*server)->local_endpoint()));

  asio::signal_set signals(io, SIGTERM, SIGINT);
  // The handler is a plain function and cannot co_await, so it spawns a coroutine for the stop.
  // That closure holds its own reference to the server, and co_spawn keeps the closure until the
  // coroutine ends.
  signals.async_wait([&](boost::system::error_code ec, int) {
    if (ec) return;
    asio::co_spawn(io, [s = *server]() -> asio::awaitable<void> {
      co_await s->stop();
      avelin::plog::info(s->counts_text());
      avelin::plog::info("relay: stopped");
    }, asio::detached);
  });
  io.run();
  avelin::plog::flush();
  return 0;
}
