// The receiving account killed with SIGKILL at random moments while mail arrives through
// the loopback Postfix, and started again each time: afterwards every message is stored
// exactly once, in the chat with its sender, and the database is sound.
//
// AVELIN_KILL_MESSAGES (default 1000) and AVELIN_KILL_ROUNDS (default 50) set the size;
// AVELIN_KILL_MAX_MS (default 800) the longest a receiver runs before it is killed;
// AVELIN_KILL_SEED replays the kill moments of an earlier run (its seed is printed).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "async/testing.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "loopback/loopback.hpp"
#include "mailserver/mailserver.hpp"
#include "test_support/test_context.hpp"

extern char** environ;

namespace avelin {
namespace {

using async::testing::eventually;

uint64_t kill_env_or(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoull(v) : fallback;
}

// Starts the receiver on the account, its output appended to `log`.
pid_t spawn_receiver(const std::filesystem::path& db, const std::filesystem::path& log,
                     std::optional<size_t> until = std::nullopt) {
  std::vector<std::string> args{AVELIN_RECEIVER, db.string()};
  if (until) {
    args.push_back("--until");
    args.push_back(std::to_string(*until));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0) << "posix_spawn " << AVELIN_RECEIVER;
  return rc == 0 ? pid : -1;
}

std::string kill_tail_of(const std::filesystem::path& file, size_t bytes = 4000) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  std::string all = s.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

// Runs the receiver until it has stored `count` messages and is idle again.
::testing::AssertionResult run_to_end(const std::filesystem::path& db,
                                      const std::filesystem::path& log, size_t count) {
  pid_t pid = spawn_receiver(db, log, count);
  if (pid <= 0) return ::testing::AssertionFailure() << "no receiver";
  int status = 0;
  bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                          std::chrono::minutes(3));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the receiver did not store " << count
                                       << " messages:\n" << kill_tail_of(log);
}

class KillTest : public mailserver::MailServerTest {};

TEST_F(KillTest, EveryMessageStoredOnceInItsChatAfterRandomKills) {
  const size_t messages = kill_env_or("AVELIN_KILL_MESSAGES", 1000);
  const size_t rounds = std::max<uint64_t>(1, kill_env_or("AVELIN_KILL_ROUNDS", 50));
  const uint64_t max_ms = kill_env_or("AVELIN_KILL_MAX_MS", 800);
  const uint64_t seed = kill_env_or("AVELIN_KILL_SEED", std::random_device{}());
  std::cout << "kill test: " << messages << " messages, " << rounds << " kills, seed " << seed
            << std::endl;
  std::mt19937_64 rng(seed);

  auto bob = server().add_user("kill" + std::to_string(::getpid()));
  ASSERT_TRUE(bob) << bob.error().to_string();
  testing::TempDir dir;
  const auto db = dir.path() / "acc" / "av.db";
  const auto log = dir.path() / "receiver.log";
  {
    auto ctx = ContextBuilder(db).open("");
    ASSERT_TRUE(ctx) << ctx.error().to_string();
    ASSERT_TRUE(loopback::configure(**ctx, server().host, server().ports.imap,
                                    server().ports.smtp_plain, *bob));
    // Chat mail stays in the inbox: the test is about the inbox loop.
    ASSERT_TRUE((*ctx)->set_config(Config::MvboxMove, "0"));
  }

  // Two senders, so that a message stored in the wrong chat shows.
  loopback::Sender alice("alice@example.test", bob->address);
  loopback::Sender carol("carol@example.test", bob->address);
  struct Sent {
    std::string mail, mid, from;
  };
  std::vector<Sent> sent;
  for (size_t i = 0; i < messages; ++i) {
    auto& s = i % 2 ? carol : alice;
    auto w = s.write("message " + std::to_string(i));
    sent.push_back({std::move(w.mail), std::move(w.rfc724_mid), s.addr});
  }

  // A first run sees the empty inbox: mail that was there before an account's first look
  // counts as old and is not fetched.
  ASSERT_TRUE(run_to_end(db, log, 0));

  // Each round brings its share of the mail and runs the receiver for a random moment.
  const size_t chunk = (messages + rounds - 1) / rounds;
  std::uniform_int_distribution<uint64_t> moment(0, max_ms);
  for (size_t r = 0; r < rounds; ++r) {
    for (const auto* s : {&alice, &carol}) {
      std::vector<std::string> mails;
      for (size_t i = r * chunk; i < std::min(messages, (r + 1) * chunk); ++i)
        if (sent[i].from == s->addr) mails.push_back(sent[i].mail);
      if (mails.empty()) continue;
      auto injected = loopback::inject(server(), s->addr, bob->address, mails);
      ASSERT_TRUE(injected) << injected.error().to_string();
    }
    pid_t pid = spawn_receiver(db, log);
    ASSERT_GT(pid, 0);
    // The kill lands at a random moment: this is the fault, not a wait for a condition.
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A receiver that ended before the kill failed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << r << ":\n" << kill_tail_of(log);
  }

  ASSERT_TRUE(run_to_end(db, log, messages));

  auto ctx = ContextBuilder(db).open("");
  ASSERT_TRUE(ctx) << ctx.error().to_string();
  size_t wrong = 0;
  for (const auto& s : sent) {
    auto chats = loopback::stored_in(**ctx, s.mid);
    ASSERT_TRUE(chats) << chats.error().to_string();
    if (*chats != std::vector<std::string>{s.from} && ++wrong <= 10)
      ADD_FAILURE() << s.mid << " from " << s.from << " stored " << chats->size()
                    << " times, in chats with " << ::testing::PrintToString(*chats);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(loopback::incoming_count(**ctx).value_or(0), messages);
  EXPECT_EQ(loopback::integrity_check(**ctx).value_or("no answer"), "ok");
}

}  // namespace
}  // namespace avelin
