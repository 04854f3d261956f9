// The message views of the API, each request through the dispatcher with its reply written,
// against the bare work it stands on, in the same iteration on one account of 2,000 chats
// and 200,000 messages (written with plain inserts): the search across chats against its
// bare statement; search records of 1,000 ids against the message, chat and sender loads;
// the media gallery of a chat against its bare statement; the information text against
// the core's text; an app's 10 MiB file against reading it and Base64. The counters give
// the ratio (ours / bare) as min, median and max.
#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api_account.hpp"
#include "base/base64.hpp"
#include "bench_sql.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "context/info/msg_info.hpp"
#include "message/message.hpp"
#include "webxdc/webxdc_archive.hpp"

namespace jsonrpc_views_bench {

using namespace avelin;
using bench::seconds_since;

constexpr int kChats = 2000;
constexpr int kMsgs = 200'000;
constexpr int kMediaChat = 10;

struct Views : bench::ApiAccount {
  std::string ids_1000;  // the newest 1,000 message ids as a JSON array
  uint32_t app = 0;
  std::filesystem::path app_file;

  Views() {
    auto r = ctx->sql.transaction([&](Connection& c) -> Result<void> {
      for (int i = 0; i < 200; ++i)
        AV_CHECK(c.execute("INSERT INTO contacts (id, name, addr, origin) VALUES (?, ?, ?, 16384)",
                           {10 + i, "Contact " + std::to_string(i), "c" + std::to_string(i) + "@x.org"}));
      for (int i = 0; i < kChats; ++i)
        AV_CHECK(c.execute("INSERT INTO chats (id, type, name, grpid, created_timestamp) VALUES (?, ?, ?, ?, 1)",
                           {10 + i, i % 2 ? 120 : 100, "chat " + std::to_string(i),
                            i % 2 ? "g" + std::to_string(i) : std::string()}));
      static const char* words[] = {"meeting", "lunch", "report", "holiday", "invoice", "photo", "call", "plan"};
      for (int m = 0; m < kMsgs; ++m) {
        const int chat = 10 + m % kChats;
        // Every fourth message of the media chat is an image, the others in it texts.
        const int type = chat == kMediaChat && m % 4 == 0 ? 20 : 10;
        std::string txt = std::string("about the ") + words[m % 8] + " number " + std::to_string(m);
        AV_CHECK(c.execute(
            "INSERT INTO msgs (id, rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, "
            "timestamp_rcvd, type, state, txt, param, hop_info) VALUES (?, ?, ?, ?, 1, ?, ?, ?, ?, 16, ?, '', ?)",
            {100 + m, std::to_string(m) + "@x.org", chat, 10 + m % 200, 1'600'000'000 + m, 1'600'000'000 + m,
             1'600'000'001 + m, type, txt, "Received: from a.example by b.example"}));
      }
      return ok();
    });
    if (!r) std::abort();
    ids_1000 = "[";
    for (int k = 0; k < 1000; ++k) ids_1000 += (k ? "," : "") + std::to_string(100 + kMsgs - 1 - k);
    ids_1000 += "]";

    // An app of index.html and a 10 MiB file, stored (not compressed) so that reading
    // the entry is what is measured.
    std::filesystem::path src = dir.path / "src";
    std::filesystem::create_directories(src);
    std::ofstream(src / "index.html") << "<html></html>";
    std::string big(10u << 20, '\0');
    std::mt19937 rng(1);
    for (char& ch : big) ch = char(rng());
    std::ofstream(src / "big.bin", std::ios::binary) << big;
    app_file = dir.path / "app.xdc";
    std::string cmd = "cd '" + src.string() + "' && zip -q -0 '" + app_file.string() + "' index.html big.bin";
    if (std::system(cmd.c_str()) != 0) std::abort();
    Message msg = Message::create(Viewtype::Webxdc);
    if (!msg.set_file_from_path(*ctx, app_file, std::nullopt)) std::abort();
    auto id = ctx->sql.insert(
        "INSERT INTO msgs (chat_id, from_id, to_id, timestamp, type, state, txt, rfc724_mid, param) "
        "VALUES (10, 1, 0, 1, 80, 26, '', 'app@x.org', ?)",
        {msg.param.to_string()});
    if (!id || !*id) std::abort();
    app = uint32_t(**id);
  }
  std::filesystem::path db() const { return ctx->get_dbfile(); }
};

Views& views() {
  static Views v;
  return v;
}

// Requests through the dispatcher, each reply written, timed on the worker that runs them.
async::Task<double> timed_requests(std::shared_ptr<api::RpcApi> api, std::string method, std::string params,
                                   int times) {
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < times; ++k) {
    api::Outcome o = co_await api::dispatch_request(*api, method, params);
    if (!o) std::abort();
    std::string reply = boost::json::serialize(*o);
    benchmark::DoNotOptimize(reply);
  }
  co_return seconds_since(t0);
}

async::Task<double> timed_plain(std::function<double()> f) { co_return f(); }

// Both sides of every comparison run on a worker of the runtime, where the server runs its
// requests, and are timed there: handing the work from the benchmark's thread to the
// worker and back (two thread wake-ups) is counted on neither side.
double ours(Views& v, const std::string& method, const std::string& params, int times = 1) {
  auto r = async::block_on(v.rt, timed_requests(v.api, method, params, times));
  if (!r) std::abort();
  return *r;
}

double on_worker(Views& v, std::function<double()> f) {
  auto r = async::block_on(v.rt, timed_plain(std::move(f)));
  if (!r) std::abort();
  return *r;
}

// Ids of a bare statement written as a JSON array.
double bare_ids(bench::BareSqlite& db, const char* sql, const std::vector<std::variant<int64_t, std::string>>& binds) {
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_stmt* st = db.prepare(sql);
  for (size_t k = 0; k < binds.size(); ++k) {
    if (auto* i = std::get_if<int64_t>(&binds[k])) sqlite3_bind_int64(st, int(k + 1), *i);
    else {
      const std::string& s = std::get<std::string>(binds[k]);
      sqlite3_bind_text(st, int(k + 1), s.data(), int(s.size()), SQLITE_TRANSIENT);
    }
  }
  std::string out = "[";
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (out.size() > 1) out += ',';
    out += std::to_string(sqlite3_column_int64(st, 0));
  }
  out += ']';
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(out);
  return seconds_since(t0);
}

// Runs both sides in turns, so that neither always meets the other's warm caches; `bare`
// runs on a worker as `ours` does.
template <class A, class B>
void compare(benchmark::State& state, Views& v, A&& a, B&& bare) {
  bench::OursVsBare times;
  bool ours_first = true;
  for (auto _ : state) {
    double x = 0, y = 0;
    if (ours_first) x = a();
    y = on_worker(v, bare);
    if (!ours_first) x = a();
    ours_first = !ours_first;
    times.add(x, y);
  }
  times.report(state);
}

void BM_SearchAcrossChatsVsBareSql(benchmark::State& state) {
  Views& v = views();
  bench::BareSqlite db(v.db());
  compare(
      state, v, [&] { return ours(v, "search_messages", R"([1, "report", null])"); },
      [&] {
        return bare_ids(db,
                        "SELECT m.id AS id FROM msgs m LEFT JOIN contacts ct ON m.from_id=ct.id LEFT JOIN chats c "
                        "ON m.chat_id=c.id WHERE m.chat_id>9 AND m.hidden=0 AND c.blocked!=1 AND ct.blocked=0 AND "
                        "IFNULL(txt_normalized, txt) LIKE ? ESCAPE '\\' ORDER BY m.id DESC LIMIT 1000",
                        {std::string("%report%")});
      });
}
BENCHMARK(BM_SearchAcrossChatsVsBareSql)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SearchResultsVsBareLoads(benchmark::State& state) {
  Views& v = views();
  std::vector<MsgId> ids;
  for (int k = 0; k < 1000; ++k) ids.push_back(MsgId{uint32_t(100 + kMsgs - 1 - k)});
  compare(
      state, v, [&] { return ours(v, "message_ids_to_search_results", "[1, " + v.ids_1000 + "]"); },
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        for (MsgId id : ids) {
          auto m = Message::load_from_db(*v.ctx, id);
          if (!m) std::abort();
          auto chat = Chat::load_from_db(*v.ctx, m->chat_id);
          auto from = Contact::get_by_id(*v.ctx, m->from_id);
          if (!chat || !from) std::abort();
          benchmark::DoNotOptimize(from->get_profile_image(*v.ctx));
          benchmark::DoNotOptimize(chat->get_profile_image(*v.ctx));
          benchmark::DoNotOptimize(chat->get_color(*v.ctx));
        }
        return seconds_since(t0);
      });
}
BENCHMARK(BM_SearchResultsVsBareLoads)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ChatMediaVsBareSql(benchmark::State& state) {
  Views& v = views();
  bench::BareSqlite db(v.db());
  compare(
      state, v, [&] { return ours(v, "get_chat_media", "[1, " + std::to_string(kMediaChat) + R"(, "Image", "Gif", null])"); },
      [&] {
        return bare_ids(db,
                        "SELECT id FROM msgs WHERE (1=? OR chat_id=?) AND chat_id != ? AND type IN (?, ?, ?) "
                        "AND hidden=0 ORDER BY timestamp, id;",
                        {int64_t(0), int64_t(kMediaChat), int64_t(3), int64_t(20), int64_t(21), int64_t(20)});
      });
}
BENCHMARK(BM_ChatMediaVsBareSql)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_MessageInfoVsCore(benchmark::State& state) {
  Views& v = views();
  const MsgId id{100 + kMsgs / 2};
  // 100 texts per side, so that one sample is not a few microseconds.
  compare(
      state, v, [&] { return ours(v, "get_message_info", "[1, " + std::to_string(id_value(id)) + "]", 100); },
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 100; ++k) {
          auto text = get_msg_info(*v.ctx, id);
          if (!text) std::abort();
          std::string reply = boost::json::serialize(boost::json::value(*text));
          benchmark::DoNotOptimize(reply);
        }
        return seconds_since(t0);
      });
}
BENCHMARK(BM_MessageInfoVsCore)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_WebxdcBlobVsReadAndBase64(benchmark::State& state) {
  Views& v = views();
  auto msg = Message::load_from_db(*v.ctx, MsgId{v.app});
  if (!msg) std::abort();
  compare(
      state, v, [&] { return ours(v, "get_webxdc_blob", "[1, " + std::to_string(v.app) + R"(, "big.bin"])"); },
      [&] {
        auto t0 = std::chrono::steady_clock::now();
        auto archive = get_webxdc_archive(*v.ctx, *msg);
        if (!archive) std::abort();
        auto bytes = read_archive_entry(*archive, "big.bin");
        if (!bytes) std::abort();
        std::string text = base64::encode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        std::string reply = boost::json::serialize(boost::json::value(text));
        benchmark::DoNotOptimize(reply);
        return seconds_since(t0);
      });
}
BENCHMARK(BM_WebxdcBlobVsReadAndBase64)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace jsonrpc_views_bench
