// Encrypt-and-sign and decrypt-and-verify of 1,000 messages of 4 KiB (one batch per
// iteration) and of one 16 MiB message, in both data packet versions; key generation.
#include <benchmark/benchmark.h>

#include <ctime>

#include "pgp/message.hpp"

namespace avelin::pgp {
namespace pgp_bench {

int64_t now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// Built on the first call and then shared, so a reference or pointer to it stays valid for the
// rest of the run. Both message benchmarks reach it before their timed loop, which keeps key
// generation out of their figures.
const SecretKey& sender() {
  static SecretKey k = *generate_key("<sender@bench.test>", now() - 10);
  return k;
}
const SecretKey& receiver() {
  static SecretKey k = *generate_key("<receiver@bench.test>", now() - 10);
  return k;
}

// The literal has 18 characters before its terminating zero, so `i % 18` repeats the text without
// ever copying that zero: 4096 bytes are 227 full copies and the first 10 characters.
Bytes payload(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>("Some e-mail text. "[i % 18]);
  return b;
}

// `signer` points at the static key in sender(), so the returned options can be copied and outlive
// this call.
EncryptOptions options(bool v2) {
  EncryptOptions o;
  o.seipd_v2 = v2;
  o.compress = true;
  o.signer = &sender();
  return o;
}

void BM_KeyGeneration(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(generate_key("<x@bench.test>", now()));
}
BENCHMARK(BM_KeyGeneration)->Unit(benchmark::kMillisecond);

// A thousand small messages and one large one, each without and with SEIPD v2.
void sizes(benchmark::internal::Benchmark* b) {
  // The order is a contract: the benchmarks read these as range(0), range(1) and range(2).
  b->ArgNames({"bytes", "messages", "v2"})
      ->Args({4096, 1000, 0})
      ->Args({4096, 1000, 1})
      ->Args({16 << 20, 1, 0})
      ->Args({16 << 20, 1, 1});
}

void BM_EncryptSign(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  size_t count = static_cast<size_t>(state.range(1));
  bool v2 = state.range(2) != 0;
  Bytes plain = payload(size);
  std::vector<PublicKey> to = {sender().public_key(), receiver().public_key()};
  EncryptOptions o = options(v2);
  for (auto _ : state)
    for (size_t i = 0; i < count; ++i)
      benchmark::DoNotOptimize(encrypt(plain, to, o));
  // Counts plaintext, not ciphertext: 4096 * 1000 gives 4,096,000 bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * count));
}
BENCHMARK(BM_EncryptSign)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_DecryptVerify(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  size_t count = static_cast<size_t>(state.range(1));
  bool v2 = state.range(2) != 0;
  // Encrypted once, outside the timing; the loop decrypts this same message `count` times.
  Bytes msg = *encrypt(payload(size), {receiver().public_key()}, options(v2));
  std::vector<SecretKey> keys = {receiver()};
  std::vector<PublicKey> signers = {sender().public_key()};
  int64_t t = now();
  for (auto _ : state)
    for (size_t i = 0; i < count; ++i) {
      auto m = decrypt(msg, keys, {});
      // options() sets one signer, so exactly one verified result is expected. The check runs
      // inside the timed loop, so its cost is measured too.
      if (!m || m->verify(signers, t).size() != 1) state.SkipWithError("decryption failed");
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size * count));
}
BENCHMARK(BM_DecryptVerify)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace pgp_bench
}  // namespace avelin::pgp
