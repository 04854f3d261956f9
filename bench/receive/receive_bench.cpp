// receive_imf of 10,000 unencrypted and of 1,000 encrypted and signed chat messages into
// an account, against the work it cannot avoid on the same bytes: the MIME parse (outer and,
// when encrypted, inner), the decryption with the signature check, and one plain row insert
// per message into an account of the same schema (bare_receive.hpp). Each round uses fresh
// accounts (made outside the timing) and alternates which side runs first. The mails go one
// after another (as they arrive one at a time), and in the runs that the fetch loop hands
// over when they arrive faster than they are stored; the bare side commits as ours does, each
// row on its own or a run of 64 rows in one transaction. "ratio" is pipeline time over raw time by the clock (the pipeline runs on
// the runtime's threads, so per-thread CPU time would not see it); repetitions report its
// min, median and max. The floor benchmarks time, in place of the pipeline, the least that
// storing such a mail must do beyond the bare side (FloorRunStore), against the same bare side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bare_receive.hpp"
#include "base/line_file.hpp"
#include "base/log_sinks.hpp"
#include "bench_account.hpp"
#include "bench_support.hpp"
#include "line_file_sink.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/aheader.hpp"
#include "e2ee/key.hpp"
#include "e2ee/pgp.hpp"
#include "log/log.hpp"
#include "mime/parser.hpp"
#include "receive/pipeline.hpp"
#include "receive/receive_imf.hpp"

namespace receive_bench {

using namespace avelin;

using bench::bytes_of;
using bench::crlf;
using bench::keypair;

// The log goes to a file as the desktop program writes it (`LineFileSink`). Left on standard
// error, the figures would depend on where that goes: nothing to /dev/null, several writes a
// line in colour to a terminal, which also has to show them.
using bench::LineFileSink;

void log_to_file_as_the_program_does() {
  static const bool done = [] {
    char path[] = "/tmp/receive_bench_log_XXXXXX";
    int made = ::mkstemp(path);
    if (made < 0) std::abort();
    ::close(made);
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);  // opened as the program opens it
    if (fd < 0) std::abort();
    ::unlink(path);  // gone with the process
    plog::install_sinks({std::make_shared<LineFileSink>(fd)}, plog::Level::Info);
    return true;
  }();
  (void)done;
}

async::Runtime& runtime() {
  static async::Runtime* rt = [] {
    auto* r = new async::Runtime({.worker_threads = 2});
    r->start();
    return r;
  }();
  return *rt;
}

const KeyPair& alice_key() {
  static KeyPair k = keypair("alice@example.org");
  return k;
}
const KeyPair& bob_key() {
  static KeyPair k = keypair("bob@example.net");
  return k;
}

struct Account : bench::TempAccount {
  Account() : TempAccount("alice@example.org", alice_key()) {}
};

std::vector<std::string> make_mails(int n, bool encrypted) {
  std::string autocrypt =
      AutocryptHeader{"bob@example.net", bob_key().public_key, EncryptPreference::Mutual, false}
          .to_string();
  std::vector<std::string> mails;
  for (int i = 0; i < n; ++i) {
    std::string id = "<m" + std::to_string(i) + "@example.net>";
    std::string text = "Chat text number " + std::to_string(i) + ", a few words long.\n";
    std::string headers = "From: Bob <bob@example.net>\nTo: alice@example.org\nSubject: chat\n"
                          "Message-ID: " + id + "\nChat-Version: 1.0\n"
                          "Date: Tue, 14 Nov 2023 22:13:20 +0000\nAutocrypt: " + autocrypt + "\n";
    if (!encrypted) {
      mails.push_back(crlf(headers + "Content-Type: text/plain; charset=utf-8\n\n" + text));
      continue;
    }
    std::string inner = crlf("Content-Type: text/plain; charset=utf-8; protected-headers=v1\n" +
                             headers + "\n" + text);
    std::vector<uint8_t> plain(inner.begin(), inner.end());
    auto armor = encrypt_task_body({alice_key().public_key, bob_key().public_key}, plain,
                                   bob_key().secret, {});
    if (!armor) std::abort();
    std::string outer = "From: bob@example.net\nTo: alice@example.org\nSubject: [...]\n"
                        "Message-ID: " + id + "\nChat-Version: 1.0\nAutocrypt: " + autocrypt +
                        "\n";
    mails.push_back(bench::encrypted_mail(outer, *armor));
  }
  return mails;
}

// One task awaits the messages one after another, as the fetch loop does: a task per
// message would time the hand-over to the runtime and back, which receiving never makes.
async::Task<void> receive_all(Account& a, const std::vector<std::string>& mails) {
  for (size_t i = 0; i < mails.size(); ++i) {
    std::string mid = "m" + std::to_string(i) + "@example.net";
    auto r = co_await receive_imf(*a.ctx, mid, bytes_of(mails[i]), false);
    if (!r || !*r) std::abort();
  }
  co_return ok();
}

