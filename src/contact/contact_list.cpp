// The contact list and its search.
#include <unordered_set>

#include "contact/contact.hpp"
#include "base/unicode.hpp"
#include "context/context.hpp"
#include "sql/like_pattern.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin {

Result<std::vector<ContactId>> get_contacts(const Context& ctx, uint32_t flags,
                                            std::optional<std::string_view> query) {
  std::unordered_set<std::string> own;
  AV_TRY(auto configured, ctx.get_config(Config::ConfiguredAddr));
  if (configured) own.insert(*configured);
  AV_TRY(auto others, ctx.get_secondary_self_addrs());
  for (auto& a : others) own.insert(std::move(a));
  AV_TRY(bool bot, ctx.get_config_bool(Config::Bot));
  // For a bot the floor is 0, so senders with Origin::IncomingFrom are listed too.
  const int64_t min_origin = bot ? 0 : static_cast<int64_t>(Origin::IncomingKnown);
  // The SQL compares this with `fingerprint=''`, so one call lists contacts with a fingerprint or
  // without one, not both.
  const bool address_contacts = flags & LIST_ADDRESS_CONTACTS;

  struct Item {
    ContactId id;
    std::string addr;
  };
  auto map = [](const Row& r) -> Result<Item> {
    Item it;
    AV_TRY(it.id, r.get<ContactId>(0));
    AV_TRY(auto a, r.get<std::optional<std::string>>(1));
    it.addr = a.value_or("");
    return it;
  };
  auto collect = [&](std::vector<ContactId>& out, Item it) {
    if (!own.contains(it.addr)) out.push_back(it.id);
  };

  std::vector<ContactId> ids;
  bool self_matches = true;
  if (query) {
    // Escaping makes `_` find "a_b" but not "axb". A row whose name_normalized is NULL is searched
    // by name, or by authname if that is empty.
    const std::string pattern = like_contains_pattern(unicode::to_lower(*query));
    AV_TRY(ids, ctx.sql.query_collect<std::vector<ContactId>>(
                    "SELECT c.id, c.addr FROM contacts c WHERE c.id>? AND (c.fingerprint='')=? "
                    "AND c.origin>=? AND c.blocked=0 AND "
                    "(IFNULL(c.name_normalized,IIF(c.name='',c.authname,c.name)) LIKE ? ESCAPE '\\' "
                    "OR c.addr LIKE ? ESCAPE '\\') ORDER BY c.last_seen DESC, c.id DESC",
                    {contact_id::LAST_SPECIAL, address_contacts, min_origin, pattern, pattern}, map, collect));
    AV_TRY(auto display, ctx.get_config(Config::Displayname));
    const std::string addr = configured.value_or("");
    // The SQL skips special ids, so SELF is matched here, against the query as typed: "Me" finds
    // the stock name "Me", "ME" does not.
    self_matches = addr.find(*query) != std::string::npos ||
                   display.value_or("").find(*query) != std::string::npos ||
                   stock_me(ctx.stock_strings()).find(*query) != std::string::npos;
  } else {
    AV_TRY(ids, ctx.sql.query_collect<std::vector<ContactId>>(
                    "SELECT id, addr FROM contacts WHERE id>? AND (fingerprint='')=? AND origin>=? "
                    "AND blocked=0 ORDER BY last_seen DESC, id DESC;",
                    {contact_id::LAST_SPECIAL, address_contacts, min_origin}, map, collect));
  }
  // SELF goes last, whatever the order by last_seen.
  if ((flags & LIST_ADD_SELF) && self_matches) ids.push_back(contact_id::SELF);
  return ids;
}

}  // namespace avelin
