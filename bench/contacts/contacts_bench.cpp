// get_contacts with a search text over 10,000 address-contacts and 2,000 key-contacts,
// against the same statement run through the raw SQLite C API and collected into the same
// list, in the same iteration and in alternating order. The "ratio" counters are
// get_contacts' time divided by the raw time: minimum, median and maximum over the
// iterations.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_support.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"

namespace contacts_bench {

using namespace avelin;

// Rows 0 to 9,999 become address-contacts and rows 10,000 to 11,999 key-contacts, so the two kinds
// differ in number but share the same pattern of names and origins.
constexpr int kAddressContacts = 10000;
constexpr int kKeyContacts = 2000;
constexpr std::string_view kQuery = "ann";

// What get_contacts runs for a query.
constexpr const char* kSearch =
    "SELECT c.id, c.addr FROM contacts c WHERE c.id>? AND (c.fingerprint='')=? "
    "AND c.origin>=? AND c.blocked=0 AND "
    "(IFNULL(c.name_normalized,IIF(c.name='',c.authname,c.name)) LIKE ? ESCAPE '\\' "
    "OR c.addr LIKE ? ESCAPE '\\') ORDER BY c.last_seen DESC, c.id DESC";

// mkdtemp writes the unique suffix over the X characters in place, so tmpl must be a writable
// string and holds the real directory name afterwards.
std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "avelin-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

const char* kNames[] = {"Ann", "Joanna", "Bob", "Carol", "Dave", "Hannah", "Erin", "Frank"};

// A freshly seeded account in its own temporary directory. dir must stay declared before ctx,
// because members are initialized in declaration order and ctx builds its path from dir.
struct Account {
  std::filesystem::path dir = make_temp_dir();
  Context ctx{dir / "acc" / "av.db"};
  Account() {
    if (!ctx.open("").value_or(false)) std::abort();
    if (!ctx.set_config(Config::ConfiguredAddr, "me@example.org")) std::abort();
    // One transaction covers all 12,000 inserts, because a commit for each row would make the
    // setup far slower.
    auto r = ctx.sql.transaction([&](Connection& c) -> Result<void> {
      for (int i = 0; i < kAddressContacts + kKeyContacts; ++i) {
        const bool keyed = i >= kAddressContacts;
        // Three of the eight names contain "ann" (Ann, Joanna, Hannah), as LIKE ignores ASCII
        // case. The generated addresses never contain it, so matches come from the names alone.
        std::string name = std::string(kNames[i % 8]) + " " + std::to_string(i);
        std::string addr = "user" + std::to_string(i) + "@example" + std::to_string(i % 50) + ".org";
        // Room for 40 hex digits and the terminating NUL. Row 10,000 gives 36 zeros followed by
        // 2710, so each key-contact gets a distinct fingerprint.
        char fpr[41];
        std::snprintf(fpr, sizeof fpr, "%040X", i);
        // Every tenth row gets origin 0x10, which falls below the 0x100 bound in Raw::search.
        // last_seen repeats every 997 rows, so rows 1 and 998 tie and the id decides their order.
        AV_CHECK(c.execute(
            "INSERT INTO contacts (name, authname, addr, fingerprint, origin, last_seen) VALUES ('', ?, ?, ?, ?, ?)",
            {name, addr, keyed ? std::string(fpr) : std::string(), i % 10 ? 0x800 : 0x10, 1700000000 + i % 997}));
      }
      return ok();
    });
    if (!r) std::abort();
  }
  ~Account() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  explicit Raw(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      std::abort();
    // The file is opened read-write, but query_only makes this connection refuse changes to the
    // database that both sides measure.
    if (sqlite3_exec(db, "PRAGMA cipher_memory_security = OFF; PRAGMA query_only=1;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
      std::abort();
    if (sqlite3_prepare_v2(db, kSearch, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  }
  ~Raw() {
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  std::vector<ContactId> search(bool address_contacts, const std::unordered_set<std::string>& own) {
    const std::string pattern = "%" + std::string(kQuery) + "%";
    sqlite3_bind_int64(stmt, 1, 9);
    // This is compared with the 1 or 0 that the fingerprint test yields, so one prepared statement
    // serves both kinds of contact.
    sqlite3_bind_int64(stmt, 2, address_contacts);
    sqlite3_bind_int64(stmt, 3, 0x100);
    sqlite3_bind_text(stmt, 4, pattern.c_str(), int(pattern.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 5, pattern.c_str(), int(pattern.size()), SQLITE_TRANSIENT);
    std::vector<ContactId> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      // sqlite3_column_bytes is called after sqlite3_column_text, so it gives the length of the
      // UTF-8 text just fetched. A NULL column becomes an empty string.
      std::string addr(p ? p : "", sqlite3_column_bytes(stmt, 1));
      if (!own.contains(addr)) out.push_back(static_cast<ContactId>(sqlite3_column_int64(stmt, 0)));
    }
    // Resetting lets the next call bind and step the same statement again.
    sqlite3_reset(stmt);
    return out;
  }
};

using avelin::bench::seconds_since;

void BM_GetContactsSearchVsRaw(benchmark::State& state) {
  Account acc;
  // Declared after acc, so it is destroyed first and its connection is closed before the directory
  // is removed.
  Raw raw(acc.ctx.sql.dbfile());
  const std::unordered_set<std::string> own = {"me@example.org"};
  const bool address_contacts = state.range(0);
  const uint32_t flags = address_contacts ? LIST_ADDRESS_CONTACTS : 0;
  // Both give the same list.
  auto check = get_contacts(acc.ctx, flags, kQuery);
  // The comparison covers order as well as content. An empty result also aborts, since timing a
  // search without matches would say little.
  if (!check || *check != raw.search(address_contacts, own) || check->empty()) std::abort();

  std::vector<double> ratios;
  double ours = 0, bare = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double t_ours = 0, t_raw = 0;
    for (int pass = 0; pass < 2; ++pass) {
      // With ours_first true, pass 0 runs get_contacts and pass 1 the raw query; with it false,
      // the order is reversed. Flipping it after each iteration keeps either side from always
      // profiting from a cache the other has warmed.
      if ((pass == 0) == ours_first) {
        auto t0 = std::chrono::steady_clock::now();
        auto ids = get_contacts(acc.ctx, flags, kQuery);
        t_ours = seconds_since(t0);
        benchmark::DoNotOptimize(ids);
      } else {
        auto t0 = std::chrono::steady_clock::now();
        auto ids = raw.search(address_contacts, own);
        t_raw = seconds_since(t0);
        benchmark::DoNotOptimize(ids);
      }
    }
    ours_first = !ours_first;
    ours += t_ours;
    bare += t_raw;
    ratios.push_back(t_ours / t_raw);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["get_contacts_ms"] = ours / n * 1000;
  state.counters["raw_ms"] = bare / n * 1000;
  avelin::bench::ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_GetContactsSearchVsRaw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace contacts_bench