// The fetch loop's way with mail that arrives faster than it is stored: runs of 64, each
// handed over at once (receive_imf_batch stores a run of small mails in one transaction).
async::Task<void> receive_all_in_runs(Account& a, const std::vector<std::string>& mails) {
  constexpr size_t kRun = 64;
  for (size_t i = 0; i < mails.size(); i += kRun) {
    std::vector<IncomingMail> run;
    for (size_t k = i; k < std::min(mails.size(), i + kRun); ++k)
      run.push_back({"m" + std::to_string(k) + "@example.net", bytes_of(mails[k]), false,
                     std::nullopt});
    auto r = co_await receive_imf_batch(*a.ctx, run);
    if (!r || r->size() != run.size()) std::abort();
    for (const auto& one : *r)
      if (!one || !*one) std::abort();
  }
  co_return ok();
}

void run_pipeline(Account& a, const std::vector<std::string>& mails, bool in_runs) {
  auto task = in_runs ? receive_all_in_runs(a, mails) : receive_all(a, mails);
  if (!async::block_on(runtime(), std::move(task))) std::abort();
}

// The bare side commits as the pipeline does: every mail, or every run of 64.
void run_raw(Account& a, const std::vector<std::string>& mails, const bench::BareKeys* keys, bool in_runs) {
  if (in_runs) {
    bench::BareRunStore runs(*a.ctx, keys);
    for (const auto& mail : mails) runs.add(mail);
    runs.flush();
    return;
  }
  int64_t n = 0;
  for (const auto& mail : mails) bench::bare_receive(*a.ctx, mail, n++, keys);
}

// The floor: what storing a chat mail must do beyond the bare side, done directly. Per mail
// the Message-ID, sender and date read from the headers, the check that the message is not
// here yet, the sender's contact and its chat looked up, the message's full row (every
// column the pipeline writes), the two log lines (a run's held for one write) and the events
// of a new message; runs of 64 in one transaction, split before it, as the pipeline stores
// them. Whatever a design of the pipeline keeps, it cannot go below this.
class FloorRunStore {
 public:
  static constexpr size_t kRun = 64;
  FloorRunStore(Context& ctx, const bench::BareKeys* keys) : ctx_(ctx), keys_(keys) {}
  void add(std::string_view mail) {
    mails_.push_back(mail);
    if (mails_.size() == kRun) flush();
  }
  void flush() {
    if (mails_.empty()) return;
    struct Split {
      std::string mid, from, text;
      int64_t sent = 0;
    };
    std::vector<Split> split;
    for (auto mail : mails_) {
      auto outer = mime::parse(mail);
      if (!outer) std::abort();
      Split one;
      one.text = bench::bare_text_of(*outer, keys_);
      const mime::Header* id = outer->header("message-id");
      const mime::Header* date = outer->header("date");
      auto from = outer->addresses("from");
      if (!id || from.empty()) std::abort();
      one.mid = id->value();
      if (one.mid.size() > 2) one.mid = one.mid.substr(1, one.mid.size() - 2);
      one.from = from.front().addr;
      one.sent = date ? mime::parse_date(date->raw_value).value_or(0) : 0;
      split.push_back(std::move(one));
    }
    std::vector<std::pair<ChatId, MsgId>> stored;
    plog::HoldLines lines;  // as the pipeline holds a run's lines
    auto r = ctx_.sql.transaction([&](Connection& c) -> Result<void> {
      for (auto& m : split) {
        log_info(ctx_, "Receiving message " + text::quoted(m.mid) + ", seen=false...");
        AV_TRY(auto known, c.query_value<int64_t>("SELECT id FROM msgs WHERE rfc724_mid=?",
                                                  {m.mid}));
        if (known) std::abort();
        AV_TRY(auto contact,
               c.query_value<int64_t>("SELECT id FROM contacts WHERE addr=? COLLATE NOCASE "
                                      "AND id>9 AND blocked=0",
                                      {m.from}));
        if (!contact) std::abort();
        AV_TRY(auto chat, c.query_value<int64_t>(
                              "SELECT c.id FROM chats c INNER JOIN chats_contacts j "
                              "ON c.id=j.chat_id WHERE c.type=100 AND c.id>9 AND j.contact_id=?",
                              {*contact}));
        if (!chat) std::abort();
        std::optional<std::string> normalized = normalize_text(m.text);
        AV_CHECK(c.execute(
            "INSERT OR FAIL INTO msgs (id, rfc724_mid, chat_id, from_id, to_id, timestamp, "
            "timestamp_sent, timestamp_rcvd, type, state, msgrmsg, txt, txt_normalized, subject, "
            "param, hidden, bytes, mime_headers, mime_compressed, mime_in_reply_to, "
            "mime_references, mime_modified, error, ephemeral_timer, ephemeral_timestamp, "
            "download_state, hop_info) VALUES (NULL, ?1, ?2, ?3, 1, ?4, ?4, ?5, 10, 10, 1, ?6, "
            "?7, 'chat', '', 0, ?8, X'', 1, '', '', 0, '', 0, 0, 0, ?9)",
            {m.mid, *chat, *contact, m.sent, m.sent, m.text, normalized,
             static_cast<int64_t>(m.text.size()), std::string("\n\nDKIM Results: Passed=false")}));
        auto msg = static_cast<MsgId>(c.last_insert_rowid());
        log_info(ctx_, "Message has 1 parts and is assigned to chat #" + std::to_string(*chat) +
                           " (chat assignment is OneOneChat).");
        stored.emplace_back(static_cast<ChatId>(*chat), msg);
      }
      return ok();
    });
    if (!r) std::abort();
    for (auto [chat, msg] : stored) emit_incoming_msg(ctx_, chat, msg);
    mails_.clear();
  }

