// Every shown invitation link stores tokens, so the handshake's look-ups must stay cheap as
// they pile up, and drawing a card must cost little over encoding its symbol.
//
// BM_TokenLookups: token_exists and lookup_auth_token over 100,000 tokens, against the same
// statements through the raw SQLite C API (counters ratio_*) and against the same calls
// over 100 tokens (counters small_ratio_*), in one iteration, in alternating order.
//
// BM_QrCard: generate_qr_svg of a 200-byte link against libqrencode's encode at the same
// version and level with the dark modules written out as SVG (counters ratio_*).
#include <benchmark/benchmark.h>
#include <qrencode.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "context/context.hpp"
#include "qr/svg.hpp"
#include "token/token.hpp"

namespace securejoin_bench {

using namespace avelin;
using avelin::bench::seconds_of;

// mkdtemp fills in the XXXXXX in place, so the template has to be a writable string, and the
// string returned is then the real directory name.
std::filesystem::path make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "avelin-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// The zero padding keeps each text at 21 characters for numbers up to nine digits: 42 gives
// Tk000000042AbCdEfGhIj. Look-ups rebuild a stored token from its number alone.
std::string token_text(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Tk%09dAbCdEfGhIj", i);
  return buf;
}

// An account with `n` invitations, every tenth for a group, each an invite number and an
// authentication code.
struct Account {
  // Has to stay declared before ctx: members are initialised in this order, and the database path
  // is built from dir.
  std::filesystem::path dir = make_temp_dir();
  Context ctx{dir / "acc" / "av.db"};
  explicit Account(int n) {
    if (!ctx.open("").value_or(false)) std::abort();
    // One transaction holds all 2n inserts; outside of one, SQLite would commit each insert by
    // itself and the 100,000-token set-up would crawl.
    auto r = ctx.sql.transaction([&](Connection& c) -> Result<void> {
      for (int i = 0; i < n; ++i) {
        // Both tokens of an invitation share this key: 20 gives "grp20", 21 gives an empty key.
        std::string fk = i % 10 ? "" : "grp" + std::to_string(i);
        // The namespace numbers 100 here and 110 below have to match those Raw binds, and the
        // prefixes "i" and "s" those that ours() and bare() look up.
        AV_CHECK(c.execute("INSERT INTO tokens (namespc, foreign_key, token, timestamp) VALUES (?, ?, ?, ?)",
                           {int64_t(100), fk, "i" + token_text(i), int64_t(1700000000 + i)}));
        AV_CHECK(c.execute("INSERT INTO tokens (namespc, foreign_key, token, timestamp) VALUES (?, ?, ?, ?)",
                           {int64_t(110), fk, "s" + token_text(i), int64_t(1700000000 + i)}));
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

// The yardstick for the look-ups: a second connection to the same database file, with both
// statements prepared once and reused.
struct Raw {
  sqlite3* db = nullptr;
  sqlite3_stmt* exists = nullptr;
  sqlite3_stmt* auth = nullptr;
  explicit Raw(const std::filesystem::path& file) {
    // Without the CREATE flag a wrong path fails here instead of yielding an empty database.
    // NOMUTEX requires that no two threads use this connection at once.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
      std::abort();
    // query_only makes any write through this connection fail, so it can't change the tokens being
    // measured.
    if (sqlite3_exec(db, "PRAGMA cipher_memory_security = OFF; PRAGMA query_only=1;", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
      std::abort();
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tokens WHERE namespc=? AND token=?;", -1, &exists,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT foreign_key, timestamp FROM tokens WHERE namespc=? AND token=?", -1,
                           &auth, nullptr) != SQLITE_OK)
      std::abort();
  }
  // The statements go first, because sqlite3_close refuses to close a connection that still has
  // unfinalized ones.
  ~Raw() {
    sqlite3_finalize(exists);
    sqlite3_finalize(auth);
    sqlite3_close(db);
  }
  bool token_exists(const std::string& t) {
    sqlite3_bind_int64(exists, 1, 100);
    // TRANSIENT makes SQLite copy the text. Bindings outlive sqlite3_reset, while the callers pass
    // temporary strings.
    sqlite3_bind_text(exists, 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
    // COUNT(*) yields a row even when nothing matches, so the count decides, not the presence of a
    // row.
    bool found = sqlite3_step(exists) == SQLITE_ROW && sqlite3_column_int64(exists, 0) > 0;
    sqlite3_reset(exists);
    return found;
  }
  std::optional<AuthToken> lookup_auth(const std::string& t) {
    sqlite3_bind_int64(auth, 1, 110);
    sqlite3_bind_text(auth, 2, t.data(), int(t.size()), SQLITE_TRANSIENT);
    std::optional<AuthToken> out;
    if (sqlite3_step(auth) == SQLITE_ROW) {
      // The pointer is valid only until the statement is stepped or reset, so the text is copied
      // into the AuthToken before the reset below.
      auto p = reinterpret_cast<const char*>(sqlite3_column_text(auth, 0));
      out = AuthToken{std::string(p ? p : "", sqlite3_column_bytes(auth, 0)), sqlite3_column_int64(auth, 1)};
    }
    sqlite3_reset(auth);
    return out;
  }
};

// A handful of look-ups as the handshake makes them: a known and an unknown invite number,
// an authentication code.
constexpr int kLookups = 50;

void ours(const Context& ctx, int n, int round) {
  for (int k = 0; k < kLookups; ++k) {
    // Spreads the look-ups over the table: round 1, k 2 gives 217377, hence token 17377 of 100,000
    // or 77 of 100. Within a round the 50 numbers differ for both sizes.
    int i = (round * 7919 + k * 104729) % n;
    if (!token_exists(ctx, TokenNamespace::InviteNumber, "i" + token_text(i)).value_or(false)) std::abort();
    // No stored token starts with "x", so this is the miss. The fallback is true here and false
    // above, so that a failed call aborts in both cases.
    if (token_exists(ctx, TokenNamespace::InviteNumber, "x" + token_text(i)).value_or(true)) std::abort();
    auto a = lookup_auth_token(ctx, "s" + token_text(i));
    if (!a || !*a) std::abort();
  }
}

// Has to use the same index formula and the same three look-ups as ours(), or the ratio would
// compare different work.
void bare(Raw& raw, int n, int round) {
  for (int k = 0; k < kLookups; ++k) {
    int i = (round * 7919 + k * 104729) % n;
    if (!raw.token_exists("i" + token_text(i))) std::abort();
    if (raw.token_exists("x" + token_text(i))) std::abort();
    if (!raw.lookup_auth("s" + token_text(i))) std::abort();
  }
}

void BM_TokenLookups(benchmark::State& state) {
  constexpr int kMany = 100000, kFew = 100;
  Account many(kMany), few(kFew);
  Raw raw(many.ctx.sql.dbfile());
  std::vector<double> ratios, small_ratios;
  double t_many_sum = 0, t_raw_sum = 0, t_few_sum = 0;
  int round = 0;
  for (auto _ : state) {
    double t_many = 0, t_raw = 0, t_few = 0;
    for (int pass = 0; pass < 3; ++pass) {
      // Rotates the order: round 0 runs many, raw, few; round 1 raw, few, many; round 2 few, many,
      // raw.
      switch ((pass + round) % 3) {
        case 0: t_many = seconds_of([&] { ours(many.ctx, kMany, round); }); break;
        case 1: t_raw = seconds_of([&] { bare(raw, kMany, round); }); break;
        default: t_few = seconds_of([&] { ours(few.ctx, kFew, round); }); break;
      }
    }
    ++round;
    t_many_sum += t_many;
    t_raw_sum += t_raw;
    t_few_sum += t_few;
    // Ratios are taken within a round, so a slow spell of the machine tends to hit both sides.
    ratios.push_back(t_many / t_raw);
    small_ratios.push_back(t_many / t_few);
  }
  const double n = static_cast<double>(state.iterations());
  // Milliseconds per round, which is 50 times three look-ups, not per single look-up.
  state.counters["ours_100k_ms"] = t_many_sum / n * 1000;
  state.counters["raw_100k_ms"] = t_raw_sum / n * 1000;
  state.counters["ours_100_ms"] = t_few_sum / n * 1000;
  avelin::bench::ratio_counters(state, std::move(ratios));
  avelin::bench::spread_counters(state, "small_ratio", std::move(small_ratios));
}
BENCHMARK(BM_TokenLookups)->Unit(benchmark::kMillisecond)->MinTime(2.0);

std::string bare_svg(const std::string& text, const QrSymbol& like) {
  // Levels other than H and Q are drawn as M.
  QRecLevel level = like.ecc == 'H' ? QR_ECLEVEL_H : like.ecc == 'Q' ? QR_ECLEVEL_Q : QR_ECLEVEL_M;
  QRcode* code = QRcode_encodeString8bit(text.c_str(), like.version, level);
  if (!code) std::abort();
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(code->width) +
                    " " + std::to_string(code->width) + "\"><path d=\"";
  // The modules lie row by row, one byte each, with the lowest bit set for dark. A dark one at x
  // 3, y 5 becomes "M3 5h1v1h-1z".
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1)
        out += "M" + std::to_string(x) + " " + std::to_string(y) + "h1v1h-1z";
  out += "\"/></svg>";
  QRcode_free(code);
  return out;
}

void BM_QrCard(benchmark::State& state) {
  std::string link = "https://i.avelin.chat/#0123456789ABCDEF0123456789ABCDEF01234567&i=AbCdEfGhIjKlMnOpQrStUvWx"
                     "&s=AbCdEfGhIjKlMnOpQrStUvWx&a=alice%40example.org&n=Alice";
  while (link.size() < 200) link += "x";
  // Encoded once, untimed, to learn the version and level that bare_svg has to use.
  auto symbol = encode_qr(link);
  if (!symbol) std::abort();
  std::vector<double> ratios;
  bool ours_first = true;
  for (auto _ : state) {
    double t_ours = 0, t_bare = 0;
    for (int pass = 0; pass < 2; ++pass) {
      // With ours_first true, pass 0 times our card and pass 1 the bare one; with false it is the
      // reverse. The flag flips after each iteration.
      if ((pass == 0) == ours_first) {
        t_ours = seconds_of([&] {
          auto svg = generate_qr_svg("Scan to chat with Alice", link, "#2e7d32", std::nullopt, "A");
          if (!svg) std::abort();
          benchmark::DoNotOptimize(svg);
        });
      } else {
        t_bare = seconds_of([&] {
          auto svg = bare_svg(link, *symbol);
          benchmark::DoNotOptimize(svg);
        });
      }
    }
    ours_first = !ours_first;
    ratios.push_back(t_ours / t_bare);
  }
  state.counters["version"] = symbol->version;
  avelin::bench::ratio_counters(state, std::move(ratios));
}
BENCHMARK(BM_QrCard)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace securejoin_bench
