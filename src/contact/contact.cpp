/*
 * Loads contacts from the database and gives ids and contacts their text forms. A row goes from
 * load_from_db through contact_from_row, which validates the origin and turns NULL texts into
 * empty strings; for the own and the device contact, settings and stock texts are then laid over
 * it. A missing row is an empty result there, and get_by_id turns it into an error.
 */
#include "contact/contact.hpp"

#include "config/config.hpp"
#include "context/context.hpp"
#include "stock_str/stock_context.hpp"

namespace avelin {

namespace contact_id {

// Of the ids up to 9 only four have names of their own; 9 gives "Contact#Special9" and 10 gives
// "Contact#10".
std::string display(ContactId id) {
  switch (id) {
    case UNDEFINED: return "Contact#Undefined";
    case SELF: return "Contact#Self";
    case INFO: return "Contact#Info";
    case DEVICE: return "Contact#Device";
    default: break;
  }
  if (is_special(id)) return "Contact#Special" + std::to_string(id_value(id));
  return "Contact#" + std::to_string(id_value(id));
}

std::string debug(ContactId id) {
  return "ContactId(" + std::to_string(id_value(id)) + ")";
}

}  // namespace contact_id

// A cast would accept any number, so the values are listed and must be kept in step with Origin.
// The 64-bit parameter matters: cut to 32 bits, 0x100000010 would pass as 0x10.
std::optional<Origin> origin_from_u32(int64_t v) {
  switch (v) {
    case 0x0: case 0x2: case 0x8: case 0x10: case 0x20: case 0x40: case 0x80: case 0x81:
    case 0x100: case 0x200: case 0x400: case 0x800: case 0x1000: case 0x2000: case 0x4000:
    case 0x40000: case 0x80000: case 0x1000000: case 0x2000000: case 0x4000000:
      return static_cast<Origin>(v);
    default: return std::nullopt;
  }
}

// Tested by equality, not by rank: SecurejoinJoinStart is larger than QrScan and still not manual.
bool origin_is_manual(Origin o) {
  return o == Origin::QrScan || o == Origin::Reserved80000 || o == Origin::UserCreated;
}

namespace {

Result<std::string> text_or_empty(const Row& r, int i) {
  AV_TRY(auto v, r.get<std::optional<std::string>>(i));
  return v.value_or("");
}

// The column numbers follow the SELECT in load_from_db, so the two must change together. An
// unknown origin fails the load, while unreadable params only become empty ones.
Result<Contact> contact_from_row(const Row& r, ContactId id) {
  Contact c;
  c.id = id;
  AV_TRY(c.name, text_or_empty(r, 0));
  AV_TRY(c.addr, text_or_empty(r, 1));
  AV_TRY(int64_t origin, r.get<int64_t>(2));
  auto o = origin_from_u32(origin);
  if (!o) return fail(detail::out_of_range(origin, 2));
  c.origin = *o;
  AV_TRY(c.blocked, r.get<bool>(3));
  AV_TRY(c.last_seen, r.get<int64_t>(4));
  AV_TRY(c.authname, text_or_empty(r, 5));
  AV_TRY(std::string param, text_or_empty(r, 6));
  c.param = Params::from_str(param).value_or(Params());
  AV_TRY(c.status, text_or_empty(r, 7));
  AV_TRY(c.is_bot, r.get<bool>(8));
  AV_TRY(std::string fpr, text_or_empty(r, 9));
  // An empty text leaves the optional unset, which keeps is_key_contact false.
  if (!fpr.empty()) c.fingerprint = std::move(fpr);
  return c;
}

}  // namespace

Result<std::optional<Contact>> Contact::load_from_db(const Context& ctx, ContactId id) {
  AV_TRY(auto row, ctx.sql.query_optional_row(
                       "SELECT c.name, c.addr, c.origin, c.blocked, c.last_seen, c.authname, "
                       "c.param, c.status, c.is_bot, c.fingerprint FROM contacts c WHERE c.id=?",
                       {id}, [&](const Row& r) { return contact_from_row(r, id); }));
  if (!row) return std::optional<Contact>();
  Contact c = std::move(*row);
  // The row must exist even for SELF, as the return above comes first. Without an own key the
  // fingerprint of the row stays.
  if (id == contact_id::SELF) {
    c.name = stock_me(ctx.stock_strings());
    AV_TRY(auto display, ctx.get_config(Config::Displayname));
    c.authname = display.value_or("");
    AV_TRY(auto addr, ctx.get_config(Config::ConfiguredAddr));
    c.addr = addr.value_or("");
    AV_TRY(auto fpr, self_fingerprint_opt(ctx));
    if (fpr) c.fingerprint = std::move(*fpr);
    AV_TRY(auto status, ctx.get_config(Config::Selfstatus));
    c.status = status.value_or("");
  } else if (id == contact_id::DEVICE) {
    c.name = stock_device_messages(ctx.stock_strings());
    c.addr = std::string(kDeviceAddr);
    c.status = stock_translated(ctx, StockMessage::DeviceMessagesHint);
  }
  return std::optional<Contact>(std::move(c));
}

Result<Contact> Contact::get_by_id(const Context& ctx, ContactId id) {
  AV_TRY(auto c, load_from_db(ctx, id));
  if (!c) return fail("contact " + contact_id::display(id) + " not found");
  return std::move(*c);
}

Result<bool> Contact::real_exists_by_id(const Context& ctx, ContactId id) {
  if (contact_id::is_special(id)) return false;
  return ctx.sql.exists("SELECT COUNT(*) FROM contacts WHERE id=?;", {id});
}

// Returns a reference into this object, so the contact must outlive its use.
const std::string& Contact::get_display_name() const {
  if (!name.empty()) return name;
  if (!authname.empty()) return authname;
  return addr;
}

std::string Contact::get_name_and_addr() const {
  if (!name.empty()) return name + " (" + addr + ")";
  if (!authname.empty()) return authname + " (" + addr + ")";
  return addr;
}

// Reads one column instead of the whole contact; a missing row is an error, not "not blocked".
Result<bool> Contact::is_blocked_load(const Context& ctx, ContactId id) {
  AV_TRY(auto v, ctx.sql.query_value<bool>("SELECT blocked FROM contacts WHERE id=?", {id}));
  if (!v) return fail("contact " + contact_id::display(id) + " not found");
  return *v;
}

std::string stock_contact_name(const Context& ctx, ContactId contact_id) {
  auto contact = Contact::get_by_id(ctx, contact_id);
  if (!contact) return contact_id_stock_text(contact_id);
  return contact->get_display_name();
}

}  // namespace avelin
