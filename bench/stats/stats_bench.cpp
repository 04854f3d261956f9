// BM_SetterVsSetConfig: the API's setter for a boolean key against Context::set_config of
// the same key, alternating the value, in the same run.
// BM_SwitchOffVsBareCounts: storing "0" in `stats_sending` (after "1") over 100,000 own
// messages in 1,000 chats, which counts every message once, against the same counting
// statements run on a bare SQLite connection. Both sides start from reset markers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <string>

#include "async/run_on.hpp"
#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "bench_support.hpp"
#include "configure/config_setter.hpp"
#include "context/context.hpp"
#include "stats/stats.hpp"

namespace stats_bench {

using namespace avelin;

constexpr int kChats = 1000;
// Spread evenly by fill_history: 100 messages in each of the 1,000 chats.
constexpr int kMsgs = 100000;

// Used instead of assert, since many arguments do the work themselves (opening, preparing,
// storing) and must run in builds with NDEBUG too.
void check(bool ok) {
  if (!ok) std::abort();
}

// Both sides make 200 calls on the same account, the API's setter first. A batch starts with "0"
// and ends with "1", so the next batch, of either side, again begins with a change of value and
// none of its calls stores what is already there.
void BM_SetterVsSetConfig(benchmark::State& state) {
  bench::TempAccount acc("me@example.org", bench::keypair("me@example.org"));
  boost::asio::io_context io;
  bench::OursVsBare times;
  constexpr int kCalls = 200;
  for (auto _ : state) {
    const double ours = bench::seconds_of([&] {
      for (int i = 0; i < kCalls; ++i) {
        auto r = async::run_on(io, set_config_with_stats_side_effects(*acc.ctx, Config::BccSelf,
                                                                      i % 2 ? "1" : "0"));
        check(r.has_value());
      }
    });
    const double bare = bench::seconds_of([&] {
      for (int i = 0; i < kCalls; ++i)
        check(acc.ctx->set_config(Config::BccSelf, i % 2 ? "1" : "0").has_value());
    });
    times.add(ours, bare);
  }
  times.report(state);
}
BENCHMARK(BM_SetterVsSetConfig)->Unit(benchmark::kMillisecond)->Iterations(15);

// The counting statements of one chat type, as the statistics run them.
const char* const kCountScript[] = {
    "INSERT INTO stats_msgs(chattype) VALUES (?1)\n            ON CONFLICT(chattype) DO NOTHING",
    "SELECT last_counted_msg_id FROM stats_msgs WHERE chattype=?1",
    "UPDATE stats_msgs\n            SET last_counted_msg_id=(SELECT MAX(id) FROM msgs)\n"
    "            WHERE chattype=?1",
    "CREATE TEMP TABLE temp.empty_chats (\n                id INTEGER PRIMARY KEY\n            ) STRICT",
    "INSERT INTO temp.empty_chats\n            SELECT id FROM chats\n            WHERE id>9 AND NOT EXISTS(\n"
    "                SELECT *\n                FROM contacts, chats_contacts\n"
    "                WHERE chats_contacts.contact_id=contacts.id AND chats_contacts.chat_id=chats.id\n"
    "\t\t\t\tAND contacts.id>9\n            )",
    "CREATE TEMP TABLE temp.verified_chats (\n                id INTEGER PRIMARY KEY\n            ) STRICT",
    "INSERT INTO temp.verified_chats\n            SELECT id FROM chats\n            WHERE id>9\n"
    "            AND id NOT IN (SELECT id FROM temp.empty_chats)\n            AND NOT EXISTS(\n"
    "                SELECT *\n                FROM contacts, chats_contacts\n"
    "                WHERE chats_contacts.contact_id=contacts.id AND chats_contacts.chat_id=chats.id\n"
    "\t\t\t\tAND contacts.id>9\n\t\t\t\tAND contacts.verifier=0\n            )",
    "CREATE TEMP TABLE temp.chat_with_correct_type (\n                id INTEGER PRIMARY KEY\n"
    "            ) STRICT",
    "INSERT INTO temp.chat_with_correct_type\n            SELECT id FROM chats\n            WHERE type=?1;",
};
// Joined to the end of each counting statement by the compiler. ?1 is the id up to which messages
// were counted before, so only newer ones are counted, and only in chats of the type chosen for
// this pass.
#define COMMON                                                              \
  "id>?1 AND from_id=1 AND chat_id<>0\n"                                    \
  "            AND hidden=0 AND chat_id>9 AND chat_id IN temp.chat_with_correct_type"
// The order matters: count_all stores the results as n[0] to n[3] and binds them to verified,
// unverified_encrypted, unencrypted and only_to_self. The two GLOB patterns find `c=1` after a
// newline or at the very start: "c=1\nw=640" matches the second, "w=640" neither.
const char* const kCounts[] = {
    "SELECT COUNT(*) FROM msgs\n                WHERE chat_id IN temp.verified_chats\n"
    "                AND " COMMON,
    "SELECT COUNT(*) FROM msgs\n                WHERE chat_id NOT IN temp.verified_chats AND chat_id "
    "NOT IN temp.empty_chats\n                AND (param GLOB '*\nc=1*' OR param GLOB 'c=1*')\n"
    "                AND " COMMON,
    "SELECT COUNT(*) FROM msgs\n                WHERE chat_id NOT IN temp.verified_chats AND chat_id "
    "NOT IN temp.empty_chats\n                AND NOT (param GLOB '*\nc=1*' OR param GLOB 'c=1*')\n"
    "                AND " COMMON,
    "SELECT COUNT(*) FROM msgs\n                WHERE chat_id IN temp.empty_chats\n"
    "                AND " COMMON,
};
#undef COMMON

// A connection of its own beside the account's pool on the same file. It is opened without
// SQLite's mutex, so one thread at a time may use it, and it waits up to ten seconds for a lock
// before a statement fails.
struct BareWriter {
  sqlite3* db = nullptr;
  explicit BareWriter(const std::filesystem::path& file) {
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                          nullptr) == SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
  }
  ~BareWriter() { sqlite3_close(db); }
  void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK); }
  // One statement with the parameters bound; the first column of the last row.
  int64_t run(const char* sql, std::initializer_list<int64_t> params) {
    // Prepares and finalizes on every call, so this side pays for parsing each time. Statements
    // that return no row, such as CREATE or UPDATE, give 0.
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK);
    int i = 1;
    for (int64_t p : params) sqlite3_bind_int64(st, i++, p);
    int64_t v = 0;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    // The loop also ends on an error or a busy database; only SQLITE_DONE means that the statement
    // ran to its end.
    check(rc == SQLITE_DONE);
    sqlite3_finalize(st);
    return v;
  }
  // One transaction per chat type: note the old marker, move it to the newest message, build the
  // three temporary tables, count, then add the counts to the type's row.
  void count_all() {
    for (int64_t type : {100, 120, 160}) {
      exec("BEGIN DEFERRED");
      run(kCountScript[0], {type});
      // Read before entry 2 of the script moves the marker to the highest message id; read after
      // it, the marker would leave nothing to count.
      const int64_t last = run(kCountScript[1], {type});
      for (size_t i = 2; i < std::size(kCountScript); ++i) {
        // Entries 2 (the marker's UPDATE) and 8 (the chats of this type) are the ones in this loop
        // with a ?1. The script's order also matters: the verified chats are selected by leaving
        // out the empty ones, so that table is filled first.
        const bool typed = i == 2 || i == 8;
        run(kCountScript[i], typed ? std::initializer_list<int64_t>{type} : std::initializer_list<int64_t>{});
      }
      std::array<int64_t, 4> n{};
      for (size_t i = 0; i < 4; ++i) n[i] = run(kCounts[i], {last});
      // The temporary tables last as long as the connection, and the next type creates them again
      // under the same names.
      exec("DROP TABLE temp.verified_chats");
      exec("DROP TABLE temp.empty_chats");
      exec("DROP TABLE temp.chat_with_correct_type");
      run("UPDATE stats_msgs SET\n            verified=verified+?1,\n"
          "            unverified_encrypted=unverified_encrypted+?2,\n"
          "            unencrypted=unencrypted+?3,\n            only_to_self=only_to_self+?4\n"
          "            WHERE chattype=?5",
          {n[0], n[1], n[2], n[3], type});
      exec("COMMIT");
    }
  }
};

