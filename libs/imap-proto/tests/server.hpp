// The loopback mail server of the integration tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace avelin::imap_proto::testing {

class Server {
 public:
  virtual ~Server() = default;
  virtual bool ok() const = 0;
  virtual std::string why() const = 0;
  virtual std::string user() const = 0;
  virtual std::string password() const = 0;
  virtual uint16_t imaps_port() const = 0;    // implicit TLS
  virtual uint16_t imap_port() const = 0;     // plain text with STARTTLS
  virtual uint16_t limited_port() const = 0;  // without MOVE, IDLE, CONDSTORE, COMPRESS; 0: none
};

std::unique_ptr<Server> start_server();

}  // namespace avelin::imap_proto::testing
