// Discovery of the loopback mail servers for integration tests: the servers' host names
// resolve to loopback, the test CA is trusted, and the tests' document server answers the
// provider's autoconfiguration request.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "configure/discovery.hpp"
#include "test_support/https_server.hpp"
#include "net/dns.hpp"
#include "net/tls.hpp"

namespace avelin::testing {

// The servers' certificate also names localhost, which every resolver knows.
inline const std::string kLoopbackMailHost = "localhost";

// An autoconfiguration document naming IMAP over TLS and SMTP with STARTTLS on localhost.
inline std::string autoconfig_document(uint16_t imap_port, uint16_t smtp_port) {
  return "<clientConfig><emailProvider id=\"example.test\">"
         "<incomingServer type=\"imap\"><hostname>" + kLoopbackMailHost +
         "</hostname><port>" + std::to_string(imap_port) +
         "</port><socketType>SSL</socketType><username>%EMAILADDRESS%</username>"
         "</incomingServer><outgoingServer type=\"smtp\"><hostname>" + kLoopbackMailHost +
         "</hostname><port>" + std::to_string(smtp_port) +
         "</port><socketType>STARTTLS</socketType><username>%EMAILADDRESS%</username>"
         "</outgoingServer></emailProvider></clientConfig>";
}

// Sets the process up for discovery of servers of `domain` whose certificate (signed by the
// CA in `ca_file`) names `mail_host`; undone by stop_loopback_discovery().
inline void start_loopback_discovery(const std::string& ca_file, const std::string& mail_host,
                                     DocumentServer& docs) {
  // The SMTP client's strict TLS trusts what OpenSSL's default paths name.
  setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  std::ifstream in(ca_file);
  std::stringstream pem;
  pem << in.rdbuf();
  net::add_trusted_root_for_tests(pem.str());
  net::set_resolver_override(
      [mail_host](std::string_view h) -> std::optional<Result<std::vector<net::address>>> {
        if (h == mail_host || h == kDocumentHost)
          return std::vector<net::address>{boost::asio::ip::make_address("127.0.0.1")};
        if (h.ends_with(".test")) return fail("could not resolve " + std::string(h));
        return std::nullopt;
      });
  set_isp_autoconfig_base_url(docs.base() + "/isp");
}

inline void stop_loopback_discovery() {
  net::set_resolver_override(nullptr);
  net::clear_dns_memory_cache();
  set_isp_autoconfig_base_url("");
}

}  // namespace avelin::testing
