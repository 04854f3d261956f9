// The full folder scan of the inbox loop: new mail of unwatched spam and inbox-like folders,
// and which folder is the trash.
#include <algorithm>

#include "async/task.hpp"
#include "base/text.hpp"
#include "config/config.hpp"
#include "context/context.hpp"
#include "imap/imap.hpp"
#include "log/log.hpp"
#include "tools/time_tools.hpp"

namespace avelin {

// Returns false only when the debounce skipped the scan. A failed listing or database call ends it
// with an error, whereas a failed fetch from one folder does not.
async::Task<bool> scan_folders(Context& ctx, Imap& imap, Session& session,
                               std::function<void()> trash_found) {
  if (session.last_folder_scan) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                             time_elapsed_or_zero(*session.last_folder_scan))
                             .count();
    AV_CO_TRY(auto debounce_text, ctx.get_config(Config::ScanAllFoldersDebounceSecs));
    // A missing or unreadable setting counts as 0, which no elapsed time is below, so each call
    // then scans. With 60 configured, 59 elapsed seconds skip the scan and 60 run it.
    const uint64_t debounce =
        text::parse_int<uint64_t>(debounce_text.value_or("")).value_or(0);
    if (static_cast<uint64_t>(elapsed) < debounce) co_return false;
  }
  // Stored before the scan, so that a failing scan waits for the debounce too.
  session.last_folder_scan = system_time_now();
  log_info(ctx, "Starting full folder scan");

  AV_CO_TRY(auto folders, co_await session.list_folders());
  const uint32_t transport_id = session.transport_id();
  AV_CO_TRY(auto watched, get_watched_folders(ctx, transport_id));
  std::optional<std::string> trash;
  std::vector<std::string> found;
  for (const auto& f : folders) {
    const FolderMeaning by_flags = folder_meaning_by_flags(f.attributes);
    // Leaves before the name is recorded, so a virtual folder is neither listed in the log nor
    // taken as trash.
    if (by_flags == FolderMeaning::Virtual) continue;
    found.push_back(f.name);
    const FolderMeaning by_name = folder_meaning_by_name(f.name);
    // An attribute beats a name; among attributes the last one wins, among names the first.
    if (by_flags == FolderMeaning::Trash)
      trash = f.name;
    else if (!folder_meaning_to_config(by_flags) && by_name == FolderMeaning::Trash && !trash)
      trash = f.name;
    const FolderMeaning meaning = by_flags == FolderMeaning::Unknown ? by_name : by_flags;
    // Watched folders are left out of the fetch here but still count in the search for the trash.
    const bool is_watched = std::find(watched.begin(), watched.end(), f.name) != watched.end();
    if (!is_watched && (meaning == FolderMeaning::Spam || meaning == FolderMeaning::Inbox ||
                        meaning == FolderMeaning::Mvbox)) {
      auto fetched = co_await fetch_move_delete(imap, ctx, session, f.name, meaning);
      if (!fetched)
        log_warn(ctx, "Can't fetch new msgs in scanned folder: " + fetched.error().to_string());
    }
  }

  bool first_trash = false;
  if (trash) {
    // Has to be read before the new value is written below, or a first discovery could not be told
    // from a repeated one. The callback runs only after the write has succeeded.
    AV_CO_TRY(auto before, ctx.get_transport_config(transport_id, Config::ConfiguredTrashFolder));
    first_trash = !before;
  }
  AV_CO_CHECK(ctx.set_transport_config(transport_id, Config::ConfiguredTrashFolder, trash));
  if (first_trash && trash_found) trash_found();

  std::string list;
  for (const auto& n : found) list += (list.empty() ? "" : ", ") + text::quoted(n);
  log_info(ctx, "Found folders: [" + list + "].");
  co_return true;
}

}  // namespace avelin
