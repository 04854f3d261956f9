// Apps on one account, each against its bare baseline in the same iteration:
// - an app of 300 files, every file read through get_webxdc_blob, against libzip opening
//   the archive once and reading the same entries;
// - 10,000 received records stored through receive_status_update, against inserting the same
//   rows through the SQLite C API;
// - get_webxdc_status_updates(0) over them, against the bare SELECT of the same rows.
// The counters give the ratio (ours / bare) as min, median and max.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "context/context.hpp"
#include "message/message.hpp"
#include "webxdc/integration/read_updates.hpp"
#include "webxdc/status_receive.hpp"
#include "webxdc/webxdc_archive.hpp"
#include "webxdc/webxdc_info.hpp"

namespace webxdc_bench {

using namespace avelin;
using bench::seconds_since;

constexpr int kFiles = 300;
// Must stay a multiple of kPerFile. Both sides loop over kRecords / kPerFile files, here 100; a
// remainder would be dropped, and the row count check in read_bare would abort.
constexpr int kRecords = 10'000;
constexpr int kPerFile = 100;  // records per received "status-update.json"
constexpr int kReadPairs = 20;  // reads of each side a round

// The shared fixture: an open account holding one app message with its archive on disk. Members
// initialise in declaration order, so dir has to stand before ctx and archive, which build their
// paths from it; it is also destroyed after them. Any failure in the set-up aborts, so no
// benchmark runs on half an account.
struct Account {
  bench::TempDir dir;
  Context ctx{dir.path / "acc" / "av.db"};
  Message app;
  std::filesystem::path archive = dir.path / "app.xdc";
  std::vector<std::string> names;

  Account() {
    if (!ctx.open("").value_or(false)) std::abort();
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) std::abort();
    // libzip is given pointers, not copies (the last argument of zip_source_buffer is 0), and
    // reads them at zip_close, so the bodies must outlive the loop. At 2000 bytes or more each
    // string keeps its text on the heap, where it stays put even if the vector grows.
    static std::vector<std::string> bodies;
    bodies.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(i == 0 ? "index.html" : "assets/file" + std::to_string(i) + ".js");
      // Sizes run from 2000 to just under 8000 bytes: file 0 has 2000, file 162 has 2000 + 5994 =
      // 7994, and file 163 wraps round to 2031.
      bodies.push_back(std::string(2000 + (i * 37) % 6000, char('a' + i % 26)));
      zip_source_t* src = zip_source_buffer(za, bodies.back().data(), bodies.back().size(), 0);
      if (!src || zip_file_add(za, names.back().c_str(), src, ZIP_FL_ENC_UTF_8) < 0) std::abort();
    }
    // The entries are read from their buffers and written to disk here, so this must come before
    // set_file_from_path.
    if (zip_close(za) != 0) std::abort();
    if (!ctx.sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 120, 'g')")) std::abort();
    // Contact 10 is the from_id of the app message below and the sender that the receive benchmark
    // passes for its records.
    if (!ctx.sql.execute("INSERT INTO contacts (id, name, addr) VALUES (10, 'b', 'b@x.org')")) std::abort();
    if (!ctx.sql.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (10, 10), (10, 1)"))
      std::abort();
    app = Message::create(Viewtype::Webxdc);
    if (!app.set_file_from_path(ctx, archive, std::nullopt)) std::abort();
    auto id = ctx.sql.insert(
        "INSERT INTO msgs (chat_id, from_id, to_id, type, state, txt, rfc724_mid, param) "
        "VALUES (10, 10, 1, 80, 16, '', ?, ?)",
        {app.rfc724_mid, app.param.to_string()});
    // Two layers to check: the insert may fail, or succeed without giving a row id.
    if (!id || !*id) std::abort();
    // Loaded back by its row id, so that app.id names the stored row; the status update queries
    // bind that id.
    app = *Message::load_from_db(ctx, MsgId{static_cast<uint32_t>(**id)});
  }
};

void BM_WebxdcBlobs(benchmark::State& state) {
  Account acc;
  bench::OursVsBare times;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    size_t total = 0;
    for (const auto& n : acc.names) {
      // The stored names have no leading slash, as libzip wants them; this call is given one.
      auto b = get_webxdc_blob(acc.ctx, acc.app, "/" + n);
      if (!b) std::abort();
      total += b->size();
    }
    double ours = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    size_t bare_total = 0;
    int err = 0;
    // Opening and discarding the archive both fall inside the bare time.
    zip_t* za = zip_open(acc.archive.c_str(), ZIP_RDONLY, &err);
    std::vector<char> buf;
    for (const auto& n : acc.names) {
      zip_stat_t st;
      if (zip_stat(za, n.c_str(), 0, &st) != 0) std::abort();
      buf.resize(st.size);
      zip_file_t* f = zip_fopen(za, n.c_str(), 0);
      bare_total += static_cast<size_t>(zip_fread(f, buf.data(), buf.size()));
      zip_fclose(f);
    }
    zip_discard(za);
    double bare = seconds_since(t1);
    // Equal byte totals show that both sides read the same amount; a short or failed zip_fread
    // would upset the sum.
    if (total != bare_total) std::abort();
    times.add(ours, bare);
  }
  times.report(state);
}
BENCHMARK(BM_WebxdcBlobs)->Unit(benchmark::kMillisecond)->Iterations(20);

