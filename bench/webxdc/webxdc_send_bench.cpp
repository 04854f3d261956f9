// 30 MB of an app's own status updates queued for its chat and sent by the SMTP loop's step
// (send_smtp_messages: the queue turned into status-update messages of at most the chunk
// size, rendered, encrypted and handed to the loopback Postfix), against send_msg of the
// same records, joined beforehand into the same chunk-size texts, as the same kind of
// status-update message quoting the app, then the same step sending them. The group is
// encrypted to its one other member, who receives into a mailbox with room for every round
// (needs root for the servers). Rounds alternate which side goes first; each side starts on
// an idle Postfix and with the rate limiter allowing a send. Counters: "ratio" ours over
// bare (min, median, max), ours_s and bare_s per round, and the messages of one side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "async/task.hpp"
#include "bench_account.hpp"
#include "bench_mailserver.hpp"
#include "bench_sql.hpp"
#include "bench_support.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "loopback/loopback.hpp"
#include "message/message.hpp"
#include "send/send_msg.hpp"
#include "smtp/smtp.hpp"
#include "sql/pool/connection.hpp"
#include "test_support/test_context.hpp"
#include "webxdc/integration/send_update.hpp"
#include "webxdc/status_queue.hpp"

namespace webxdc_send_bench {

using namespace avelin;
using avelin::testing::test_runtime;

constexpr int kRecords = 3000;
constexpr size_t kPayload = 10'000;  // about ten records a message
constexpr int kRounds = 6;

void must(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "setup failed: %s\n", what);
    std::abort();
  }
}

void write_app(const std::filesystem::path& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  must(za != nullptr, "archive");
  static const std::string index = "<html><body>bench</body></html>";
  zip_source_t* src = zip_source_buffer(za, index.data(), index.size(), 0);
  must(src && zip_file_add(za, "index.html", src, ZIP_FL_ENC_UTF_8) >= 0, "archive entry");
  must(zip_close(za) == 0, "archive written");
}

// The app's records as stored, joined into status-update texts as a message carries them:
// records while the text stays below the chunk size, the first one always.
std::vector<std::string> chunk_texts(const std::filesystem::path& db, MsgId app) {
  bench::BareSqlite bare(db);
  sqlite3_stmt* st = bare.prepare("SELECT update_item FROM msgs_status_updates WHERE msg_id=? ORDER BY id");
  sqlite3_bind_int64(st, 1, id_value(app));
  std::vector<std::string> out;
  std::string body;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const std::string item(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    if (!body.empty() && body.size() + item.size() >= kStatusUpdateChunkSize) {
      out.push_back("{\"updates\":[" + body + "]}");
      body.clear();
    }
    if (!body.empty()) body += ",\n";
    body += item;
  }
  sqlite3_finalize(st);
  if (!body.empty()) out.push_back("{\"updates\":[" + body + "]}");
  return out;
}

// A fresh connection per side, so that neither finds one the other opened.
Result<void> send_queue(Context& ctx) {
  Smtp smtp;
  auto r = async::block_on(test_runtime(), send_smtp_messages(ctx, smtp));
  smtp.disconnect();
  AV_CHECK(r);
  AV_TRY(size_t left, ctx.sql.count("SELECT COUNT(*) FROM smtp"));
  if (left) return fail("mail left in the send queue");
  AV_TRY(size_t queued, ctx.sql.count("SELECT COUNT(*) FROM smtp_status_updates"));
  if (queued) return fail("status updates left in their queue");
  return ok();
}

void wait_send_allowed(Context& ctx) {
  while (true) {
    std::chrono::nanoseconds wait{};
    {
      std::shared_lock l(ctx.rate_limiter_lock());
      wait = ctx.rate_limiter().time_until_allowed();
    }
    if (wait.count() <= 0) return;
    std::this_thread::sleep_for(wait + std::chrono::milliseconds(10));
  }
}

int64_t last_msg_id(Context& ctx) {
  auto id = ctx.sql.query_value<int64_t>("SELECT IFNULL(max(id), 0) FROM msgs");
  must(id && *id, "message count");
  return **id;
}

