// The I/O loops against the loopback Dovecot and Postfix (needs root for the servers).
//
// BM_TwentyAccounts: 20 accounts start their I/O at once; the time until every inbox loop
// waits in IDLE (the iteration time), until every loop does (the move-folder loops too:
// "all_idle_s"), the process's resident memory then, and the time `stop_io` of all 20
// takes. Aims: under 2 s to IDLE, under 1 s to stop. The peers in the same run, rounds
// rotating: 20 other users log in at once with Python's imaplib, select INBOX and enter IDLE
// (bare_imap.py), and the same 20 users with two connections each, as many as our loops
// open; "over_bare" is our inbox loops' time to IDLE over the 20 bare logins' (aim: at most
// 1.3), "all_over_bare" every loop's over the 40 bare logins', per round.
// BM_DeliveryLatency: A sends, B's inbox loop waits in IDLE and stores the message; the
// time from A's send_msg until B has stored it, over 100 messages, and until Dovecot has
// it (the servers' part). Messages go out no faster than A's send rate limit lets the SMTP
// loop run without its rate-limit sleep. Aim: median under 200 ms. The peer, message by
// message in alternating order: smtplib sends to a receiver waiting in IDLE with imaplib,
// which fetches the body once EXISTS arrives; "over_bare_ms" is our latency minus the
// peer's (aim: within 10 ms), "median_over_bare_ms" our median minus the peer's, which the
// label judges against the aim, and "bare_exists_ms" the peer's time until the server's news.
// Counters are min, median and max over the rounds or messages.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "async/task.hpp"
#include "bench_mailserver.hpp"
#include "bench_support.hpp"
#include "chat/chat.hpp"
#include "config/config.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "loopback/loopback.hpp"
#include "message/message.hpp"
#include "peer_process.hpp"
#include "scheduler/scheduler.hpp"
#include "send/send_msg.hpp"
#include "tools/ratelimit.hpp"
#include "test_support/test_context.hpp"