// Builds the received texts, kPerFile records in each. The uid joins round, file and record, so
// round 1, file 2, record 3 gives "r1-2-3" and no uid comes up twice in a run.
std::vector<std::string> update_files(int round) {
  std::vector<std::string> files;
  for (int f = 0; f < kRecords / kPerFile; ++f) {
    std::string text = "{\"updates\":[";
    for (int i = 0; i < kPerFile; ++i) {
      if (i) text += ",\n";
      text += "{\"payload\":{\"move\":" + std::to_string(i) + ",\"board\":\"rnbqkbnr/pppppppp/8/8\"},"
              "\"uid\":\"r" + std::to_string(round) + "-" + std::to_string(f) + "-" + std::to_string(i) + "\"}";
    }
    files.push_back(text + "]}");
  }
  return files;
}

void BM_WebxdcReceiveAndRead(benchmark::State& state) {
  Account acc;
  async::Runtime rt{{.worker_threads = 1}};
  rt.start();
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(acc.ctx.sql.dbfile().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    std::abort();
  // This second connection writes to the file the account also has open, so it waits up to 10
  // seconds for a lock instead of failing at once.
  sqlite3_busy_timeout(raw, 10000);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(raw, "INSERT INTO msgs_status_updates (msg_id, update_item, uid) VALUES (?, ?, ?)",
                     -1, &ins, nullptr);
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(raw, "SELECT update_item, id FROM msgs_status_updates WHERE msg_id=? AND id>? ORDER BY id",
                     -1, &sel, nullptr);
  bench::OursVsBare receive_times, read_times;
  int round = 0;
  for (auto _ : state) {
    // Clearing the rows of both sides and building the texts stay out of the reported time; the
    // ratios come from the separate clocks below.
    state.PauseTiming();
    (void)acc.ctx.sql.execute("DELETE FROM msgs_status_updates");
    auto files = update_files(++round);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : files) {
      auto r = async::block_on(rt, receive_status_update(acc.ctx, ContactId{10}, false, acc.app, 1000,
                                                          false, f));
      if (!r) std::abort();
    }
    double ours = seconds_since(t0);
    // The bare side: the same rows (the records as stored) in the same number of transactions.
    auto t1 = std::chrono::steady_clock::now();
    for (int f = 0; f < kRecords / kPerFile; ++f) {
      sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
      for (int i = 0; i < kPerFile; ++i) {
        const std::string uid = "bare" + std::to_string(round) + "-" + std::to_string(f) + "-" + std::to_string(i);
        const std::string item = "{\"payload\":{\"move\":" + std::to_string(i) +
                                 ",\"board\":\"rnbqkbnr/pppppppp/8/8\"},\"uid\":\"" + uid + "\"}";
        // The shifted msg_id keeps the bare rows away from the app's own, so the reads below find
        // exactly kRecords rows for app.id.
        sqlite3_bind_int64(ins, 1, id_value(acc.app.id) + 1000000);
        sqlite3_bind_text(ins, 2, item.data(), int(item.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, uid.data(), int(uid.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
        sqlite3_reset(ins);
      }
      sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    }
    double bare = seconds_since(t1);
    receive_times.add(ours, bare);

    // Sides alternate, so that neither always reads the pages the other just brought in.
    auto read_ours = [&] {
      auto t = std::chrono::steady_clock::now();
      auto answer = async::block_on(rt, get_webxdc_status_updates(acc.ctx, acc.app.id, StatusUpdateSerial{0}));
      // A cheap check that all records came back: the shortest payload object alone takes 42
      // bytes, so a full answer exceeds 10,000 * 40.
      if (!answer || answer->size() < size_t(kRecords) * 40) std::abort();
      return seconds_since(t);
    };
    auto read_bare = [&] {
      auto t = std::chrono::steady_clock::now();
      std::vector<std::pair<std::string, int64_t>> rows;
      sqlite3_bind_int64(sel, 1, id_value(acc.app.id));
      sqlite3_bind_int64(sel, 2, 0);
      while (sqlite3_step(sel) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(sel, 0)), sqlite3_column_int64(sel, 1));
      // Ends the read, so that this connection holds no read lock when the next round deletes and
      // inserts.
      sqlite3_reset(sel);
      benchmark::DoNotOptimize(rows);
      if (rows.size() != size_t(kRecords)) std::abort();
      // The time is taken before rows is destroyed, so freeing them is not counted; the same goes
      // for the answer in read_ours.
      return seconds_since(t);
    };
    // A read is short: many pairs a round, each a sample, so that the median stands on
    // enough of them on a loaded machine.
    for (int k = 0; k < kReadPairs; ++k) {
      double ours_read = 0, bare_read = 0;
      // Round 1 starts with ours and round 2 with bare; within a round the order flips at each
      // pair, giving each side 10 first turns out of 20.
      if ((round + k) % 2) {
        ours_read = read_ours();
        bare_read = read_bare();
      } else {
        bare_read = read_bare();
        ours_read = read_ours();
      }
      read_times.add(ours_read, bare_read);
    }
  }
  // Both statements go before the connection, since sqlite3_close refuses to close while one is
  // still open.
  sqlite3_finalize(ins);
  sqlite3_finalize(sel);
  sqlite3_close(raw);
  receive_times.report(state);
  std::vector<double> r = read_times.ratios;
  bench::spread_counters(state, "read_ratio", r);
  // The mean in milliseconds of one read: 200 samples adding up to 1 second would give 5.
  state.counters["read_ours_ms"] = read_times.ours / double(read_times.ratios.size()) * 1000;
  state.counters["read_bare_ms"] = read_times.bare / double(read_times.ratios.size()) * 1000;
}
// 10 rounds give 10 receive ratios, but 10 * kReadPairs = 200 read ratios.
BENCHMARK(BM_WebxdcReceiveAndRead)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace webxdc_bench
