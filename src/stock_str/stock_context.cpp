/*
 * Takes the context's string table and passes the lookup on to another overload.
 */
#include "stock_str/stock_context.hpp"

#include "context/context.hpp"

namespace avelin {

std::string stock_translated(const Context& ctx, StockMessage id) {
  return stock_translated(ctx.stock_strings(), id);
}

}  // namespace avelin
