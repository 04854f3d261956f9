// send_msg of 1,000 text messages into an encrypted group of the user and two members with
// keys, each up to its queued `smtp` row. The peer, in the same iteration, is the same rows
// (message row and queue row) written with bare SQL through the SQLite C API, the queued
// mail built by the bare MIME builder with the headers of one the core sent and encrypted
// and signed to the same keys. Counters: messages per second of send_msg, and the ratio (ours / bare)
// as min, median and max over the iterations.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bare_render.hpp"
#include "bench_support.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "config/config.hpp"
#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "send/send_msg.hpp"

namespace {

using namespace avelin;

constexpr int kMsgs = 1000;

std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "avelin-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

void must(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "setup failed: %s\n", what);
    std::abort();
  }
}

struct Account {
  std::filesystem::path dir = make_temp_dir();
  Context ctx{dir / "acc" / "av.db"};
  async::Runtime rt{{.worker_threads = 2}};
  ChatId group{};
  std::vector<KeyPair> peers;
  Account() {
    rt.start();
    must(ctx.open("").value_or(false), "open");
    must(bool(ctx.set_config(Config::ConfiguredAddr, "me@example.org")), "address");
    must(bool(async::block_on(rt, ensure_self_key_exists(ctx))), "own key");
    auto g = create_group_ex(ctx, "benchgroupid000000000000", "Bench", false);
    must(bool(g), "group");
    group = *g;
    std::vector<ContactId> members;
    for (std::string addr : {"alice@example.net", "bob@example.net"}) {
      auto parsed = contact_tools::EmailAddress::parse(addr);
      auto pair = build_new_keypair(*parsed, 1'700'000'000);
      must(bool(pair), "peer key");
      peers.push_back(*pair);
      std::string fp = key_fingerprint(pair->public_key).hex();
      auto bytes = key_to_bytes(pair->public_key);
      must(bool(ctx.sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                                {fp, bytes})),
           "store key");
      auto id = ctx.sql.insert(
          "INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('', ?, 0x100, ?)",
          {addr, fp});
      must(id && *id, "contact");
      members.push_back(static_cast<ContactId>(**id));
    }
    must(bool(add_to_chat_contacts_table(ctx, 100, group, members)), "members");
  }
  ~Account() {
    rt.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// The bare peer: one message row and one queue row with its rendered mail per message, in
// autocommit mode as the pipeline writes them.
double bare_seconds(const std::filesystem::path& file, const bench::BareRender& render) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK)
    std::abort();
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
               nullptr);
  sqlite3_stmt *msg = nullptr, *job = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO msgs (rfc724_mid, chat_id, from_id, timestamp, type, state, "
                     "txt, param) VALUES (?, 10, 1, ?, 10, 20, 'Hello from the benchmark', '')",
                     -1, &msg, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO smtp (rfc724_mid, recipients, mime, msg_id) VALUES (?, "
                     "'alice@example.net bob@example.net', ?, ?)",
                     -1, &job, nullptr);
  const std::string text = "Hello from the benchmark";
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMsgs; ++i) {
    const std::string mime = render.render(text);
    std::string mid = "bare" + std::to_string(i) + "@localhost";
    sqlite3_bind_text(msg, 1, mid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(msg, 2, 1'700'000'000 + i);
    sqlite3_step(msg);
    sqlite3_reset(msg);
    int64_t id = sqlite3_last_insert_rowid(db);
    sqlite3_bind_text(job, 1, mid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(job, 2, mime.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(job, 3, id);
    sqlite3_step(job);
    sqlite3_reset(job);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_finalize(msg);
  sqlite3_finalize(job);
  sqlite3_close(db);
  return s;
}

void BM_SendMsg(benchmark::State& state) {
  Account acc;
  std::vector<double> ratios;
  double total_ours = 0;
  int64_t sent = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMsgs; ++i) {
      Message m = Message::new_text("Hello from the benchmark");
      auto r = async::block_on(acc.rt, send_msg(acc.ctx, acc.group, m));
      if (!r) {
        state.SkipWithError(r.error().to_string().c_str());
        return;
      }
    }
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The headers of a mail after the first, which alone carries gossip.
    auto mail = acc.ctx.sql.query_value<std::string>("SELECT mime FROM smtp ORDER BY id DESC LIMIT 1");
    auto own = async::block_on(acc.rt, self_keypair(acc.ctx));
    must(mail && *mail && own, "sent mail");
    const bench::BareRender render(**mail, acc.peers[0].secret,
                                   {own->public_key, acc.peers[0].public_key,
                                    acc.peers[1].public_key},
                                   own->secret);
    state.PauseTiming();
    double bare = bare_seconds(acc.ctx.get_dbfile(), render);
    state.ResumeTiming();
    total_ours += ours;
    sent += kMsgs;
    ratios.push_back(ours / bare);
  }
  state.counters["msgs_per_s"] = double(sent) / total_ours;
  bench::ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_SendMsg)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
