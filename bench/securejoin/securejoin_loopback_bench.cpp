// A contact join against the loopback Dovecot and Postfix (needs root for the servers).
//
// BM_ContactJoin: per round two fresh accounts wait in IDLE; the time from B's
// join_securejoin until both sides report progress 1000, against four chat messages back
// and forth between the same accounts afterwards, each sent once the last arrived. The
// handshake is four messages too, so the counters ratio_* (join / messages, min, median,
// max over the rounds) show what the handshake adds over ordinary mail.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "async/task.hpp"
#include "bench_mailserver.hpp"
#include "bench_support.hpp"
#include "chat/chat.hpp"
#include "context/context.hpp"
#include "loopback/loopback.hpp"
#include "message/message.hpp"
#include "qr/join.hpp"
#include "securejoin/link.hpp"
#include "securejoin/securejoin.hpp"
#include "send/send_msg.hpp"
#include "test_support/test_net.hpp"

namespace securejoin_loopback_bench {

using namespace avelin;
using avelin::testing::test_runtime;
using NetAccount = avelin::testing::NetAccount;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

bool wait_for(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::unique_ptr<NetAccount> account(mailserver::MailServer& s, const std::string& name) {
  auto user = s.add_user(name);
  if (!user) return nullptr;
  auto a = std::make_unique<NetAccount>(user->address);
  if (!loopback::configure(a->ctx(), s.host, s.ports.imap, s.ports.smtp_plain, *user) ||
      !a->ctx().set_config(Config::MvboxMove, "0") ||
      !async::block_on(test_runtime(), a->ctx().start_io()))
    return nullptr;
  return a;
}

// Whether the account reported this progress of the handshake since the last call.
bool reported(NetAccount& a, bool joiner, bool& seen) {
  while (auto e = a.t.emitter->try_recv()) {
    if (auto* j = std::get_if<event::SecurejoinJoinerProgress>(&e->typ); j && joiner && j->progress == 1000)
      seen = true;
    if (auto* i = std::get_if<event::SecurejoinInviterProgress>(&e->typ); i && !joiner && i->progress == 1000)
      seen = true;
  }
  return seen;
}

void BM_ContactJoin(benchmark::State& state) {
  auto s = bench::mail_servers(state);
  if (!s) return;
  std::vector<double> ratios, joins, messages;
  int round = 0;
  for (auto _ : state) {
    auto alice = account(*s, "joina" + std::to_string(round));
    auto bob = account(*s, "joinb" + std::to_string(round));
    ++round;
    if (!alice || !bob) {
      state.SkipWithError("could not set the accounts up");
      return;
    }
    if (!wait_for([&] { return loopback::imap_loops_idle(alice->ctx()) && loopback::imap_loops_idle(bob->ctx()); })) {
      state.SkipWithError("the inbox loops did not reach IDLE");
      return;
    }
    auto link = async::block_on(test_runtime(), get_securejoin_qr(alice->ctx(), std::nullopt));
    if (!link) std::abort();

    bool joined = false, admitted = false;
    auto t0 = Clock::now();
    auto bob_chat = async::block_on(test_runtime(), join_securejoin(bob->ctx(), *link));
    if (!bob_chat ||
        !wait_for([&] { return reported(*bob, true, joined) && reported(*alice, false, admitted); })) {
      state.SkipWithError("the join did not finish");
      return;
    }
    const double t_join = bench::seconds_since(t0);

    ChatId alice_chat = alice->chat_with(*bob);
    auto t1 = Clock::now();
    for (int i = 0; i < 4; ++i) {
      NetAccount& from = i % 2 ? *bob : *alice;
      NetAccount& to = i % 2 ? *alice : *bob;
      const size_t before = loopback::incoming_count(to.ctx()).value_or(0);
      Message m = Message::new_text("message " + std::to_string(i));
      if (!async::block_on(test_runtime(), send_msg(from.ctx(), i % 2 ? *bob_chat : alice_chat, m)) ||
          !wait_for([&] { return loopback::incoming_count(to.ctx()).value_or(0) > before; })) {
        state.SkipWithError("a message did not arrive");
        return;
      }
    }
    const double t_msgs = bench::seconds_since(t1);
    joins.push_back(t_join * 1000);
    messages.push_back(t_msgs * 1000);
    ratios.push_back(t_join / t_msgs);
    for (auto* a : {alice.get(), bob.get()}) (void)async::block_on(test_runtime(), a->ctx().stop_io());
  }
  bench::spread_counters(state, "join_ms", std::move(joins));
  bench::spread_counters(state, "messages_ms", std::move(messages));
  bench::ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_ContactJoin)->Iterations(kRounds)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace securejoin_loopback_bench
