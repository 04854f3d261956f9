#include "scheduler/server_state.hpp"

#include "base/error.hpp"

namespace avelin {

// Interim: no quota, metadata or push-token support yet; every step succeeds without asking.
bool quota_needs_update(const Context&, uint32_t, uint64_t) { return false; }

ImapTask<void> update_recent_quota(Context&, Session&) { co_return ok(); }

ImapTask<void> update_metadata(Context&, Session&) { co_return ok(); }

ImapTask<void> register_token(Context&, Session&) { co_return ok(); }

}  // namespace avelin
