// The API records of people: `Contact` (a stored contact) and `VcardContact` (one card of a
// vCard). Both are built as JSON objects; neither builder writes to the database.
#pragma once

#include <boost/json/value.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/types/schema.hpp"
#include "api/types/values.hpp"
#include "async/task_fwd.hpp"
#include "contact/contact.hpp"

namespace avelin::api {

// Database failures of the lookups are passed on unchanged.
async::Task<boost::json::value> contact_to_rpc(Context& ctx, const Contact& contact);
// The same record without suspending: nothing it reads needs to wait.
Result<boost::json::value> contact_record(Context& ctx, const Contact& contact);
// Never fails; a key that does not parse only loses the colour derived from it.
boost::json::value vcard_contact_to_rpc(const VcardContact& card);

std::vector<std::pair<std::string, schema::Type>> contact_schemas();

}  // namespace avelin::api
