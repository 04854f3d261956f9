/*
 * Queues the server copies of a message for flagging by copying their imap ids into imap_markseen,
 * skipping ids already there.
 */
#include "message/imap_markseen.hpp"

#include "context/context.hpp"

namespace avelin {

Result<void> markseen_on_imap_table(Context& ctx, std::string_view rfc724_mid) {
  AV_CHECK(
      ctx.sql.execute("INSERT OR IGNORE INTO imap_markseen (id)\n             SELECT id FROM imap "
                      "WHERE rfc724_mid=?",
                      {rfc724_mid}));
  return ok();
}

}  // namespace avelin