namespace scheduler_bench {

using namespace avelin;
using avelin::testing::test_runtime;
using TestAccount = avelin::testing::TestContext;
using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 20;
constexpr int kRounds = 6;
constexpr int kLatencyMessages = 100;
constexpr auto kGiveUp = std::chrono::seconds(20);

// Polls `cond` every millisecond until it holds or `limit` passes.
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = kGiveUp) {
  const auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// An account on its own fresh user, IMAP and SMTP in the clear, chat mail left in the inbox.
std::unique_ptr<TestAccount> account(mailserver::MailServer& s, const std::string& name) {
  auto user = s.add_user(name);
  if (!user) return nullptr;
  auto t = std::make_unique<TestAccount>();
  if (!loopback::configure(**t, s.host, s.ports.imap, s.ports.smtp_plain, *user) ||
      !(*t)->set_config(Config::MvboxMove, "0"))
    return nullptr;
  return t;
}

// Mails Dovecot has stored for the user (counted, not read, to keep the poll cheap).
size_t delivered(const mailserver::MailServer& s, const mailserver::User& user) {
  size_t n = 0;
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(s.dir / "mail" / user.address / "Maildir" / sub, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
  }
  return n;
}

// The bare peer in `mode` with its settings, ready for rounds; none (the benchmark marked
// skipped) when it does not start.
std::unique_ptr<bench::PeerProcess> bare_peer(benchmark::State& state, boost::json::object cfg) {
  auto p = bench::PeerProcess::start({"python3", AVELIN_BARE_IMAP_SCRIPT});
  if (!p || !p->send_line(boost::json::serialize(cfg)) || p->read_line() != "ready") {
    state.SkipWithError("the bare imaplib peer did not start");
    return nullptr;
  }
  return p;
}

// One round of the peer: the line it answers, none when it failed.
std::optional<std::string> bare_round(bench::PeerProcess& p) {
  if (!p.send_line("go")) return std::nullopt;
  return p.read_line();
}

boost::json::array credentials(const mailserver::User& u) { return {u.login, u.password}; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Each benchmark account has one transport, whose inbox loop comes first in the list.
bool inbox_loop_idle(const Context& ctx) {
  auto stores = ctx.scheduler().connectivity_stores();
  return !stores.empty() && stores.front().get().kind == DetailedConnectivity::Kind::Idle;
}

// True while the account's send rate limit would still allow two more messages now.
bool send_room(const Context& ctx) {
  std::shared_lock lock(ctx.rate_limiter_lock());
  return ctx.rate_limiter().level_at(std::chrono::system_clock::now()) <= 1.0;
}

// Runs `op` on every account at once and waits for all.
void on_all(std::vector<std::unique_ptr<TestAccount>>& accounts,
            async::Awaitable<void> (Context::*op)()) {
  std::vector<async::TaskHandle<void>> running;
  for (auto& a : accounts)
    running.push_back(async::spawn(test_runtime(), ((*a->ctx).*op)()));
  for (auto& r : running) (void)r.wait();
}

void BM_TwentyAccounts(benchmark::State& state) {
  auto s = bench::mail_servers(state);
  if (!s) return;
  std::vector<std::unique_ptr<TestAccount>> accounts;
  for (int i = 0; i < kAccounts; ++i) {
    accounts.push_back(account(*s, "many" + std::to_string(i)));
    if (!accounts.back()) {
      state.SkipWithError("an account could not be set up");
      return;
    }
  }
  boost::json::array bare_users;
  for (int i = 0; i < kAccounts; ++i) {
    auto u = s->add_user("bare" + std::to_string(i));
    if (!u) {
      state.SkipWithError("a bare user could not be set up");
      return;
    }
    bare_users.push_back(credentials(*u));
  }
  boost::json::array twice;  // two connections per user, as our two loops per account
  for (const auto& u : bare_users) {
    twice.push_back(u);
    twice.push_back(u);
  }
  auto peer = bare_peer(state, {{"mode", "logins"},
                                {"host", s->host},
                                {"port", s->ports.imap},
                                {"users", std::move(bare_users)}});
  if (!peer) return;
  auto peer2 = bare_peer(state, {{"mode", "logins"},
                                 {"host", s->host},
                                 {"port", s->ports.imap},
                                 {"users", std::move(twice)}});
  if (!peer2) return;
  std::vector<double> to_idle, all_idle, stop, rss, bare_s, bare2_s, over_bare, all_over_bare;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      std::optional<double> bare, bare2;
      auto run_bare = [&] {
        auto line = bare_round(*peer);
        if (line) bare = std::stod(*line);
      };
      auto run_bare2 = [&] {
        auto line = bare_round(*peer2);
        if (line) bare2 = std::stod(*line);
      };
      // Each side goes first, second and last in turn.
      if (round % 3 == 1) run_bare();
      if (round % 3 != 0) run_bare2();
      const auto t0 = Clock::now();
      on_all(accounts, &Context::start_io);
      std::optional<double> inbox_s;
      const bool idle = wait_for([&] {
        if (!inbox_s && std::all_of(accounts.begin(), accounts.end(),
                                    [](auto& a) { return inbox_loop_idle(**a); }))
          inbox_s = bench::seconds_since(t0);
        for (auto& a : accounts)
          if (!loopback::imap_loops_idle(**a)) return false;
        return true;
      });
      const double idle_s = bench::seconds_since(t0);
      rss.push_back(static_cast<double>(loopback::resident_bytes()) / (1024 * 1024));
      const auto t1 = Clock::now();
      on_all(accounts, &Context::stop_io);
      stop.push_back(bench::seconds_since(t1));
      if (!idle) {
        state.SkipWithError("the IMAP loops did not all reach IDLE within 20 s");
        return;
      }
      if (round % 3 == 0) run_bare2();
      if (round % 3 != 1) run_bare();
      if (!bare || !bare2) {
        state.SkipWithError("a round of the bare logins failed");
        return;
      }
      // All loops idle implies the inbox loops are; the poll may have seen both at once.
      const double inbox_idle_s = inbox_s.value_or(idle_s);
      to_idle.push_back(inbox_idle_s);
      all_idle.push_back(idle_s);
      bare_s.push_back(*bare);
      bare2_s.push_back(*bare2);
      over_bare.push_back(inbox_idle_s / *bare);
      all_over_bare.push_back(idle_s / *bare2);
      state.SetIterationTime(inbox_idle_s);
    }
  }
  bench::spread_counters(state, "over_bare", over_bare);
  bench::spread_counters(state, "all_over_bare", all_over_bare);
  bench::spread_counters(state, "bare_to_idle_s", bare_s);
  bench::spread_counters(state, "bare40_to_idle_s", bare2_s);
  bench::spread_counters(state, "to_idle_s", to_idle);
  bench::spread_counters(state, "all_idle_s", all_idle);
  bench::spread_counters(state, "stop_s", stop);
  bench::spread_counters(state, "rss_mib", rss);
}
BENCHMARK(BM_TwentyAccounts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DeliveryLatency(benchmark::State& state) {
  auto s = bench::mail_servers(state);
  if (!s) return;
  auto a = account(*s, "latfrom");
  auto b = account(*s, "latto");
  if (!a || !b) {
    state.SkipWithError("the accounts could not be set up");
    return;
  }
  const mailserver::User& to_user = s->user("latto");
  const std::string to = to_user.address;
  auto contact = Contact::add_or_lookup_ex(**a, "", to, "", Origin::UserCreated);
  auto chat = contact ? create_chat_for_contact(**a, contact->id) : Result<ChatId>(ChatId{});
  if (!chat) {
    state.SkipWithError("no chat to send into");
    return;
  }
  auto bare_from = s->add_user("barefrom");
  auto bare_to = s->add_user("bareto");
  if (!bare_from || !bare_to) {
    state.SkipWithError("the bare users could not be set up");
    return;
  }
  auto peer = bare_peer(state, {{"mode", "latency"},
                                {"host", s->host},
                                {"imap_port", s->ports.imap},
                                {"smtp_port", s->ports.smtp_plain},
                                {"sender", credentials(*bare_from)},
                                {"receiver", credentials(*bare_to)},
                                {"sender_addr", bare_from->address},
                                {"receiver_addr", bare_to->address}});
  if (!peer) return;
  (void)async::block_on(test_runtime(), (*a)->start_io());
  (void)async::block_on(test_runtime(), (*b)->start_io());
  std::vector<double> latency_ms, mailbox_ms, bare_ms, bare_exists_ms, over_bare_ms;
  for (auto _ : state) {
    for (int i = 0; i < kLatencyMessages; ++i) {
      std::optional<double> bare;
      auto run_bare = [&] {
        auto line = bare_round(*peer);
        double exists = 0, fetched = 0;
        if (line && std::sscanf(line->c_str(), "%lf %lf", &exists, &fetched) == 2) {
          bare = fetched;
          bare_exists_ms.push_back(exists);
        }
      };
      if (i % 2 == 1) run_bare();
      // Each message finds B's loop waiting in IDLE.
      if (!wait_for([&] { return loopback::imap_loops_idle(**b); })) {
        state.SkipWithError("B's inbox loop did not reach IDLE within 20 s");
        break;
      }
      // A's send rate limit (three at once, then one a second) makes the SMTP loop sleep
      // before its next run; a message queued then waits for the sleep, which measures the
      // limit instead of the delivery. Untimed: send only when the limit leaves room for
      // this message and the next.
      (void)wait_for([&] { return send_room(**a); });
      const auto t0 = Clock::now();
      Message m = Message::new_text("latency " + std::to_string(i));
      auto sent = async::block_on(test_runtime(), send_msg(**a, *chat, m));
      // When Dovecot has it, too: the part of the servers in the latency.
      std::optional<double> in_mailbox;
      const bool stored = sent && wait_for([&] {
        if (!in_mailbox && delivered(*s, to_user) >= static_cast<size_t>(i + 1))
          in_mailbox = bench::seconds_since(t0) * 1000;
        return loopback::incoming_count(**b).value_or(0) >= static_cast<size_t>(i + 1);
      });
      if (!stored) {
        state.SkipWithError("a message did not arrive within 20 s");
        break;
      }
      const double ours = bench::seconds_since(t0) * 1000;
      if (i % 2 == 0) run_bare();
      if (!bare) {
        state.SkipWithError("a round of the bare smtplib and imaplib pair failed");
        break;
      }
      latency_ms.push_back(ours);
      bare_ms.push_back(*bare);
      over_bare_ms.push_back(ours - *bare);
      if (in_mailbox) mailbox_ms.push_back(*in_mailbox);
    }
    if (!latency_ms.empty()) {
      state.SetIterationTime(median(latency_ms) / 1000);
    }
  }
  (void)async::block_on(test_runtime(), (*a)->stop_io());
  (void)async::block_on(test_runtime(), (*b)->stop_io());
  bench::spread_counters(state, "latency_ms", latency_ms);
  bench::spread_counters(state, "bare_ms", bare_ms);
  bench::spread_counters(state, "over_bare_ms", over_bare_ms);
  if (!latency_ms.empty()) {
    const double diff = median(latency_ms) - median(bare_ms);
    state.counters["median_over_bare_ms"] = diff;
    state.SetLabel(fmt::format("median {:.1f} ms, bare pair {:.1f} ms: {:+.1f} ms, {} 10 ms of it",
                               median(latency_ms), median(bare_ms), diff,
                               diff <= 10 ? "within" : "NOT within"));
  }
  bench::spread_counters(state, "bare_exists_ms", bare_exists_ms);
  bench::spread_counters(state, "in_mailbox_ms", mailbox_ms);
}
BENCHMARK(BM_DeliveryLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace scheduler_bench
