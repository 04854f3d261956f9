// Stock texts read through an account's context: the shared translation table.
#pragma once

#include <cstdint>
#include <string>

#include "ids/ids.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin {

class Context;

// The translation stored for `id` in the context's table, else the default text (defined
// with the context, which ranks above the table).
std::string stock_translated(const Context& ctx, StockMessage id);
// The names that stand for contacts are `stock_contact_name` ("contact/contact.hpp").

}  // namespace avelin
