// Usage statistics: the gate, the switch bookkeeping and the entries the loops, the
// configuration setter and the secure-join joiner call.
//
// Everything that collects or sends asks `should_send_stats` first, and that gate is shut in
// this build. The one path that runs for real is the bookkeeping of a change of the
// `stats_sending` switch (`record_stats_sending_change`). The bodies behind the gate live in
// "stats/stats_bodies.hpp", which only this folder and its tests include.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "async/task_fwd.hpp"
#include "base/error.hpp"
#include "ids/ids.hpp"

namespace avelin {

class Context;

// Whether usage statistics are recorded and sent: never in this build. Reads nothing.
bool should_send_stats(const Context& ctx);

// Where a scanned secure-join code came from; the numbers are stored.
enum class SecurejoinSource : uint8_t {
  Unknown = 0,
  ExternalLink = 1,
  InternalLink = 2,
  Clipboard = 3,
  ImageLoaded = 4,
  Scan = 5,
};
// Which part of the interface led the user to the scanner; the numbers are stored.
enum class SecurejoinUiPath : uint8_t {
  Unknown = 0,
  QrIcon = 1,
  NewContact = 2,
};
// What a joined invitation was for.
enum class JoinedInviteKind : uint8_t { Contact = 0, Group = 1, Broadcast = 2 };

// --- entries behind the gate -----------------------------------------------------------
// Each asks the gate first and does nothing while it is shut.

// Refreshes the counters of sent messages every four minutes.
Result<void> maybe_update_message_stats(Context& ctx);
// Sends the weekly report into the statistics chat; the chat when a report was handed to
// sending, none when nothing was due.
async::Task<std::optional<ChatId>> maybe_send_stats(Context& ctx);
// After a successful join: counts where the code came from and the path to the scanner.
// Never fails; a failure is logged as a warning.
void maybe_record_securejoin_source(Context& ctx, std::optional<SecurejoinSource> source,
                                    std::optional<SecurejoinUiPath> uipath);
// At the start of a join, once the invitation is parsed: a short record of it (whether the
// inviter was known and verified before, and the kind). Never fails; logged as a warning.
void maybe_record_joined_invite(Context& ctx, ContactId inviter, JoinedInviteKind kind);

// --- the switch --------------------------------------------------------------------------
// Runs for every new value of `stats_sending`, before it is stored, without asking the gate.
Result<void> record_stats_sending_change(Context& ctx, std::optional<std::string_view> value);

// --- the statistics bot --------------------------------------------------------------------
// The vCard of the bot that receives reports: a deployment setting, empty until set. Without
// it no bot contact or chat is made and no address is treated as the bot's.
void set_stats_bot_vcard(std::string vcard);
std::string stats_bot_vcard();
// The address of the configured bot card, or none.
std::optional<std::string> stats_bot_addr();
// Whether the address is the configured bot's; never while no card is configured.
bool is_stats_bot_addr(std::string_view addr);

}  // namespace avelin
