#include "configure/transports.hpp"

#include "context.hpp"

namespace avelin {

Result<bool> is_configured(const Context& ctx) {
  AV_TRY(size_t n, ctx.sql.count("SELECT COUNT(*) FROM transports"));
  return n > 0;
}

Result<void> send_transports_sync(const Context&) {
  return ok();
}

}  // namespace avelin
