// The API records against the core loads they are made of, in the same iteration on the same
// account: 1,000 message records built and written against the loads of message, sender
// (with its verifier, key and image), quote and its author, the contact an info message
// names, reactions and saved copy plus
// `boost::json::serialize` of an equal value (the quote is the parent, loaded once); 1,000 chat-list items against the queries the
// item runs, in one shared read transaction per item as ours. The counters give the ratio (ours / bare) as min, median and max.
#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/types/chat_list.hpp"
#include "api/types/json_writer.hpp"
#include "api/types/message.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_sql.hpp"
#include "chat/chat.hpp"
#include "chat/chat_lists.hpp"
#include "chat/members.hpp"
#include "chatlist/chatlist.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "reaction/reaction.hpp"

namespace jsonrpc_records_bench {

using namespace avelin;
using bench::seconds_since;

constexpr int kChats = 1000;
constexpr int kMsgs = 1000;

// A mixed account: one-to-one chats and groups, texts, info messages, quotes and reactions.
struct Mixed {
  bench::TempAccount acc{"me@example.org", bench::keypair("me@example.org")};
  async::Runtime rt{{.worker_threads = 1}};
  std::vector<MsgId> msgs;
  std::vector<ChatId> chats;
  Context& ctx() { return *acc.ctx; }
  Mixed() {
    rt.start();
    auto r = ctx().sql.transaction([&](Connection& c) -> Result<void> {
      for (int i = 0; i < 100; ++i)
        AV_CHECK(c.execute("INSERT INTO contacts (id, name, addr, origin) VALUES (?, '', ?, 16384)",
                           {10 + i, "c" + std::to_string(i) + "@x.org"}));
      for (int i = 0; i < kChats; ++i) {
        AV_CHECK(c.execute("INSERT INTO chats (id, type, name, grpid, created_timestamp) VALUES (?, ?, 'chat', ?, 1)",
                           {10 + i, i % 3 == 0 ? 100 : 120, i % 3 == 0 ? std::string() : "grp" + std::to_string(i)}));
        AV_CHECK(c.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (?, ?)", {10 + i, 10 + i % 100}));
      }
      for (int m = 0; m < kMsgs; ++m) {
        std::string param = m % 7 == 0 ? "S=4\n5=11" : m % 5 == 0 ? "q=earlier words" : "";
        AV_CHECK(c.execute(
            "INSERT INTO msgs (id, rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt, param, "
            "mime_in_reply_to) VALUES (?, ?, ?, ?, 1, ?, 10, 16, 'some text of a message', ?, ?)",
            {100 + m, std::to_string(m) + "@x", 10 + m % kChats, 10 + m % 100, 1'600'000'000 + m, param,
             m % 5 == 0 && m > 0 ? std::to_string(m - 1) + "@x" : std::string()}));
        if (m % 4 == 0)
          AV_CHECK(c.execute("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?, ?, '👍'), (?, 1, '❤️')",
                             {100 + m, 10 + (m + 1) % 100, 100 + m}));
      }
      return ok();
    });
    if (!r) std::abort();
    for (int m = 0; m < kMsgs; ++m) msgs.push_back(MsgId{uint32_t(100 + m)});
    for (int i = 0; i < kChats; ++i) chats.push_back(ChatId{uint32_t(10 + i)});
  }
};

// Builds and writes each record, as a reply does; with `keep`, the records are kept for
// the other side (once, before the clock runs), so that holding 1,000 trees is not timed.
async::Awaitable<double> ours_messages(Mixed& mx, std::vector<boost::json::value>* keep) {
  auto t0 = std::chrono::steady_clock::now();
  std::string out;
  for (MsgId id : mx.msgs) {
    auto r = co_await api::build_message_record(mx.ctx(), id);
    if (!r || !*r) std::abort();
    out.clear();
    api::write_sorted(**r, out);
    benchmark::DoNotOptimize(out);
    if (keep) keep->push_back(std::move(**r));
  }
  co_return seconds_since(t0);
}

async::Awaitable<double> bare_messages(Mixed& mx, const std::vector<boost::json::value>& built) {
  auto t0 = std::chrono::steady_clock::now();
  Context& ctx = mx.ctx();
  for (size_t i = 0; i < mx.msgs.size(); ++i) {
    auto m = Message::load_from_db_optional(ctx, mx.msgs[i]);
    if (!m || !*m) std::abort();
    auto sender = Contact::get_by_id(ctx, (*m)->from_id);
    if (!sender) std::abort();
    benchmark::DoNotOptimize(sender->get_verifier_id(ctx));
    benchmark::DoNotOptimize(co_await sender->public_key(ctx));
    benchmark::DoNotOptimize(sender->get_profile_image(ctx));
    auto parent = (*m)->parent(ctx);
    if ((*m)->quoted_text() && parent && *parent) benchmark::DoNotOptimize(Contact::get_by_id(ctx, (*parent)->from_id));
    if (auto about = (*m)->param.get_int(Param::ContactId)) benchmark::DoNotOptimize(Contact::real_exists_by_id(ctx, ContactId(*about)));
    benchmark::DoNotOptimize(get_msg_reactions(ctx, mx.msgs[i]));
    benchmark::DoNotOptimize(get_saved_msg_id(ctx, mx.msgs[i]));
    std::string s = boost::json::serialize(built[i]);
    benchmark::DoNotOptimize(s);
  }
  co_return seconds_since(t0);
}

void BM_MessageRecordsVsBareLoads(benchmark::State& state) {
  Mixed mx;
  std::vector<boost::json::value> built;
  bench::OursVsBare times;
  (void)async::block_on(mx.rt, ours_messages(mx, &built));  // the values the bare side writes
  bool ours_first = true;
  for (auto _ : state) {
    // Turn about, so that neither side always meets the other's warm caches.
    double a = 0, b = 0;
    if (ours_first) a = async::block_on(mx.rt, ours_messages(mx, nullptr)).value_or(0);
    b = async::block_on(mx.rt, bare_messages(mx, built)).value_or(0);
    if (!ours_first) a = async::block_on(mx.rt, ours_messages(mx, nullptr)).value_or(0);
    ours_first = !ours_first;
    times.add(a, b);
  }
  times.report(state);
}
BENCHMARK(BM_MessageRecordsVsBareLoads)->Unit(benchmark::kMillisecond)->Iterations(10);

async::Awaitable<double> ours_items(Mixed& mx) {
  auto t0 = std::chrono::steady_clock::now();
  for (ChatId id : mx.chats) {
    auto r = co_await api::build_chat_list_item(mx.ctx(), id);
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
  co_return seconds_since(t0);
}

async::Awaitable<double> bare_items(Mixed& mx) {
  auto t0 = std::chrono::steady_clock::now();
  Context& ctx = mx.ctx();
  // The same one read transaction an item of ours takes for its reads.
  for (ChatId id : mx.chats) ctx.sql.with_shared_read([&] {
    benchmark::DoNotOptimize(chat_get_fresh_msg_cnt(ctx, id));
    auto last = last_message_of_chat(ctx, id);
    auto chat = Chat::load_from_db(ctx, id);
    if (!last || !chat) std::abort();
    benchmark::DoNotOptimize(Chatlist::get_summary_for_chat(ctx, *chat, *last));
    benchmark::DoNotOptimize(chat->get_profile_image(ctx));
    if (*last) benchmark::DoNotOptimize(Message::load_from_db_optional(ctx, **last));
    if (chat->typ == Chattype::Single) {
      auto members = get_chat_contacts(ctx, id);
      if (members && !members->empty()) benchmark::DoNotOptimize(Contact::get_by_id(ctx, members->front()));
    }
    benchmark::DoNotOptimize(chat->get_color(ctx));
    benchmark::DoNotOptimize(chat->is_encrypted(ctx));
    benchmark::DoNotOptimize(chat->is_self_in_chat(ctx));
  });
  co_return seconds_since(t0);
}

void BM_ChatListItemsVsBareQueries(benchmark::State& state) {
  Mixed mx;
  bench::OursVsBare times;
  bool ours_first = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (ours_first) a = async::block_on(mx.rt, ours_items(mx)).value_or(0);
    b = async::block_on(mx.rt, bare_items(mx)).value_or(0);
    if (!ours_first) a = async::block_on(mx.rt, ours_items(mx)).value_or(0);
    ours_first = !ours_first;
    times.add(a, b);
  }
  times.report(state);
}
BENCHMARK(BM_ChatListItemsVsBareQueries)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace jsonrpc_records_bench