void BM_WebxdcQueueVsSendMsg(benchmark::State& state) {
  auto s = bench::mail_servers(state);
  if (!s) return;
  auto sender = s->add_user("xdcsender");
  // Each round delivers both sides' 30 MB, encrypted, to this one member.
  auto member = s->add_user("xdcmember", std::nullopt, "3G");
  if (!sender || !member) {
    state.SkipWithError((!sender ? sender.error() : member.error()).to_string().c_str());
    return;
  }
  const KeyPair key = bench::keypair(sender->address);
  const KeyPair peer = bench::keypair(member->address);
  bench::TempAccount a(sender->address, key);
  Context& ctx = *a.ctx;
  must(bool(loopback::configure(ctx, s->host, s->ports.imap, s->ports.smtp_plain, *sender)),
       "transport");
  must(bool(ctx.set_config_bool(Config::BccSelf, false)), "bcc_self");
  // The member's key, as a vCard or a first message would have brought it.
  const std::string fpr = key_fingerprint(peer.public_key).hex();
  must(bool(ctx.sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                            {fpr, key_to_bytes(peer.public_key)})),
       "member key");
  auto contact = ctx.sql.insert(
      "INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('', ?, 0x100, ?)",
      {member->address, fpr});
  must(contact && *contact, "member");
  auto group = create_group_ex(ctx, "xdcsendbenchgroup0000000", "Bench", false);
  must(bool(group), "group");
  must(bool(add_to_chat_contacts_table(ctx, 100, *group,
                                       {static_cast<ContactId>(**contact)})),
       "membership");

  // The app goes out first, as the chat's first message.
  const auto archive = a.dir.path / "app.xdc";
  write_app(archive);
  Message app = Message::create(Viewtype::Webxdc);
  must(bool(app.set_file_from_path(ctx, archive, std::nullopt)), "app file");
  auto app_id = async::block_on(test_runtime(), send_msg(ctx, *group, app));
  must(bool(app_id), "app sent");
  must(bool(send_queue(ctx)), "app delivered");
  // Its records, made as an app makes them; each round queues all of them again, as a
  // resend does.
  uint64_t seed = 88172645463325252ull;
  for (int i = 0; i < kRecords; ++i) {
    std::string blob = std::to_string(i) + "-";
    while (blob.size() < kPayload) {
      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
      blob += "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+/"[seed % 64];
    }
    must(bool(async::block_on(test_runtime(), send_webxdc_status_update_json(
                                                  ctx, *app_id, "{\"payload\":\"" + blob + "\"}"))),
         "record");
  }
  must(bool(ctx.sql.execute("DELETE FROM smtp_status_updates")), "queue emptied");
  auto loaded = Message::load_from_db(ctx, *app_id);
  must(bool(loaded), "app loaded");
  app = std::move(*loaded);
  const std::vector<std::string> chunks = chunk_texts(ctx.get_dbfile(), app.id);

  auto ours = [&]() -> Result<double> {
    AV_CHECK(ctx.sql.transaction(
        [&](Connection& c) { return webxdc_status_updates_send_query(c, app.id); }));
    const int64_t before = last_msg_id(ctx);
    const auto t0 = std::chrono::steady_clock::now();
    AV_CHECK(send_queue(ctx));
    const double secs = bench::seconds_since(t0);
    if (last_msg_id(ctx) - before != int64_t(chunks.size()))
      return fail("the queue sent another number of messages than the bare side");
    return secs;
  };
  auto bare = [&]() -> Result<double> {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& text : chunks) {
      Message update = Message::new_text("Webxdc Status Update");
      update.hidden = true;
      update.param.set_cmd(SystemMessage::WebxdcStatusUpdate);
      update.param.set_string(Param::Arg, text);
      AV_CHECK(update.set_quoted_message(ctx, &app));
      update.param.remove(Param::GuaranteeE2ee);
      AV_CHECK(async::block_on(test_runtime(), send_msg(ctx, *group, update)));
    }
    AV_CHECK(send_queue(ctx));
    return bench::seconds_since(t0);
  };
  auto run = [&](auto& side) -> Result<double> {
    bench::wait_postfix_idle(*s);
    wait_send_allowed(ctx);
    return side();
  };

  bench::OursVsBare times;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      Result<double> o = 0.0, b = 0.0;
      if (round % 2 == 0) {
        o = run(ours);
        if (o) b = run(bare);
      } else {
        b = run(bare);
        if (b) o = run(ours);
      }
      if (!o || !b) {
        state.SkipWithError((!o ? o.error() : b.error()).to_string().c_str());
        return;
      }
      times.add(*o, *b);
    }
  }
  bench::ratio_counters(state, times.ratios);
  state.counters["ours_s"] = times.ours / kRounds;
  state.counters["bare_s"] = times.bare / kRounds;
  state.counters["messages"] = static_cast<double>(chunks.size());
}
BENCHMARK(BM_WebxdcQueueVsSendMsg)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace webxdc_send_bench
