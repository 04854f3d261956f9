// receive_imf of 10,000 unencrypted and of 1,000 encrypted and signed chat messages into
// an account, against the work it cannot avoid on the same bytes: the MIME parse (outer and,
// when encrypted, inner), the decryption with the signature check, and one plain row insert
// per message into an account of the same schema (bare_receive.hpp). Each round uses fresh
// accounts (made outside the timing) and alternates which side runs first. The mails go one
// after another (as they arrive one at a time), and in the runs that the fetch loop hands
// over when they arrive faster than they are stored; the bare side commits as ours does, each
// row on its own or a run of 64 rows in one transaction. "ratio" is pipeline time over raw time by the clock (the pipeline runs on
// the runtime's threads, so per-thread CPU time would not see it); repetitions report its
// min, median and max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bare_receive.hpp"
#include "bench_account.hpp"
#include "bench_support.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/aheader.hpp"
#include "e2ee/key.hpp"
#include "e2ee/pgp.hpp"
#include "receive/receive_imf.hpp"

namespace receive_bench {

using namespace avelin;

using bench::bytes_of;
using bench::crlf;
using bench::keypair;

async::Runtime& runtime() {
  static async::Runtime* rt = [] {
    auto* r = new async::Runtime({.worker_threads = 2});
    r->start();
    return r;
  }();
  return *rt;
}

const KeyPair& alice_key() {
  static KeyPair k = keypair("alice@example.org");
  return k;
}
const KeyPair& bob_key() {
  static KeyPair k = keypair("bob@example.net");
  return k;
}

struct Account : bench::TempAccount {
  Account() : TempAccount("alice@example.org", alice_key()) {}
};

std::vector<std::string> make_mails(int n, bool encrypted) {
  std::string autocrypt =
      AutocryptHeader{"bob@example.net", bob_key().public_key, EncryptPreference::Mutual, false}
          .to_string();
  std::vector<std::string> mails;
  for (int i = 0; i < n; ++i) {
    std::string id = "<m" + std::to_string(i) + "@example.net>";
    std::string text = "Chat text number " + std::to_string(i) + ", a few words long.\n";
    std::string headers = "From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: chat\n"
                          "Message-ID: " + id + "\nChat-Version: 1.0\n"
                          "Date: Tue, 14 Nov 2023 22:13:20 +0000\nAutocrypt: " + autocrypt + "\n";
    if (!encrypted) {
      mails.push_back(crlf(headers + "Content-Type: text/plain; charset=utf-8\n\n" + text));
      continue;
    }
    std::string inner = crlf("Content-Type: text/plain; charset=utf-8; protected-headers=v1\n" +
                             headers + "\n" + text);
    std::vector<uint8_t> plain(inner.begin(), inner.end());
    auto armor = encrypt_task_body({alice_key().public_key, bob_key().public_key}, plain,
                                   bob_key().secret, {});
    if (!armor) std::abort();
    std::string outer = "From: bob@example.net\nTo: alice@example.org\nSubject: [...]\n"
                        "Message-ID: " + id + "\nChat-Version: 1.0\nAutocrypt: " + autocrypt +
                        "\n";
    mails.push_back(bench::encrypted_mail(outer, *armor));
  }
  return mails;
}

// One task awaits the messages one after another, as the fetch loop does: a task per
// message would time the hand-over to the runtime and back, which receiving never makes.
async::Task<void> receive_all(Account& a, const std::vector<std::string>& mails) {
  for (size_t i = 0; i < mails.size(); ++i) {
    std::string mid = "m" + std::to_string(i) + "@example.net";
    auto r = co_await receive_imf(*a.ctx, mid, bytes_of(mails[i]), false);
    if (!r || !*r) std::abort();
  }
  co_return ok();
}

// The fetch loop's way with mail that arrives faster than it is stored: runs of 64, each
// handed over at once (receive_imf_batch stores a run of small mails in one transaction).
async::Task<void> receive_all_in_runs(Account& a, const std::vector<std::string>& mails) {
  constexpr size_t kRun = 64;
  for (size_t i = 0; i < mails.size(); i += kRun) {
    std::vector<IncomingMail> run;
    for (size_t k = i; k < std::min(mails.size(), i + kRun); ++k)
      run.push_back({"m" + std::to_string(k) + "@example.net", bytes_of(mails[k]), false,
                     std::nullopt});
    auto r = co_await receive_imf_batch(*a.ctx, run);
    if (!r || r->size() != run.size()) std::abort();
    for (const auto& one : *r)
      if (!one || !*one) std::abort();
  }
  co_return ok();
}

void run_pipeline(Account& a, const std::vector<std::string>& mails, bool in_runs) {
  auto task = in_runs ? receive_all_in_runs(a, mails) : receive_all(a, mails);
  if (!async::block_on(runtime(), std::move(task))) std::abort();
}

// The bare side commits as the pipeline does: every mail, or every run of 64.
void run_raw(Account& a, const std::vector<std::string>& mails, const bench::BareKeys* keys, bool in_runs) {
  if (in_runs) {
    bench::BareRunStore runs(*a.ctx, keys);
    for (const auto& mail : mails) runs.add(mail);
    runs.flush();
    return;
  }
  int64_t n = 0;
  for (const auto& mail : mails) bench::bare_receive(*a.ctx, mail, n++, keys);
}

void compare(benchmark::State& state, int count, bool encrypted, bool in_runs = false) {
  static std::vector<std::string> plain_mails, enc_mails;
  auto& mails = encrypted ? enc_mails : plain_mails;
  if (mails.empty()) mails = make_mails(count, encrypted);
  double pipeline = 0, raw = 0;
  bool pipeline_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto a = std::make_unique<Account>();
    auto b = std::make_unique<Account>();
    auto keyring = self_secret_keyring(*b->ctx);
    if (!keyring) std::abort();
    bench::BareKeys keys{*keyring, {bob_key().public_key}};
    state.ResumeTiming();
    for (int round = 0; round < 2; ++round) {
      bool p = (round == 0) == pipeline_first;
      auto t = std::chrono::steady_clock::now();
      if (p)
        run_pipeline(*a, mails, in_runs);
      else
        run_raw(*b, mails, encrypted ? &keys : nullptr, in_runs);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
      (p ? pipeline : raw) += s;
    }
    pipeline_first = !pipeline_first;
    state.PauseTiming();
    a.reset();
    b.reset();
    state.ResumeTiming();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["pipeline_ms"] = pipeline / n * 1000;
  state.counters["raw_ms"] = raw / n * 1000;
  state.counters["ratio"] = pipeline / raw;
}

void BM_ReceivePlainVsRaw(benchmark::State& state) { compare(state, 10000, false); }
void BM_ReceiveEncryptedVsRaw(benchmark::State& state) { compare(state, 1000, true); }
void BM_ReceivePlainInRunsVsRaw(benchmark::State& state) { compare(state, 10000, false, true); }
void BM_ReceiveEncryptedInRunsVsRaw(benchmark::State& state) { compare(state, 1000, true, true); }

auto stats = [](benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->Apply(avelin::bench::min_max);
};
BENCHMARK(BM_ReceivePlainVsRaw)->Apply(stats);
BENCHMARK(BM_ReceiveEncryptedVsRaw)->Apply(stats);
BENCHMARK(BM_ReceivePlainInRunsVsRaw)->Apply(stats);
BENCHMARK(BM_ReceiveEncryptedInRunsVsRaw)->Apply(stats);

}  // namespace receive_bench