void fill_history(Context& ctx) {
  check(ctx.sql.transaction([](Connection& c) -> Result<void> {
    for (int i = 0; i < kChats; ++i) {
      const int64_t chat = 10 + i, contact = 10 + i;
      // Of every ten chats six get type 100, three 120 and one 160, so 600, 300 and 100 in all.
      // Chat and contact ids start at 10 because the counting statements leave out ids up to 9.
      const int64_t type = i % 10 < 6 ? 100 : i % 10 < 9 ? 120 : 160;
      AV_CHECK(c.execute(
          "INSERT INTO contacts (id, name, addr, origin, fingerprint, verifier) VALUES (?, '', ?, 256, ?, ?)",
          {contact, "c" + std::to_string(i) + "@example.org", i % 4 ? "FP" : "", int64_t{i % 3 ? 0 : 1}}));
      AV_CHECK(c.execute("INSERT INTO chats (id, type, name) VALUES (?, ?, 'c')", {chat, type}));
      // Every fiftieth chat, 20 in all, gets no member and so falls among the empty chats.
      if (i % 50 != 0)
        AV_CHECK(c.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (?, ?)",
                           {chat, contact}));
    }
    for (int i = 0; i < kMsgs; ++i) {
      // Sender and param follow from i % 5 and i % 2. As 1000 is a multiple of both, all messages
      // of a chat have the same ones: those of chat 17 (i = 7, 1007 and so on) are from contact 1
      // and carry `c=1`. Four in five messages, 80,000, have from_id 1 and can be counted.
      AV_CHECK(c.execute(
          "INSERT INTO msgs (chat_id, from_id, to_id, txt, param, hidden) VALUES (?, ?, 0, '', ?, 0)",
          {int64_t{10 + i % kChats}, int64_t{i % 5 ? 1 : 10 + i % kChats},
           i % 2 ? "c=1\nw=640" : "w=640"}));
    }
    return ok();
  }).has_value());
}

