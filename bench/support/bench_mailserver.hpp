// The loopback Dovecot and Postfix for the benchmarks that run against them.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>

#include "mailserver/mailserver.hpp"

namespace avelin::bench {

// Started servers; none, with the benchmark marked skipped, where they cannot run here.
inline std::unique_ptr<mailserver::MailServer> mail_servers(benchmark::State& state) {
  if (geteuid() != 0) {
    state.SkipWithError("the loopback mail servers need root");
    return nullptr;
  }
  auto s = mailserver::MailServer::start();
  if (!s) {
    state.SkipWithError(s.error().to_string().c_str());
    return nullptr;
  }
  return std::move(*s);
}

}  // namespace avelin::bench
