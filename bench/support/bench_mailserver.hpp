// The loopback Dovecot and Postfix for the benchmarks that run against them.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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

// Waits (up to two minutes) until Postfix has delivered everything queued, so that no run
// competes with the deliveries of the one before it.
inline void wait_postfix_idle(const mailserver::MailServer& s) {
  const std::string conf = (s.dir / "postfix" / "conf").string();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < give_up) {
    auto out = mailserver::run_program({"/usr/sbin/postqueue", "-c", conf, "-p"});
    if (!out || out->find("Mail queue is empty") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace avelin::bench