 private:
  Context& ctx_;
  const bench::BareKeys* keys_;
  std::vector<std::string_view> mails_;
};

// The floor's account knows the sender and has the chat, as the pipeline's has after the
// first mail.
void prepare_floor(Account& a) {
  auto added = Contact::add_or_lookup_ex(*a.ctx, "Bob", "bob@example.net", "", Origin::IncomingFrom);
  if (!added) std::abort();
  if (!ChatIdBlocked::get_for_contact(*a.ctx, added->id, Blocked::Not)) std::abort();
}

void run_floor(Account& a, const std::vector<std::string>& mails, const bench::BareKeys* keys) {
  FloorRunStore runs(*a.ctx, keys);
  for (const auto& mail : mails) runs.add(mail);
  runs.flush();
}

void compare(benchmark::State& state, int count, bool encrypted, bool in_runs = false,
             bool floor = false) {
  static std::vector<std::string> plain_mails, enc_mails;
  auto& mails = encrypted ? enc_mails : plain_mails;
  log_to_file_as_the_program_does();
  if (mails.empty()) mails = make_mails(count, encrypted);
  double pipeline = 0, raw = 0;
  bool pipeline_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto a = std::make_unique<Account>();
    auto b = std::make_unique<Account>();
    auto keyring = self_secret_keyring(*b->ctx);
    if (!keyring) std::abort();
    bench::BareKeys keys{*keyring, {bob_key().public_key}};
    auto floor_keyring = self_secret_keyring(*a->ctx);
    if (!floor_keyring) std::abort();
    bench::BareKeys floor_keys{*floor_keyring, {bob_key().public_key}};
    if (floor) prepare_floor(*a);
    state.ResumeTiming();
    for (int round = 0; round < 2; ++round) {
      bool p = (round == 0) == pipeline_first;
      auto t = std::chrono::steady_clock::now();
      if (p && floor)
        run_floor(*a, mails, encrypted ? &floor_keys : nullptr);
      else if (p)
        run_pipeline(*a, mails, in_runs);
      else
        run_raw(*b, mails, encrypted ? &keys : nullptr, in_runs);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
      (p ? pipeline : raw) += s;
    }
    pipeline_first = !pipeline_first;
    state.PauseTiming();
    a.reset();
    b.reset();
    state.ResumeTiming();
  }
  double n = static_cast<double>(state.iterations());
  state.counters[floor ? "floor_ms" : "pipeline_ms"] = pipeline / n * 1000;
  state.counters["raw_ms"] = raw / n * 1000;
  state.counters["ratio"] = pipeline / raw;
}

void BM_ReceivePlainVsRaw(benchmark::State& state) { compare(state, 10000, false); }
void BM_ReceiveEncryptedVsRaw(benchmark::State& state) { compare(state, 1000, true); }
void BM_ReceivePlainInRunsVsRaw(benchmark::State& state) { compare(state, 10000, false, true); }
void BM_ReceiveEncryptedInRunsVsRaw(benchmark::State& state) { compare(state, 1000, true, true); }

auto stats = [](benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->Apply(avelin::bench::min_max);
};
BENCHMARK(BM_ReceivePlainVsRaw)->Apply(stats);
BENCHMARK(BM_ReceiveEncryptedVsRaw)->Apply(stats);
BENCHMARK(BM_ReceivePlainInRunsVsRaw)->Apply(stats);
BENCHMARK(BM_ReceiveEncryptedInRunsVsRaw)->Apply(stats);

// The floor against the bare side: the least any pipeline can reach in the runs above.
void BM_ReceivePlainInRunsFloorVsRaw(benchmark::State& state) { compare(state, 10000, false, true, true); }
void BM_ReceiveEncryptedInRunsFloorVsRaw(benchmark::State& state) { compare(state, 1000, true, true, true); }
BENCHMARK(BM_ReceivePlainInRunsFloorVsRaw)->Apply(stats);
BENCHMARK(BM_ReceiveEncryptedInRunsFloorVsRaw)->Apply(stats);

}  // namespace receive_bench
