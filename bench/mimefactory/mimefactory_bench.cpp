// 1,000 encrypted and signed text messages to a group of two other members: building and
// rendering each one (database reads, headers, protection, gossip, encryption) against the
// raw work on the same bodies (the inner part with the headers the core wrote into such a
// mail, taken from one it rendered, built by the bare MIME builder, then encrypted and
// signed to the same keys), in the same iteration, taking turns every 100 mails with the
// order alternated. Each side runs its mails as one task on the same runtime. "ratio" is the
// process CPU time of rendering divided by that of the raw work; "wall_ratio" the same by
// the clock. Repetitions report its min, median and max.
// g++ 12 misreads the coroutine frame allocator of Asio awaitables here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bare_render.hpp"
#include "bench_account.hpp"
#include "bench_support.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "e2ee/pgp.hpp"
#include "mime/builder.hpp"
#include "mimefactory/mimefactory.hpp"


namespace mimefactory_bench {

using namespace avelin;

constexpr int kMsgs = 1000;

using bench::keypair;

// Loading, building and rendering in one task, as the sending pipeline runs them.
async::Task<RenderedMail> render_one(Context& ctx, MsgId id) {
  AV_CO_TRY(Message msg, Message::load_from_db(ctx, id));
  auto building = OutgoingMimeBuilder::for_message(ctx, std::move(msg));
  AV_CO_TRY(OutgoingMimeBuilder b, co_await std::move(building));
  auto rendering = OutgoingMimeBuilder::render(std::move(b), ctx);
  co_return co_await std::move(rendering);
}

struct Setup {
  async::Runtime rt{{.worker_threads = 2}};
  KeyPair alice = keypair("alice@example.org");
  KeyPair bob = keypair("bob@example.net");
  KeyPair carol = keypair("carol@example.com");
  bench::TempAccount account{"alice@example.org", alice};
  ContextRef ctx = account.ctx;
  std::vector<MsgId> ids;
  std::string text;
  std::optional<bench::BareRender> bare;

  ContactId key_contact(const std::string& addr, const PublicKey& key) {
    std::string fpr = key_fingerprint(key).hex();
    auto id = ctx->sql.insert(
        "INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('', ?, 0x100, ?)",
        {addr, fpr});
    if (!id || !*id) std::abort();
    if (!ctx->sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                          {fpr, key_to_bytes(key)}))
      std::abort();
    return static_cast<ContactId>(**id);
  }

  Setup() {
    rt.start();
    ContactId b = key_contact("bob@example.net", bob.public_key);
    ContactId k = key_contact("carol@example.com", carol.public_key);
    auto chat = create_group_ex(*ctx, "benchgroupid00000000", "Bench", false);
    if (!chat || !add_to_chat_contacts_table(*ctx, 1000, *chat, {b, k, kSelfContactId}))
      std::abort();
    while (text.size() < 1024) text += "A line of chat text that someone typed, about sixty bytes.\n";
    for (int i = 0; i < kMsgs; ++i) {
      auto id = ctx->sql.insert(
          "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt) "
          "VALUES (?, ?, 1, 0, 1700000000, 10, 20, ?)",
          {"m" + std::to_string(i) + "@localhost", *chat, text});
      if (!id || !*id) std::abort();
      ids.push_back(static_cast<MsgId>(**id));
    }
    // The raw side's headers: those of a mail after the first, which alone carries gossip.
    std::string mail;
    for (MsgId id : {ids[0], ids[1]}) {
      auto r = async::block_on(rt, render_one(*ctx, id));
      if (!r || !record_gossip(*ctx, r->gossip)) std::abort();
      mail = r->message;
    }
    bare.emplace(mail, bob.secret,
                 std::vector<PublicKey>{alice.public_key, bob.public_key, carol.public_key},
                 alice.secret);
  }
};

double process_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Both sides run as one task on the runtime, one mail after another, as the sending
// pipeline renders: the same threads, the same caches and no hand-over per mail.
async::Task<void> render_range(Setup& s, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    auto rendering = render_one(*s.ctx, s.ids[i]);
    auto r = co_await std::move(rendering);
    if (!r || !r->is_encrypted) std::abort();
    // As the sending pipeline does once the mail is out: later mails skip the gossip.
    if (!record_gossip(*s.ctx, r->gossip)) std::abort();
    benchmark::DoNotOptimize(r);
  }
  co_return ok();
}

async::Task<void> raw_range(Setup& s, size_t begin, size_t end) {
  [[maybe_unused]] async::BlockingSection section;
  for (size_t i = begin; i < end; ++i) benchmark::DoNotOptimize(s.bare->render(s.text));
  co_return ok();
}

// The sides take turns every 100 mails, so that both see the same load of a busy machine.
constexpr size_t kTurn = 100;

void BM_RenderEncryptedVsRaw(benchmark::State& state) {
  static Setup s;
  double render = 0, raw = 0, render_wall = 0, raw_wall = 0;
  bool render_first = true;
  for (auto _ : state) {
    for (size_t at = 0; at < s.ids.size(); at += kTurn) {
      const size_t end = std::min(at + kTurn, s.ids.size());
      for (int round = 0; round < 2; ++round) {
        auto w = std::chrono::steady_clock::now();
        double t = process_seconds();
        bool r = (round == 0) == render_first;
        bool done = r ? async::block_on(s.rt, render_range(s, at, end)).has_value()
                      : async::block_on(s.rt, raw_range(s, at, end)).has_value();
        if (!done) std::abort();
        double cpu = process_seconds() - t;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w).count();
        (r ? render : raw) += cpu;
        (r ? render_wall : raw_wall) += wall;
      }
      render_first = !render_first;
    }
  }
  double n = static_cast<double>(state.iterations());
  state.counters["render_ms"] = render / n * 1000;
  state.counters["raw_ms"] = raw / n * 1000;
  state.counters["ratio"] = render / raw;
  state.counters["wall_ratio"] = render_wall / raw_wall;
}
BENCHMARK(BM_RenderEncryptedVsRaw)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(5)
    ->Apply(avelin::bench::min_max);

}  // namespace mimefactory_bench
