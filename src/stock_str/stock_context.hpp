// Stock texts read through an account's context: the shared translation table and the
// names that stand for contacts inside stock texts.
#pragma once

#include <cstdint>
#include <string>

#include "ids/ids.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin {

class Context;

// The translation stored for `id` in the context's table, else the default text.
std::string stock_translated(const Context& ctx, StockMessage id);
// The contact's display name; when it cannot be loaded, the contact id's text form
// ("Contact#Special7", "Contact#42"), the load error being dropped.
std::string stock_contact_name(const Context& ctx, ContactId contact_id);

}  // namespace avelin
