#include "stock_str/stock_context.hpp"

#include "contact/contact.hpp"
#include "context/context.hpp"

namespace avelin {

std::string stock_translated(const Context& ctx, StockMessage id) {
  return stock_translated(ctx.stock_strings(), id);
}

std::string stock_contact_name(const Context& ctx, ContactId contact_id) {
  auto contact = Contact::get_by_id(ctx, contact_id);
  if (!contact) return contact_id_stock_text(contact_id);
  return contact->get_display_name();
}

}  // namespace avelin
