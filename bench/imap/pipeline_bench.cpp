// Fetching a folder of 10,000 messages from the loopback Dovecot into the account
// database (prefetch, download decision, download, hand-over to the pipeline, imap rows),
// against Debian's mbsync syncing the same folder into a Maildir, in the same run and in
// alternating order; each gets a fresh target prepared outside the timed part. The fetch
// alone (one UID FETCH of every body into memory) is timed too, to show what the rest costs.
// The fair peer stores too: mbsync's pull plus the bare parse and row insert of every mail
// it wrote (bare_receive.hpp), read back from its Maildir, committed in runs of 64 as ours.
// Counters: min/median/max of pipeline/peer, pipeline/mbsync and fetch/mbsync.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "async/run_on.hpp"
#include "bare_receive.hpp"
#include "bench_support.hpp"
#include "imap/imap.hpp"
#include "mailserver/mailserver.hpp"
#include "mbsync.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace imap_pipeline_bench {

namespace asio = boost::asio;
using namespace avelin;
namespace mailserver = avelin::mailserver;

constexpr int kMessages = 10000;
const std::string kFolder = "bench";

using async::run_on;

std::unique_ptr<Imap> make_imap(avelin::testing::TestContext& t, mailserver::MailServer& s,
                                const mailserver::User& u) {
  ConfiguredLoginParamJson p;
  p.addr = u.address;
  p.imap.push_back({{s.host, s.ports.imap, ConnectionSecurity::Plain}, u.login});
  p.imap_password = u.password;
  auto imap = Imap::new_from_configured(*t, 1, p, async::InterruptChannel());
  if (!imap) return nullptr;
  (*imap)->entered_security = Socket::Plain;  // the benchmark's plain port stands for a user's choice
  return std::move(*imap);
}

bool populate(asio::io_context& io, mailserver::MailServer& s, const mailserver::User& u) {
  avelin::testing::TestContext t;
  auto imap = make_imap(t, s, u);
  if (!imap) return false;
  auto session = run_on(io, imap->connect(*t, false));
  if (!session) return false;
  (void)run_on(io, session->inner().create(kFolder));
  auto m = run_on(io, session->inner().select(kFolder));
  if (!m) return false;
  std::vector<std::string> flags;
  for (uint32_t i = m->exists; i < kMessages; ++i) {
    std::string msg = fmt::format(
        "From: sender{}@example.test\r\nTo: {}\r\nSubject: message {}\r\n"
        "Message-ID: <{}@bench.example.test>\r\nChat-Version: 1.0\r\n\r\n{}\r\n",
        i % 50, u.address, i, i, std::string(200 + i % 300, 'x'));
    std::vector<uint8_t> bytes(msg.begin(), msg.end());
    if (!run_on(io, session->inner().append(kFolder, flags, std::nullopt, bytes))) return false;
  }
  return true;
}

// One pipeline run into a fresh account; only the fetch passes are timed.
std::optional<double> pipeline_run(asio::io_context& io, mailserver::MailServer& s,
                                   const mailserver::User& u) {
  avelin::testing::TestContext t;
  if (!t->sql.set_raw_config("configured_addr", u.address)) return std::nullopt;
  (void)t->sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 100, 'Bench')");
  auto imap = make_imap(t, s, u);
  if (!imap) return std::nullopt;
  auto session = run_on(io, imap->connect(*t, false));
  if (!session) return std::nullopt;
  auto sel = run_on(io, session->select_with_uidvalidity(*t, kFolder, false));
  if (!sel || !*sel || !set_uid_next(*t, 1, kFolder, 1)) return std::nullopt;
  session->new_mail_pending = true;
  const auto t0 = std::chrono::steady_clock::now();
  auto fetched =
      run_on(io, fetch_new_messages(*imap, *t, *session, kFolder, FolderMeaning::Unknown));
  const auto t1 = std::chrono::steady_clock::now();
  auto stored = t->sql.count("SELECT COUNT(*) FROM msgs WHERE rfc724_mid LIKE '%@bench.example.test'");
  if (!fetched || !stored || *stored != kMessages) return std::nullopt;
  return std::chrono::duration<double>(t1 - t0).count();
}

