/*
 * Reads the transports table back into login parameters. Configured forms go through one shared
 * row mapper. Entered forms are parsed in two ways: the list fails on an unreadable record, while
 * the security lookups treat it as absent.
 */
#include "transport/transports.hpp"

#include "contact-tools/address.hpp"
#include "context/context.hpp"

namespace avelin {

namespace {

// Expects the id in column 0 and configured_param in column 1, so a query that uses it must select
// them in that order.
Result<ConfiguredTransport> transport_row(const Row& r) {
  AV_TRY(uint32_t id, r.get<uint32_t>(0));
  AV_TRY(std::string json, r.get<std::string>(1));
  AV_TRY(auto param, ConfiguredLoginParam::from_json(json));
  return ConfiguredTransport{id, std::move(param)};
}

}  // namespace

Result<bool> is_configured(const Context& ctx) {
  return ctx.config().is_configured();
}

Result<std::optional<ConfiguredTransport>> load_configured_transport(const Context& ctx) {
  AV_TRY(auto addr, ctx.get_config(Config::ConfiguredAddr));
  if (!addr) return std::optional<ConfiguredTransport>();
  // Rows hold the normalised address; the setting may have been written in another form.
  AV_TRY(auto row, ctx.sql.query_optional_row("SELECT id, configured_param FROM transports "
                                              "WHERE addr=?",
                                              {contact_tools::normalize_address(*addr)}, transport_row));
  // A primary address without a row is an error, unlike an unset address, which gave an empty
  // result above.
  if (!row) return fail("Self address " + *addr + " doesn't have a corresponding transport");
  return row;
}

Result<std::vector<ConfiguredTransport>> load_all_transports(const Context& ctx) {
  return ctx.sql.query_list("SELECT id, configured_param FROM transports", {}, transport_row);
}

Result<std::vector<EnteredLoginParam>> load_all_entered_transports(const Context& ctx) {
  return ctx.sql.query_list("SELECT entered_param FROM transports", {},
                            [](const Row& r) -> Result<EnteredLoginParam> {
                              AV_TRY(auto text, r.get<std::string>(0));
                              return parse_entered_login_param(text);
                            });
}

namespace {

// A missing row and an unreadable stored text both give none; a failed query is still passed on as
// an error.
Result<std::optional<EnteredLoginParam>> entered_of(const Context& ctx, uint32_t transport_id) {
  AV_TRY(auto json, ctx.sql.query_value<std::string>(
                        "SELECT entered_param FROM transports WHERE id=?", {transport_id}));
  if (!json) return std::nullopt;
  auto entered = parse_entered_login_param(*json);
  if (!entered) return std::nullopt;
  return std::optional(std::move(*entered));
}

}  // namespace

Result<Socket> entered_imap_security(const Context& ctx, uint32_t transport_id) {
  AV_TRY(auto entered, entered_of(ctx, transport_id));
  // With Automatic as the fallback, a lost or unreadable record is not mistaken for the user's own
  // choice of Plain.
  return entered ? entered->imap.security : Socket::Automatic;
}

Result<Socket> entered_smtp_security(const Context& ctx, uint32_t transport_id) {
  AV_TRY(auto entered, entered_of(ctx, transport_id));
  return entered ? entered->smtp.security : Socket::Automatic;
}

}  // namespace avelin
