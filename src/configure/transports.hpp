// The transports of an account (one e-mail address each, with its login settings), the
// record of removed ones, and their synchronisation with the user's other devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "configure/login_param.hpp"

namespace avelin {

class Context;

struct ConfiguredTransport {
  uint32_t id = 0;
  ConfiguredLoginParam param;
};

// True when the account has at least one transport.
Result<bool> is_configured(const Context& ctx);
// Inserts or updates the row of the normalised address (its id stays); the first transport
// saved while no primary is set becomes the primary.
Result<void> save_transport(Context& ctx, const EnteredLoginParam& entered,
                            const ConfiguredLoginParamJson& configured, int64_t add_timestamp);
// The primary transport; none when no primary address is set.
Result<std::optional<ConfiguredTransport>> load_configured_transport(const Context& ctx);
// Every row, in the database's order.
Result<std::vector<ConfiguredTransport>> load_all_transports(const Context& ctx);
// What the user entered as the IMAP server's security of a transport (Automatic when the
// stored form cannot be read): only a plain choice of their own lets a secret go in clear.
Result<Socket> entered_imap_security(const Context& ctx, uint32_t transport_id);
// The same for the SMTP server.
Result<Socket> entered_smtp_security(const Context& ctx, uint32_t transport_id);
// Deletes a further transport (never the primary) with its IMAP rows, records the removal
// and tells the other devices.
Result<void> delete_transport(Context& ctx, std::string_view addr);
// Makes `addr` the primary. Messages still queued for sending are marked failed, with a
// text that says why and their events, rather than dropped silently.
Result<void> set_primary_transport(Context& ctx, std::string_view addr);
// Queues the transports sync item (every transport but the first, every removal) and
// wakes the inbox loops.
Result<void> send_transports_sync(Context& ctx);
// Applies a received item: saves every listed transport, then applies the removals in one
// transaction; emits TransportsModified.
Result<void> apply_transports_sync(Context& ctx, const std::vector<TransportData>& transports,
                                   const std::vector<RemovedTransportData>& removed);
// Where a received sync message came from, as the incoming pipeline found it.
struct SyncOrigin {
  std::string from_addr;
  bool encrypted = false;
  // A valid signature by one of the user's own keys: the only proof that another device
  // of this account sent it (anybody can encrypt to us and write our address in From).
  bool signed_by_own_key = false;
};
// The primary switch carried by a sync message: true when the primary address was written.
// Nothing changes unless the message was encrypted and signed by an own key.
Result<bool> adopt_sync_sender_as_primary(Context& ctx, const SyncOrigin& origin);
// A received `Transports` item ({"transports": [...], "removed_transports": [...]}), read
// strictly and applied. Only for items of the user's own devices: the incoming pipeline
// hands on no others.
Result<void> apply_transports_sync_item(Context& ctx, std::string_view item_json);

}  // namespace avelin