std::optional<double> fetch_run(asio::io_context& io, mailserver::MailServer& s,
                                const mailserver::User& u) {
  avelin::testing::TestContext t;
  auto imap = make_imap(t, s, u);
  if (!imap) return std::nullopt;
  auto session = run_on(io, imap->connect(*t, false));
  if (!session || !run_on(io, session->inner().select(kFolder))) return std::nullopt;
  const auto t0 = std::chrono::steady_clock::now();
  if (!run_on(io, session->inner().uid_fetch("1:*", "(BODY.PEEK[])"))) return std::nullopt;
  size_t n = 0;
  while (true) {
    auto f = run_on(io, session->inner().next_fetch());
    if (!f) return std::nullopt;
    if (!*f) break;
    if ((*f)->body()) ++n;
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (n != kMessages) return std::nullopt;
  return std::chrono::duration<double>(t1 - t0).count();
}

std::optional<double> mbsync_run(mailserver::MailServer& s, const mailserver::User& u,
                                 const std::filesystem::path& dir) {
  // A fresh target, outside the timed part.
  const auto cfg = bench::mbsync_config(dir, s.ports.imap, u.login, u.password, kFolder);
  const auto t0 = std::chrono::steady_clock::now();
  if (!bench::run_mbsync(cfg)) return std::nullopt;
  return bench::seconds_since(t0);
}

// The peer's second half: every mail of the Maildir mbsync filled, parsed and inserted the
// bare way into a fresh account (made outside the timed part).
std::optional<double> bare_store_run(const std::filesystem::path& maildir) {
  avelin::testing::TestContext t;
  const auto t0 = std::chrono::steady_clock::now();
  // In runs of 64, one transaction each, as the fetch hands the pipeline its mails.
  bench::BareRunStore runs(*t);
  for (const auto& e : std::filesystem::recursive_directory_iterator(maildir)) {
    if (!e.is_regular_file() || e.path().parent_path().filename() == "tmp") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string mail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (mail.find("@bench.example.test>") == std::string::npos) continue;  // mbsync's own files
    runs.add(mail);
  }
  runs.flush();
  if (runs.stored() != kMessages) return std::nullopt;
  return bench::seconds_since(t0);
}

void BM_PipelineVsMbsync(benchmark::State& state) {
  static auto started = mailserver::MailServer::start();
  if (!started) {
    state.SkipWithError(started.error().to_string().c_str());
    return;
  }
  auto& server = **started;
  static auto user = server.add_user("pipelinebench");
  asio::io_context io;
  static bool populated = user && populate(io, server, *user);
  if (!populated) {
    state.SkipWithError("could not fill the folder");
    return;
  }
  char tmpl[] = "/tmp/avelin-imap-pipeline-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  std::vector<double> pipeline_ratio, fetch_ratio, peer_ratio;
  bool mbsync_first = false;
  for (auto _ : state) {
    std::optional<double> ours, theirs, alone;
    if (mbsync_first) theirs = mbsync_run(server, *user, dir / "run");
    ours = pipeline_run(io, server, *user);
    alone = fetch_run(io, server, *user);
    if (!mbsync_first) theirs = mbsync_run(server, *user, dir / "run");
    mbsync_first = !mbsync_first;
    auto stored = theirs ? bare_store_run(dir / "run" / "mail" / kFolder) : std::nullopt;
    if (!ours || !theirs || !alone || !stored) {
      state.SkipWithError(!ours     ? "pipeline failed"
                          : !theirs ? "mbsync failed"
                          : !alone  ? "fetch failed"
                                    : "bare store of the Maildir failed");
      break;
    }
    state.SetIterationTime(*ours);
    peer_ratio.push_back(*ours / (*theirs + *stored));
    pipeline_ratio.push_back(*ours / *theirs);
    fetch_ratio.push_back(*alone / *theirs);
  }
  std::filesystem::remove_all(dir);
  bench::spread_counters(state, "pipeline_over_peer", peer_ratio);
  bench::spread_counters(state, "pipeline_over_mbsync", pipeline_ratio);
  bench::spread_counters(state, "fetch_over_mbsync", fetch_ratio);
}
BENCHMARK(BM_PipelineVsMbsync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace imap_pipeline_bench