void BM_SwitchOffVsBareCounts(benchmark::State& state) {
  bench::TempAccount acc("me@example.org", bench::keypair("me@example.org"));
  fill_history(*acc.ctx);
  boost::asio::io_context io;
  // Opened after the history is committed and declared after the account, so it is closed before
  // the account goes away.
  BareWriter bare(acc.ctx->sql.dbfile());
  bench::OursVsBare times;
  for (auto _ : state) {
    // Not timed: it puts the setting back to "1", so that storing "0" below is a real switch-off
    // in every iteration.
    check(acc.ctx->sql.set_raw_config("stats_sending", "1").has_value());
    check(acc.ctx->sql.execute("UPDATE stats_msgs SET last_counted_msg_id=0").has_value());
    const double ours = bench::seconds_of([&] {
      auto r = async::run_on(io, set_config_with_stats_side_effects(*acc.ctx, Config::StatsSending, "0"));
      check(r.has_value());
    });
    // The setter has just moved the markers to the newest message. Without this second reset the
    // bare side would find no new messages to count.
    check(acc.ctx->sql.execute("UPDATE stats_msgs SET last_counted_msg_id=0").has_value());
    const double bare_s = bench::seconds_of([&] { bare.count_all(); });
    times.add(ours, bare_s);
  }
  times.report(state);
}
BENCHMARK(BM_SwitchOffVsBareCounts)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace stats_bench
