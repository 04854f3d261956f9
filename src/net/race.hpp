// The staggered race over a host's addresses, with the protocol's own set-up (TLS, the
// greeting) inside each attempt: an address whose TCP connection works but whose TLS
// handshake or greeting fails counts as failed, and the next address goes ahead at once.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "async/task_fwd.hpp"
#include "net/connect.hpp"

namespace avelin::net {

// What one attempt does besides the TCP connection; every step may be left empty.
template <class T>
struct AttemptSteps {
  using Endpoint = boost::asio::ip::tcp::endpoint;
  // As the attempt starts.
  std::function<void(const Endpoint&)> started;
  // Over the new connection: TLS, the greeting and so on.
  std::function<async::Task<T>(std::unique_ptr<TimedStream>, Endpoint)> set_up;
  // An attempt that failed on its own (not one the race ended).
  std::function<void(const Endpoint&, const Error&)> failed;
  // After the set-up worked (the history writes); an error fails the attempt, without
  // `failed`.
  std::function<Result<void>(T&, const Endpoint&)> succeeded;
};

namespace detail {

// One attempt's handles: its socket and timer while it connects, then its stream, so
// that the race can end it in any phase.
struct RaceAttempt {
  explicit RaceAttempt(boost::asio::any_io_executor ex) : socket(ex), timer(ex) {}
  boost::asio::ip::tcp::socket socket;
  boost::asio::steady_timer timer;
  std::shared_ptr<AbortHandle> stream = std::make_shared<AbortHandle>();
  void abort() {
    boost::system::error_code ec;
    socket.close(ec);
    timer.cancel();
    stream->abort();
  }
};

std::string exception_text(std::exception_ptr e);

async::Task<std::unique_ptr<TimedStream>> connect_attempt(RaceAttempt& a,
                                                          boost::asio::ip::tcp::endpoint address);

template <class T>
async::Task<T> run_attempt(std::shared_ptr<RaceAttempt> a, boost::asio::ip::tcp::endpoint address,
                           std::shared_ptr<const AttemptSteps<T>> steps) {
  if (steps->started) steps->started(address);
  auto attempt = [&]() -> async::Task<T> {
    auto connecting = connect_attempt(*a, address);
    AV_CO_TRY(auto tcp, co_await std::move(connecting));
    tcp->attach(a->stream);
    if constexpr (std::is_same_v<T, std::unique_ptr<TimedStream>>) {
      if (!steps->set_up) co_return std::move(tcp);
    }
    auto setting_up = steps->set_up(std::move(tcp), address);
    co_return co_await std::move(setting_up);
  };
  auto op = attempt();
  auto r = co_await std::move(op);
  if (!r) {
    if (steps->failed && !a->stream->aborted) steps->failed(address, r.error());
    co_return r;
  }
  if (steps->succeeded) {
    auto written = steps->succeeded(*r, address);
    if (!written) co_return fail(std::move(written).error());
  }
  co_return r;
}

template <class T>
struct RaceState {
  explicit RaceState(boost::asio::any_io_executor ex) : wake(ex) {}
  boost::asio::steady_timer wake;
  std::vector<std::shared_ptr<RaceAttempt>> attempts;
  std::vector<std::optional<Result<T>>> results;
  std::vector<bool> broken;  // ended abnormally (an exception)
  size_t running = 0;
};

template <class T>
async::Awaitable<void> run_attempt_into(std::shared_ptr<RaceState<T>> race, size_t i,
                                        std::shared_ptr<RaceAttempt> a,
                                        boost::asio::ip::tcp::endpoint address,
                                        std::shared_ptr<const AttemptSteps<T>> steps) {
  auto op = run_attempt<T>(std::move(a), address, std::move(steps));
  auto r = co_await std::move(op);
  race->results[i] = std::move(r);
}

// Ends the attempts still running when the race ends or its caller gives up.
template <class T>
struct AbortLosers {
  RaceState<T>& race;
  std::optional<size_t> winner;
  ~AbortLosers() {
    for (size_t i = 0; i < race.attempts.size(); ++i)
      if (i != winner) race.attempts[i]->abort();
  }
};

}  // namespace detail

// What the mail protocols' attempts share: the log lines, and after a success the DNS
// cache (for strict TLS only) and the connection history under the protocol's label.
struct MailAttempt {
  Context& context;
  std::string protocol;  // "IMAP", "SMTP"
  std::string alpn;      // "imap", "smtp"
  std::string host;
  uint16_t port = 0;
  bool cache_dns = false;
  void started(const boost::asio::ip::tcp::endpoint& address) const;
  void failed(const boost::asio::ip::tcp::endpoint& address, const Error& e) const;
  Result<void> succeeded(const boost::asio::ip::tcp::endpoint& address) const;
};

template <class T>
AttemptSteps<T> mail_attempt_steps(MailAttempt m) {
  auto shared = std::make_shared<const MailAttempt>(std::move(m));
  AttemptSteps<T> steps;
  steps.started = [shared](const auto& a) { shared->started(a); };
  steps.failed = [shared](const auto& a, const Error& e) { shared->failed(a, e); };
  steps.succeeded = [shared](T&, const auto& a) { return shared->succeeded(a); };
  return steps;
}

// The race over `addresses` in list order: one attempt at once, one more at each start
// delay and at once after each failed attempt; the first attempt that succeeds wins, the
// others are ended and awaited. All failed: the error of the first to fail in time. Runs
// the attempts on the caller's executor, which must not run them in parallel (a strand,
// as every task of the runtime has).
template <class T>
async::Task<T> connect_race(std::vector<boost::asio::ip::tcp::endpoint> addresses,
                            AttemptSteps<T> steps) {
  namespace asio = boost::asio;
  auto ex = co_await asio::this_coro::executor;
  auto race = std::make_shared<detail::RaceState<T>>(ex);
  auto shared_steps = std::make_shared<const AttemptSteps<T>>(std::move(steps));
  race->results.resize(addresses.size());
  race->broken.resize(addresses.size());
  const auto start = std::chrono::steady_clock::now();
  size_t next = 0;
  size_t marks_passed = 0;
  std::optional<Error> first_error;
  std::optional<Result<T>> outcome;
  {
    detail::AbortLosers<T> abort{*race, std::nullopt};
    std::vector<bool> seen(addresses.size(), false);
    bool start_one = true;
    while (!outcome) {
      if (start_one && next < addresses.size()) {
        const size_t i = next++;
        auto a = std::make_shared<detail::RaceAttempt>(ex);
        race->attempts.push_back(a);
        ++race->running;
        asio::co_spawn(ex, detail::run_attempt_into<T>(race, i, a, addresses[i], shared_steps),
                       [race, i](std::exception_ptr e) {
                         if (e) {
                           race->results[i] = Result<T>(
                               fail(Error(detail::exception_text(e)).context("Failed to join task")));
                           race->broken[i] = true;
                         }
                         --race->running;
                         race->wake.cancel();
                       });
      }
      start_one = false;
      // Finished attempts first, so that one that ended with a timer is seen before it.
      for (size_t i = 0; i < next && !outcome; ++i) {
        if (seen[i] || !race->results[i]) continue;
        seen[i] = true;
        auto& r = *race->results[i];
        if (r) {
          outcome = std::move(r);
          abort.winner = i;
        } else if (race->broken[i]) {
          outcome = fail(r.error());
        } else {
          if (!first_error) first_error = r.error();
          start_one = true;
        }
      }
      if (outcome || start_one) continue;
      if (race->running == 0 && next >= addresses.size()) {
        outcome = first_error ? Result<T>(fail(*first_error))
                              : Result<T>(fail("No connection attempts were made"));
        break;
      }
      auto mark = marks_passed < std::size(kStartDelays)
                      ? start + kStartDelays[marks_passed]
                      : std::chrono::steady_clock::time_point::max();
      race->wake.expires_at(mark);
      co_await race->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      if (marks_passed < std::size(kStartDelays) && std::chrono::steady_clock::now() >= mark) {
        ++marks_passed;
        start_one = true;
      }
    }
  }
  // Wait until every loser has ended; what they opened closes with their results.
  while (race->running > 0) {
    race->wake.expires_at(std::chrono::steady_clock::time_point::max());
    co_await race->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return std::move(*outcome);
}

}  // namespace avelin::net
