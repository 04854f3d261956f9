// One backup export or import as a process of its own, for the kill test: opens the
// account, runs the import or export and prints each progress value on a line of its own
// ("progress N"), flushed, so that the test can kill it at a chosen point. The core logs to
// standard error. With AVELIN_BACKUP_KILL_AT_SQL set, the process kills itself as the first
// statement whose text holds that value begins, on any of its database connections.
//
//   avelin_backup_kill_child export DBFILE FOLDER PASSPHRASE
//   avelin_backup_kill_child import DBFILE ARCHIVE PASSPHRASE

#include <sqlite3.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "context/context.hpp"
#include "events/events.hpp"
#include "imex/imex.hpp"

using namespace avelin;

namespace {

// Prints every progress value until the final one (0 or 1000).
async::Task<void> print_progress(EventEmitter events) {
  for (;;) {
    auto next = events.recv();
    auto e = co_await std::move(next);
    if (!e) co_return fail("the event channel closed");
    auto* p = std::get_if<event::ImexProgress>(&e->typ);
    if (!p) continue;
    std::printf("progress %d\n", static_cast<int>(p->progress));
    std::fflush(stdout);
    if (p->progress == 0 || p->progress == 1000) co_return ok();
  }
}

const char* kill_at_sql = nullptr;

int kill_on_statement(unsigned, void*, void*, void* text) {
  if (text && std::strstr(static_cast<const char*>(text), kill_at_sql)) ::raise(SIGKILL);
  return 0;
}

// Run for every connection the process opens.
int trace_connection(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, kill_on_statement, nullptr);
  return SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  // A test that dies leaves no child behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const std::string mode = argc == 5 ? argv[1] : "";
  if (mode != "export" && mode != "import") {
    std::cerr << "usage: " << argv[0] << " export|import DBFILE PATH PASSPHRASE\n";
    return 2;
  }
  kill_at_sql = std::getenv("AVELIN_BACKUP_KILL_AT_SQL");
  if (kill_at_sql && *kill_at_sql)
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
  auto ctx = ContextBuilder(argv[2]).open("");
  if (!ctx) {
    std::cerr << "open: " << ctx.error().to_string() << "\n";
    return 1;
  }
  EventEmitter events = (*ctx)->events().get_emitter();
  async::Runtime rt({.worker_threads = 2});
  rt.start();
  auto printer = async::spawn(rt, print_progress(events));
  auto r = async::block_on(
      rt, imex(**ctx, mode == "export" ? ImexMode::ExportBackup : ImexMode::ImportBackup, argv[3],
               std::string(argv[4])));
  (void)printer.wait();
  rt.stop();
  if (!r) {
    std::cerr << mode << ": " << r.error().to_string() << "\n";
    return 1;
  }
  return 0;
}
