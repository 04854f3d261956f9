// The API's JSON work against Boost.JSON on the same texts, in the same iteration: the sorted
// writer against `boost::json::serialize` of 1,000 message-sized records, and 100,000 reads
// of a login record (one parse and the typed decode) against `boost::json::parse` alone. The
// counters give the ratio (ours / Boost.JSON) as min, median and max.
#include <benchmark/benchmark.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <string>

#include "api/types/account.hpp"
#include "api/types/json_reader.hpp"
#include "api/types/json_writer.hpp"
#include "bench_sql.hpp"

namespace jsonrpc_bench {

using namespace avelin;
using boost::json::object;
using bench::seconds_since;

// A value shaped like a list of message records: 40 members, a nested contact, texts.
boost::json::value records(int n) {
  boost::json::array a;
  for (int i = 0; i < n; ++i) {
    // Ids repeat every 50 records: i = 0 gives 10, i = 49 gives 59 and i = 50 gives 10 again.
    // These members already stand in alphabetical order, unlike those of the record around them.
    object contact{{"address", "alice@example.org"}, {"authName", "Alice"}, {"color", "#3a7bd5"},
                   {"displayName", "Alice"}, {"e2eeAvail", true}, {"id", 10 + i % 50}, {"isBlocked", false},
                   {"isBot", false}, {"isKeyContact", true}, {"isVerified", true}, {"lastSeen", 1700000000},
                   {"name", ""}, {"nameAndAddr", "Alice (alice@example.org)"}, {"profileImage", nullptr},
                   {"status", "Sent with my messenger"}, {"verifierId", nullptr}, {"wasSeenRecently", false}};
    object m;
    const char* names[] = {"id", "chatId", "fromId", "quote", "parentId", "text", "isEdited", "hasLocation",
                           "hasHtml", "viewType", "state", "error", "timestamp", "sortTimestamp",
                           "receivedTimestamp", "hasDeviatingTimestamp", "subject", "showPadlock",
                           "isSetupmessage", "isInfo", "isForwarded", "isBot", "systemMessageType",
                           "infoContactId", "duration", "dimensionsHeight", "dimensionsWidth",
                           "overrideSenderName", "setupCodeBegin", "file", "fileMime", "fileBytes", "fileName",
                           "webxdcHref", "downloadState", "originalMsgId", "savedMessageId", "reactions",
                           "vcardContact"};
    // Values go by position, not by what a name suggests: "id" (k = 0) gets a number, "chatId" (k
    // = 1) a text, "fromId" (k = 2) null. The 39 names give 13 of each kind. The text has quotes
    // to escape and multi-byte UTF-8.
    int k = 0;
    for (const char* name : names) {
      if (k % 3 == 0) m[name] = 1700000000 + i;
      else if (k % 3 == 1) m[name] = "a text of a message with \"quotes\" and ünïcödé";
      else m[name] = nullptr;
      ++k;
    }
    // The 40th member, added last although it sorts before many of the others, so insertion order
    // differs from sorted order.
    m["sender"] = std::move(contact);
    a.push_back(std::move(m));
  }
  return a;
}

// The value is built once, before the loop, and both writers read the same one. Each iteration
// times them separately, ours first, while the time the library itself reports spans both sides
// and the size check.
void BM_SortedWriterVsSerialize(benchmark::State& state) {
  boost::json::value v = records(1000);
  bench::OursVsBare times;
  // Kept across iterations, so storage it has grown can be used again; the Boost side gets a new
  // string each time.
  std::string out;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    out.clear();
    api::write_sorted(v, out);
    benchmark::DoNotOptimize(out);
    double a = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    std::string s = boost::json::serialize(v);
    benchmark::DoNotOptimize(s);
    double b = seconds_since(t1);
    // The member order differs, so the two texts can't be compared directly, but the same members
    // and escapes must give the same length. The check stands after both clocks have been read.
    if (s.size() != out.size()) std::abort();
    times.add(a, b);
  }
  times.report(state);
}
BENCHMARK(BM_SortedWriterVsSerialize)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_LoginReadsVsParse(benchmark::State& state) {
  const std::string text =
      R"({"addr":"alice@example.org","password":"secret","imapServer":"imap.example.org","imapPort":993,)"
      R"("imapSecurity":"ssl","imapUser":null,"smtpServer":"smtp.example.org","smtpPort":465,)"
      R"("smtpSecurity":"ssl","smtpUser":null,"smtpPassword":null,"certificateChecks":"automatic","oauth2":false})";
  constexpr int kReads = 100'000;
  bench::OursVsBare times;
  // One tape serves all the reads, and each parse must come before the reader that is set on it.
  api::JsonTape tape;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) {
      if (!api::parse_json(text, tape)) std::abort();
      api::JsonIn in(tape);
      auto p = api::EnteredLoginParam::deserialize_api(in);
      if (!p) std::abort();
      benchmark::DoNotOptimize(p);
    }
    double a = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) {
      // The parsed value is destroyed at the end of each pass, so freeing it counts in this side's
      // time.
      auto v = boost::json::parse(text);
      benchmark::DoNotOptimize(v);
    }
    double b = seconds_since(t1);
    times.add(a, b);
  }
  times.report(state);
}
// Ten iterations of 100,000 reads make a million reads a side.
BENCHMARK(BM_LoginReadsVsParse)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace jsonrpc_bench
