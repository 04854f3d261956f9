/*
 * Builds the JSON of one AlterChat sync item from a target id and an action, and passes it on for
 * storing.
 */
#include "contact/contact_sync.hpp"

#include <boost/json.hpp>

#include "context/context.hpp"
#include "sync/sync.hpp"

namespace avelin {

Result<void> queue_contact_sync_item(Context& ctx, const ContactSyncId& id,
                                     const ContactSyncAction& action) {
  boost::json::object sync_id;
  sync_id[id.kind] = id.value;
  boost::json::value act;
  // Renaming to Ann gives the object {"Rename":"Ann"}; blocking carries no value and is the bare
  // string "Block".
  if (action.name) {
    boost::json::object o;
    o[action.kind] = *action.name;
    act = std::move(o);
  } else {
    act = boost::json::string(action.kind);
  }
  boost::json::object alter;
  alter["id"] = std::move(sync_id);
  alter["action"] = std::move(act);
  boost::json::object data;
  data["AlterChat"] = std::move(alter);
  return insert_sync_item_json(ctx, std::move(data));
}

}  // namespace avelin
