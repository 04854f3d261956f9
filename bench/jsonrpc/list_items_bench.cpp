// The message list of a chat of 100,000 messages with its day markers: the request through the
// dispatcher with its reply written, as the endpoint runs it, against the core's list written as
// the same JSON text by hand, both on a worker of the runtime, in turns. The counters give the
// ratio (ours / bare) as min, median and max, and the load average of the machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "api_account.hpp"
#include "framing/endpoint.hpp"
#include "bench_sql.hpp"
#include "chat/chat_lists.hpp"

namespace jsonrpc_list_items_bench {

using namespace avelin;
using bench::seconds_since;

constexpr int kListMsgs = 100'000;
constexpr int kListChat = 10;

struct ListChat : bench::ApiAccount {
  ListChat() {
    auto r = ctx->sql.transaction([&](Connection& c) -> Result<void> {
      AV_CHECK(c.execute("INSERT INTO contacts (id, name, addr, origin) VALUES (10, 'Bob', 'bob@x.org', 16384)"));
      AV_CHECK(c.execute("INSERT INTO chats (id, type, name, grpid, created_timestamp) VALUES (?, 100, 'Bob', '', 1)",
                         {kListChat}));
      for (int m = 0; m < kListMsgs; ++m) {
        // One message a minute: some 70 days, so a day marker every 1,440 messages.
        AV_CHECK(c.execute(
            "INSERT INTO msgs (id, rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, "
            "timestamp_rcvd, type, state, txt, param) VALUES (?, ?, ?, ?, 1, ?, ?, ?, 10, 16, ?, '')",
            {100 + m, std::to_string(m) + "@x.org", kListChat, m % 2 ? 10 : 1, 1'600'000'000 + 60 * m,
             1'600'000'000 + 60 * m, 1'600'000'001 + 60 * m, "message " + std::to_string(m)}));
      }
      return ok();
    });
    if (!r) std::abort();
  }
};

// As the endpoint runs a request: its parameters parsed onto a tape, the dispatcher, and the
// reply's envelope written around the result.
async::Task<double> list_items_request(std::shared_ptr<api::RpcApi> api, std::string params, std::string* reply) {
  auto t0 = std::chrono::steady_clock::now();
  auto tape = std::make_shared<api::JsonTape>();
  if (!api::parse_json(params, *tape)) std::abort();
  api::Outcome o = co_await api::dispatch_request(*api, "get_message_list_items", api::RequestParams{tape, 0});
  if (!o) std::abort();
  *reply = rpc::reply_text("1", o);
  co_return seconds_since(t0);
}

async::Task<double> list_items_plain(std::function<double()> f) { co_return f(); }

// The core's list written as the reply's text, envelope and members, by hand.
double list_items_bare(const Context& ctx, std::string& out) {
  auto t0 = std::chrono::steady_clock::now();
  auto items = get_chat_msgs(ctx, ChatId{kListChat}, false, true);
  if (!items) std::abort();
  out = R"({"jsonrpc":"2.0","id":1,"result":[)";
  bool first = true;
  for (const ChatEntry& item : *items) {
    if (!first) out.push_back(',');
    first = false;
    if (const MsgId* m = std::get_if<MsgId>(&item)) {
      out += R"({"kind":"message","msg_id":)";
      out += std::to_string(id_value(*m));
    } else {
      out += R"({"kind":"dayMarker","timestamp":)";
      out += std::to_string(std::get<DayMarker>(item).timestamp);
    }
    out.push_back('}');
  }
  out += "]}";
  return seconds_since(t0);
}

void BM_MessageListItemsVsCore(benchmark::State& state) {
  static ListChat v;
  const std::string params = "[1, " + std::to_string(kListChat) + ", false, true]";
  std::string ours_text, bare_text;
  bench::OursVsBare times;
  bench::alternate_pairs(
      state, times,
      [&] {
        auto r = async::block_on(v.rt, list_items_request(v.api, params, &ours_text));
        if (!r) std::abort();
        return *r;
      },
      [&] {
        auto r = async::block_on(v.rt, list_items_plain([&] { return list_items_bare(*v.ctx, bare_text); }));
        if (!r) std::abort();
        return *r;
      });
  // Both sides must have written the same text, or the comparison means nothing.
  if (ours_text != bare_text || ours_text.size() < size_t(kListMsgs) * 30) std::abort();
  times.report(state);
  double load[1];
  if (getloadavg(load, 1) == 1) state.counters["load_avg"] = load[0];
}
BENCHMARK(BM_MessageListItemsVsCore)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace jsonrpc_list_items_bench
