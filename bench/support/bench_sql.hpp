// The bare side of the benchmarks that compare the core with plain SQL: a read-only handle
// through the SQLite C API, and the times and counters of such a comparison.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "bench_support.hpp"

namespace avelin::bench {

// A read-only handle on an account's database through the SQLite C API: the bare side of
// the SQL comparisons.
struct BareSqlite {
  sqlite3* db = nullptr;
  explicit BareSqlite(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      std::abort();
  }
  BareSqlite(const BareSqlite&) = delete;
  BareSqlite& operator=(const BareSqlite&) = delete;
  ~BareSqlite() { sqlite3_close(db); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
    return st;
  }
};

// The times of the two sides, one pair per iteration: ours_ms and bare_ms per iteration and
// the ratios (ours / bare) as counters.
struct OursVsBare {
  std::vector<double> ratios;
  double ours = 0, bare = 0;
  void add(double ours_seconds, double bare_seconds) {
    ours += ours_seconds;
    bare += bare_seconds;
    ratios.push_back(ours_seconds / bare_seconds);
  }
  void report(benchmark::State& state) const {
    double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n * 1000;
    state.counters["bare_ms"] = bare / n * 1000;
    ratio_counters(state, ratios);
  }
};

// One pair per iteration, the side that goes first alternating, so that neither always meets
// warm or cold caches; each function returns its side's figure (seconds, or any measure).
inline void alternate_pairs(benchmark::State& state, OursVsBare& out, const std::function<double()>& ours,
                            const std::function<double()>& bare) {
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0, b = 0;
    if (ours_first) o = ours();
    b = bare();
    if (!ours_first) o = ours();
    ours_first = !ours_first;
    out.add(o, b);
  }
}

}  // namespace avelin::bench
