/*
 * Starts no process: start_server() only returns an object with fixed ports and login data, and
 * ok() looks in the environment on each call for IMAP_DEV, which counts as set even when empty.
 */
#include <cstdlib>
#include <string>

#include "server.hpp"

namespace avelin::imap_proto::testing {
namespace {
class DevServer : public Server {
 public:
  bool ok() const override { return std::getenv("IMAP_DEV") != nullptr; }
  std::string why() const override { return "IMAP_DEV not set"; }
  std::string user() const override { return "alice"; }
  std::string password() const override { return "secret"; }
  uint16_t imaps_port() const override { return 14993; }
  uint16_t imap_port() const override { return 14143; }
  uint16_t limited_port() const override { return 14144; }
};
}  // namespace
std::unique_ptr<Server> start_server() {
  return std::make_unique<DevServer>();
}
}  // namespace avelin::imap_proto::testing
