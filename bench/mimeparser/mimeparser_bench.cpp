// 1,000 encrypted and signed chat messages of 4 KiB text each: ParsedMessage::parse against
// the raw work it cannot avoid on the same bytes (outer MIME parse, decryption, the check
// of the signature with the sender's key, inner MIME parse), measured in the same iteration
// with the order alternated. "ratio" is the
// pipeline's CPU time divided by the raw CPU time ("wall_ratio" the same by the clock);
// repetitions report its min, median and max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "bench_account.hpp"
#include "bench_support.hpp"
#include "e2ee/aheader.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/decrypt.hpp"
#include "e2ee/key.hpp"
#include "mimeparser/mime_parser.hpp"
#include "e2ee/pgp.hpp"

namespace mimeparser_bench {

using namespace avelin;

constexpr int kMsgs = 1000;

using bench::bytes_of;
using bench::crlf;
using bench::keypair;

struct Setup {
  KeyPair alice = keypair("alice@example.org");
  KeyPair bob = keypair("bob@example.net");
  bench::TempAccount account{"alice@example.org", alice};
  ContextRef ctx = account.ctx;
  std::vector<std::string> mails;

  Setup() {
    std::string autocrypt =
        AutocryptHeader{"bob@example.net", bob.public_key, EncryptPreference::Mutual, false}
            .to_string();
    std::string text;
    while (text.size() < 4096)
      text += "A line of chat text that someone typed, about sixty-six bytes long.\n";
    text.resize(4096);
    for (int i = 0; i < kMsgs; ++i) {
      std::string id = "<m" + std::to_string(i) + "@example.net>";
      std::string inner = crlf(
          "Content-Type: text/plain; charset=utf-8; protected-headers=v1\n"
          "From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: chat\n"
          "Message-ID: " + id + "\nChat-Version: 1.0\nDate: Tue, 14 Nov 2023 22:13:20 +0000\n"
          "Autocrypt: " + autocrypt + "\n\n" + text);
      std::vector<uint8_t> plain(inner.begin(), inner.end());
      auto armor = encrypt_task_body({alice.public_key, bob.public_key}, plain, bob.secret, {});
      if (!armor) std::abort();
      std::string outer = "From: bob@example.net\nTo: alice@example.org\nSubject: [...]\n"
                          "Message-ID: " + id + "\nChat-Version: 1.0\nAutocrypt: " + autocrypt +
                          "\n";
      mails.push_back(bench::encrypted_mail(outer, *armor));
    }
  }
};

// The calling thread's CPU time: the whole parse runs on it, and on a shared machine it
// is steadier than the wall clock.
double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void run_pipeline(Setup& s) {
  for (const auto& mail : s.mails) {
    auto m = ParsedMessage::parse(*s.ctx, bytes_of(mail));
    if (!m || !m->signature_fingerprint) std::abort();
    benchmark::DoNotOptimize(m);
  }
}

void run_raw(Setup& s, const std::vector<SecretKey>& keyring) {
  static const std::vector<std::string> no_secrets;
  const std::vector<PublicKey> sender{s.bob.public_key};
  for (const auto& mail : s.mails) {
    auto outer = mime::parse(mail);
    if (!outer) std::abort();
    auto dec = decrypt_message_part(*outer, keyring, no_secrets);
    if (!dec || !*dec) std::abort();
    if (valid_signature_fingerprints(**dec, sender).empty()) std::abort();
    const auto& data = (**dec).data;
    auto inner = mime::parse({reinterpret_cast<const char*>(data.data()), data.size()});
    if (!inner) std::abort();
    benchmark::DoNotOptimize(inner);
  }
}

void BM_ParseEncryptedVsRaw(benchmark::State& state) {
  static Setup s;
  auto keyring = self_secret_keyring(*s.ctx);
  if (!keyring) std::abort();
  double pipeline = 0, raw = 0, pipeline_wall = 0, raw_wall = 0;
  bool pipeline_first = true;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      auto w = std::chrono::steady_clock::now();
      double t = thread_seconds();
      bool p = (round == 0) == pipeline_first;
      if (p)
        run_pipeline(s);
      else
        run_raw(s, *keyring);
      double cpu = thread_seconds() - t;
      double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w).count();
      (p ? pipeline : raw) += cpu;
      (p ? pipeline_wall : raw_wall) += wall;
    }
    pipeline_first = !pipeline_first;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["pipeline_ms"] = pipeline / n * 1000;
  state.counters["raw_ms"] = raw / n * 1000;
  state.counters["ratio"] = pipeline / raw;
  state.counters["wall_ratio"] = pipeline_wall / raw_wall;
}
BENCHMARK(BM_ParseEncryptedVsRaw)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->Apply(avelin::bench::min_max);

}  // namespace mimeparser_bench
