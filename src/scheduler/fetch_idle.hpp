// The bodies of the IMAP loops: one iteration over a watched folder (upload, fetch, scan,
// then IDLE), the inbox loop's maintenance steps around it, and the endless loops that keep
// one session from one successful iteration to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "imap/imap.hpp"
#include "scheduler/loops.hpp"

namespace avelin {

class Context;

// "Inbox", "Mvbox" ...: the meaning as log lines show it.
std::string_view folder_meaning_name(FolderMeaning m);

// The configuration key of the meaning's folder and the transport's folder stored there;
// none when the meaning has no key or the key no value.
Result<std::optional<std::pair<Config, std::string>>> folder_for_meaning(const Context& ctx,
                                                                        uint32_t transport_id,
                                                                        FolderMeaning meaning);

// What a loop shares with the scheduler beside its IMAP client.
struct FolderLoopEnv {
  // Wakes every further folder loop of the account (after the trash folder was found).
  std::function<void()> interrupt_folder_loops;
  // Set while deletions are to go to a trash folder the server does not have.
  TrashMissingFlag trash_missing;
  // The inbox loop fires it after its first attempt to prepare a session; a further folder
  // loop waits for it before its own first one (see ImapLoopHandlers).
  std::optional<StopSignal> inbox_first_session;
};

// One iteration over the folder of `meaning`; on error the caller drops the session.
async::Task<void> fetch_idle(Context& ctx, Imap& imap, Session& session, FolderMeaning meaning,
                             const FolderLoopEnv& env);
// One iteration of the inbox loop: its maintenance steps, then fetch_idle on the inbox.
async::Task<void> inbox_fetch_idle(Context& ctx, Imap& imap, Session& session,
                                   const FolderLoopEnv& env);

// The device messages of a clock before the build's release date, or of a build more than
// half a year old; each is added once per label (day or month).
void maybe_add_time_based_warnings(Context& ctx, int64_t now);

// The loop bodies: signal the start, then iterate for ever (until the task is cancelled).
async::Awaitable<void> inbox_loop_body(Context& ctx, StartSignal::Sender started, Imap& imap,
                                       FolderLoopEnv env);
async::Awaitable<void> simple_imap_loop_body(Context& ctx, StartSignal::Sender started,
                                             Imap& imap, FolderMeaning meaning,
                                             FolderLoopEnv env);

}  // namespace avelin
