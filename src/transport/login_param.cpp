/*
 * Converts login settings between the structures, strict JSON, the configuration store and short
 * log texts, and builds the lists of servers to try. JSON text is parsed and checked for repeated
 * members first, and then `Members` reads one object at a time, stopping at the first missing or
 * wrongly typed member. The name tables serve both directions, so the writers and readers agree on
 * the enum spellings. `EnteredLoginParam` also moves to and from the context's settings through
 * `load` and `save`, where a missing setting stands for an empty or zero value.
 * `expand_server_settings` and `provider_servers` turn user input or a provider entry into
 * concrete host, port and security candidates.
 */
#include "transport/login_param.hpp"

#include <boost/json.hpp>
#include <set>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "context/context.hpp"
#include "tools/json_read.hpp"

namespace avelin {

namespace json = boost::json;

namespace {

// Two spellings for each value of an enum: `json` for stored data and `text` for log output. Both
// arrays must list the values in the same order, since `index_of` finds the position in `json` and
// the text functions use it in `text`.
template <class E, size_t N>
struct EnumNames {
  std::array<std::pair<E, std::string_view>, N> json;
  std::array<std::string_view, N> text;
};

constexpr EnumNames<Socket, 4> kSocketNames{
    {{{Socket::Automatic, "Automatic"},
      {Socket::Ssl, "Ssl"},
      {Socket::Starttls, "Starttls"},
      {Socket::Plain, "Plain"}}},
    {"Automatic", "Ssl", "Starttls", "Plain"}};
constexpr EnumNames<ConnectionSecurity, 3> kSecurityNames{
    {{{ConnectionSecurity::Tls, "Tls"},
      {ConnectionSecurity::Starttls, "Starttls"},
      {ConnectionSecurity::Plain, "Plain"}}},
    {"tls", "starttls", "plain"}};
constexpr EnumNames<EnteredCertificateChecks, 4> kEnteredChecksNames{
    {{{EnteredCertificateChecks::Automatic, "Automatic"},
      {EnteredCertificateChecks::Strict, "Strict"},
      {EnteredCertificateChecks::AcceptInvalidCertificates, "AcceptInvalidCertificates"},
      {EnteredCertificateChecks::AcceptInvalidCertificates2, "AcceptInvalidCertificates2"}}},
    {"automatic", "strict", "accept_invalid_certificates", "accept_invalid_certificates2"}};
// The order here is that of the table and not necessarily that of the enum numbers, because
// lookups compare values. A new enumerator needs an entry in both arrays, or it would be written
// under the first entry's name.
constexpr EnumNames<ConfiguredCertificateChecks, 5> kConfiguredChecksNames{
    {{{ConfiguredCertificateChecks::OldAutomatic, "OldAutomatic"},
      {ConfiguredCertificateChecks::Strict, "Strict"},
      {ConfiguredCertificateChecks::AcceptInvalidCertificates, "AcceptInvalidCertificates"},
      {ConfiguredCertificateChecks::AcceptInvalidCertificates2, "AcceptInvalidCertificates2"},
      {ConfiguredCertificateChecks::Automatic, "Automatic"}}},
    {"old_automatic", "strict", "accept_invalid_certificates", "accept_invalid_certificates2",
     "automatic"}};

template <class E, size_t N>
size_t index_of(const EnumNames<E, N>& names, E v) {
  for (size_t i = 0; i < N; ++i)
    if (names.json[i].first == v) return i;
  // A value that is not in the table falls back to the first entry, so the lookup cannot index out
  // of bounds.
  return 0;
}
template <class E, size_t N>
std::string_view json_name(const EnumNames<E, N>& names, E v) {
  return names.json[index_of(names, v)].second;
}

// The members of one object as the strict readers take them.
class Members {
 public:
  // Keeps a pointer to the object and a view of the record name, so both must outlive this reader.
  // A value that is not an object leaves `obj_` null, and the error comes with the first member
  // read.
  Members(const json::value& v, std::string_view record) : record_(record) {
    if (v.is_object()) obj_ = &v.get_object();
  }
  Result<void> check() const {
    if (!obj_) return fail(std::string(record_) + " is not a JSON object");
    return ok();
  }
  Result<const json::value*> member(std::string_view name) const {
    // Checked before the lookup because `obj_` is null for anything but an object. The typed
    // readers below go through here and need no check of their own.
    AV_CHECK(check());
    const json::value* v = obj_->if_contains(name);
    if (!v) return fail("missing member " + text::quoted(name) + " of " + std::string(record_));
    return v;
  }
  Result<std::string> string(std::string_view name) const {
    AV_TRY(const json::value* v, member(name));
    if (!v->is_string()) return wrong(name, "a string");
    return std::string(v->get_string());
  }
  Result<bool> boolean(std::string_view name) const {
    AV_TRY(const json::value* v, member(name));
    if (!v->is_bool()) return wrong(name, "a boolean");
    return v->get_bool();
  }
  Result<int64_t> i64(std::string_view name) const {
    AV_TRY(const json::value* v, member(name));
    if (v->is_int64()) return v->get_int64();
    // Boost.JSON's parser uses the unsigned kind only for whole numbers above the largest
    // `int64_t`, so this is a range error and not a type error. A number such as 5.0 is a double
    // and is refused below as not an integer.
    if (v->is_uint64()) return fail("member " + text::quoted(name) + " out of range");
    return wrong(name, "an integer");
  }
  Result<uint16_t> port(std::string_view name) const {
    AV_TRY(const json::value* v, member(name));
    if (!v->is_int64() && !v->is_uint64()) return wrong(name, "an integer");
    // The unsigned kind is tested first, so `get_int64` runs only on a signed number. 0 and 65535
    // pass, while -1 and 65536 are refused before the cast could wrap them.
    if (v->is_uint64() || v->get_int64() < 0 || v->get_int64() > 65535)
      return fail("member " + text::quoted(name) + " out of range 0..65535");
    return static_cast<uint16_t>(v->get_int64());
  }
  template <class E, size_t N>
  Result<E> enumeration(std::string_view name, const EnumNames<E, N>& names) const {
    // The comparison is exact, including letter case: "Ssl" is a known socket value and "ssl" is
    // an error.
    AV_TRY(std::string s, string(name));
    for (const auto& [value, n] : names.json)
      if (n == s) return value;
    return fail("unknown value " + text::quoted(s) + " of member " + text::quoted(name));
  }

 private:
  // Returns the bare error type, which converts to the `Result` of whichever reader calls it.
  std::unexpected<Error> wrong(std::string_view name, std::string_view what) const {
    return fail("member " + text::quoted(name) + " of " + std::string(record_) + " is not " +
                std::string(what));
  }
  const json::object* obj_ = nullptr;
  std::string_view record_;
};

// The member names must match those read by `entered_server_from`, which accepts neither a missing
// member nor another spelling.
json::object server_json(const EnteredServerLoginParam& s) {
  return {{"server", s.server},
          {"port", s.port},
          {"security", json_name(kSocketNames, s.security)},
          {"user", s.user},
          {"password", s.password}};
}

json::value candidate_json(const ConfiguredServerLoginParam& c) {
  // Boost.JSON turns a braced list into an object only if all its elements are pairs that begin
  // with a string. An element of another shape would make this an array.
  return {{"connection",
           {{"host", c.connection.host},
            {"port", c.connection.port},
            {"security", json_name(kSecurityNames, c.connection.security)}}},
          {"user", c.user}};
}

Result<EnteredServerLoginParam> entered_server_from(const json::value& v) {
  Members m(v, "EnteredServerLoginParam");
  // Filled member by member. On the first error the partly filled structure is dropped and the
  // caller gets only the error. Members that are not asked for are ignored.
  EnteredServerLoginParam p;
  AV_TRY(p.server, m.string("server"));
  AV_TRY(p.port, m.port("port"));
  AV_TRY(p.security, m.enumeration("security", kSocketNames));
  AV_TRY(p.user, m.string("user"));
  AV_TRY(p.password, m.string("password"));
  return p;
}

Result<ConfiguredServerLoginParam> candidate_from(const json::value& v) {
  Members m(v, "ConfiguredServerLoginParam");
  ConfiguredServerLoginParam p;
  AV_TRY(const json::value* conn, m.member("connection"));
  // The nested object has its own reader, so errors about the host or port name this record and
  // not the outer one.
  Members c(*conn, "ConnectionCandidate");
  AV_TRY(p.connection.host, c.string("host"));
  AV_TRY(p.connection.port, c.port("port"));
  AV_TRY(p.connection.security, c.enumeration("security", kSecurityNames));
  AV_TRY(p.user, m.string("user"));
  return p;
}

Result<std::vector<ConfiguredServerLoginParam>> candidates_from(const json::value& v) {
  // An empty array is valid and gives an empty list, but one bad entry fails the whole list.
  if (!v.is_array()) return fail("server list is not a JSON array");
  std::vector<ConfiguredServerLoginParam> out;
  for (const auto& c : v.get_array()) {
    AV_TRY(auto x, candidate_from(c));
    out.push_back(std::move(x));
  }
  return out;
}

Result<EnteredLoginParam> entered_from(const json::value& v) {
  Members m(v, "EnteredLoginParam");
  EnteredLoginParam p;
  AV_TRY(p.addr, m.string("addr"));
  // Both server objects are required, even if their texts are empty and their ports 0.
  AV_TRY(const json::value* imap, m.member("imap"));
  AV_TRY(p.imap, entered_server_from(*imap));
  AV_TRY(const json::value* smtp, m.member("smtp"));
  AV_TRY(p.smtp, entered_server_from(*smtp));
  AV_TRY(p.certificate_checks, m.enumeration("certificate_checks", kEnteredChecksNames));
  AV_TRY(p.oauth2, m.boolean("oauth2"));
  return p;
}

Result<ConfiguredLoginParamJson> configured_from(const json::value& v) {
  Members m(v, "ConfiguredLoginParamJson");
  ConfiguredLoginParamJson p;
  AV_TRY(p.addr, m.string("addr"));
  AV_TRY(const json::value* imap, m.member("imap"));
  AV_TRY(p.imap, candidates_from(*imap));
  AV_TRY(p.imap_user, m.string("imap_user"));
  AV_TRY(p.imap_password, m.string("imap_password"));
  AV_TRY(const json::value* smtp, m.member("smtp"));
  AV_TRY(p.smtp, candidates_from(*smtp));
  AV_TRY(p.smtp_user, m.string("smtp_user"));
  AV_TRY(p.smtp_password, m.string("smtp_password"));
  // `get_object` relies on the reads above: a value that is not an object has already failed at
  // "addr". A missing `provider_id` and a null one both leave the field unset, which makes this
  // the one optional member of the record.
  if (const json::value* id = v.get_object().if_contains("provider_id")) {
    if (id->is_string())
      p.provider_id = std::string(id->get_string());
    else if (!id->is_null())
      return fail("member \"provider_id\" is neither a string nor null");
  }
  AV_TRY(p.certificate_checks, m.enumeration("certificate_checks", kConfiguredChecksNames));
  AV_TRY(p.oauth2, m.boolean("oauth2"));
  return p;
}

json::value entered_json(const EnteredLoginParam& p) {
  return json::object{{"addr", p.addr},
                      {"imap", server_json(p.imap)},
                      {"smtp", server_json(p.smtp)},
                      {"certificate_checks", json_name(kEnteredChecksNames, p.certificate_checks)},
                      {"oauth2", p.oauth2}};
}

json::value configured_json(const ConfiguredLoginParamJson& p) {
  json::array imap, smtp;
  for (const auto& c : p.imap)
    imap.push_back(candidate_json(c));
  for (const auto& c : p.smtp)
    smtp.push_back(candidate_json(c));
  // An unset provider is written as null, so the member is present in the output and
  // `configured_from` reads it back as unset.
  return json::object{
      {"addr", p.addr},
      {"imap", std::move(imap)},
      {"imap_user", p.imap_user},
      {"imap_password", p.imap_password},
      {"smtp", std::move(smtp)},
      {"smtp_user", p.smtp_user},
      {"smtp_password", p.smtp_password},
      {"provider_id", p.provider_id ? json::value(*p.provider_id) : json::value()},
      {"certificate_checks", json_name(kConfiguredChecksNames, p.certificate_checks)},
      {"oauth2", p.oauth2}};
}

std::string or_unset(const std::string& s) {
  return s.empty() ? "unset" : s;
}

// Gives host:port:security:user for each server, joined with ", ". Passwords are not part of it.
std::string servers_text(const std::vector<ConfiguredServerLoginParam>& servers) {
  std::string out;
  for (const auto& s : servers) {
    if (!out.empty()) out += ", ";
    out += s.connection.host + ":" + text::uint_text(s.connection.port) + ":" +
           std::string(connection_security_text(s.connection.security)) + ":" + s.user;
  }
  return out;
}

}  // namespace

// This and the next three functions return views into constant tables, which stay valid for the
// whole run of the program.
std::string_view socket_text(Socket s) {
  return kSocketNames.text[index_of(kSocketNames, s)];
}
std::string_view connection_security_text(ConnectionSecurity s) {
  return kSecurityNames.text[index_of(kSecurityNames, s)];
}
std::string_view entered_checks_text(EnteredCertificateChecks c) {
  return kEnteredChecksNames.text[index_of(kEnteredChecksNames, c)];
}
std::string_view configured_checks_text(ConfiguredCertificateChecks c) {
  return kConfiguredChecksNames.text[index_of(kConfiguredChecksNames, c)];
}

// `Automatic` names no single kind of connection, so it gives no value. Callers must either
// replace it with concrete kinds first, as `expand_server_settings` does, or skip the entry, as
// `provider_servers` does.
std::optional<ConnectionSecurity> connection_security_of(Socket s) {
  switch (s) {
    case Socket::Ssl:
      return ConnectionSecurity::Tls;
    case Socket::Starttls:
      return ConnectionSecurity::Starttls;
    case Socket::Plain:
      return ConnectionSecurity::Plain;
    case Socket::Automatic:
      break;
  }
  return std::nullopt;
}

Result<json::value> parse_json_strict(std::string_view text) {
  AV_TRY(auto scan, scan_json(text));
  // A repeated member would leave it open which of its values counts, so the text is refused. The
  // message names the first one found.
  if (!scan.repeated.empty())
    return fail("member " + text::quoted(scan.repeated.front().member) + " given twice");
  return std::move(scan.value);
}

// The JSON holds the passwords as they are, because it must be readable again.
// `entered_login_param_text` is the form that masks them.
std::string to_json_string(const EnteredLoginParam& p) {
  return json::serialize(entered_json(p));
}
std::string to_json_string(const ConfiguredLoginParamJson& p) {
  return json::serialize(configured_json(p));
}

// Syntax and repeated members are checked before any field is read, so a shape error is reported
// only for text that parsed.
Result<EnteredLoginParam> parse_entered_login_param(std::string_view text) {
  AV_TRY(auto v, parse_json_strict(text));
  return entered_from(v);
}

Result<ConfiguredLoginParamJson> parse_configured_login_param(std::string_view text) {
  AV_TRY(auto v, parse_json_strict(text));
  return configured_from(v);
}

Result<std::vector<ConfiguredServerLoginParam>> parse_configured_servers(const std::string& text) {
  AV_TRY(auto v, parse_json_strict(text));
  return candidates_from(v);
}

// Nests the same objects that the two `to_json_string` functions write, so a change to a member
// name there changes this form as well.
json::value transport_data_json(const TransportData& d) {
  return json::object{{"configured", configured_json(d.configured)},
                      {"entered", entered_json(d.entered)},
                      {"timestamp", d.timestamp}};
}

json::value removed_transport_data_json(const RemovedTransportData& d) {
  return json::object{{"addr", d.addr}, {"timestamp", d.timestamp}};
}

// Takes a value that is already parsed, so the check for repeated members in `parse_json_strict`
// is not done here.
Result<TransportData> transport_data_from_json(const json::value& v) {
  Members m(v, "TransportData");
  TransportData d;
  AV_TRY(const json::value* configured, m.member("configured"));
  AV_TRY(d.configured, configured_from(*configured));
  AV_TRY(const json::value* entered, m.member("entered"));
  AV_TRY(d.entered, entered_from(*entered));
  AV_TRY(d.timestamp, m.i64("timestamp"));
  return d;
}

Result<RemovedTransportData> removed_transport_data_from_json(const json::value& v) {
  Members m(v, "RemovedTransportData");
  RemovedTransportData d;
  AV_TRY(d.addr, m.string("addr"));
  AV_TRY(d.timestamp, m.i64("timestamp"));
  return d;
}

// Only the provider's id goes into the stored form, not its data. The fields are set by position,
// and neighbours such as `imap_user` and `imap_password` have the same type, so a swapped order
// would compile and mix them up.
ConfiguredLoginParamJson ConfiguredLoginParam::to_json() const {
  return {addr,
          imap,
          imap_user,
          imap_password,
          smtp,
          smtp_user,
          smtp_password,
          provider ? std::optional<std::string>(provider->id) : std::nullopt,
          certificate_checks,
          oauth2};
}

ConfiguredLoginParam ConfiguredLoginParam::from_json(const ConfiguredLoginParamJson& j) {
  return {j.addr,
          j.imap,
          j.imap_user,
          j.imap_password,
          j.smtp,
          j.smtp_user,
          j.smtp_password,
          j.provider_id ? get_provider_by_id(*j.provider_id) : nullptr,
          j.certificate_checks,
          j.oauth2};
}

// Parses the text first and then resolves the provider through the overload above, so both ways of
// loading give the same result.
Result<ConfiguredLoginParam> ConfiguredLoginParam::from_json(std::string_view text) {
  AV_TRY(auto j, parse_configured_login_param(text));
  return from_json(j);
}

bool ConfiguredLoginParam::strict_tls(bool /*proxy*/) const {
  switch (certificate_checks) {
    case ConfiguredCertificateChecks::OldAutomatic:
    case ConfiguredCertificateChecks::Automatic:
      // Old accounts without a provider entry are strict as well: accepting any certificate
      // is a choice the user makes, never a default.
      return provider ? provider->strict_tls : true;
    // An explicit choice by the user wins over the provider entry, in this direction and in the
    // one below.
    case ConfiguredCertificateChecks::Strict:
      return true;
    case ConfiguredCertificateChecks::AcceptInvalidCertificates:
    case ConfiguredCertificateChecks::AcceptInvalidCertificates2:
      return false;
  }
  // Reached only with a number outside the enum, and then certificates are checked strictly.
  return true;
}

// Empty texts show as "unset", and the password shows as "0" when empty and "***" otherwise. With
// nothing entered, one half reads "unset:0:unset:0:Automatic:AUTH_NORMAL". The last part is the
// same in both halves, since `oauth2` applies to the whole account.
std::string entered_login_param_text(const EnteredLoginParam& p) {
  const std::string auth = p.oauth2 ? "OAUTH2" : "AUTH_NORMAL";
  auto half = [&](const EnteredServerLoginParam& s) {
    return or_unset(s.user) + ":" + (s.password.empty() ? "0" : "***") + ":" +
           or_unset(s.server) + ":" + text::uint_text(s.port) + ":" +
           std::string(socket_text(s.security)) + ":" + auth;
  };
  return or_unset(p.addr) + " imap:" + half(p.imap) + " smtp:" + half(p.smtp) + " cert_" +
         std::string(entered_checks_text(p.certificate_checks));
}

// Lists the candidates in their stored order and shows no password. Without a provider the text
// has "provider:none".
std::string configured_login_param_text(const ConfiguredLoginParam& p) {
  return p.addr + " imap:[" + servers_text(p.imap) + "] smtp:[" + servers_text(p.smtp) +
         "] provider:" + (p.provider ? p.provider->id : std::string("none")) + " cert_" +
         std::string(configured_checks_text(p.certificate_checks));
}

Result<EnteredLoginParam> EnteredLoginParam::load(const Context& ctx) {
  EnteredLoginParam p;
  // A setting that was never stored reads as an empty text, while a failed read is passed on as an
  // error.
  auto text = [&](Config k) -> Result<std::string> {
    AV_TRY(auto v, ctx.get_config(k));
    return v.value_or("");
  };
  auto security = [&](Config k) -> Result<Socket> {
    AV_TRY(auto v, ctx.get_config_parsed<int32_t>(k));
    // A stored number outside 0 to 3 counts as `Automatic`, so an unknown value does not block
    // loading. The certificate setting further down is stricter and fails instead.
    if (v && *v >= 0 && *v <= 3) return static_cast<Socket>(*v);
    return Socket::Automatic;
  };
  auto port = [&](Config k) -> Result<uint16_t> {
    AV_TRY(auto v, ctx.get_config_parsed<uint16_t>(k));
    return v.value_or(0);
  };
  AV_TRY(std::string addr, text(Config::Addr));
  // Only the address is trimmed. Server, user and password are taken exactly as stored, since
  // spaces may belong to a password.
  p.addr = std::string(unicode::trim(addr));
  AV_TRY(p.imap.server, text(Config::MailServer));
  AV_TRY(p.imap.port, port(Config::MailPort));
  AV_TRY(p.imap.security, security(Config::MailSecurity));
  AV_TRY(p.imap.user, text(Config::MailUser));
  AV_TRY(p.imap.password, text(Config::MailPw));
  AV_TRY(auto checks, ctx.get_config_parsed<int32_t>(Config::ImapCertificateChecks));
  // Without a stored value the structure's own default stays. A number outside 0 to 3 is an error,
  // so it is not silently replaced by another level of certificate checking.
  if (checks) {
    if (*checks < 0 || *checks > 3) return fail("Unknown imap_certificate_checks value");
    p.certificate_checks = static_cast<EnteredCertificateChecks>(*checks);
  }
  AV_TRY(p.smtp.server, text(Config::SendServer));
  AV_TRY(p.smtp.port, port(Config::SendPort));
  AV_TRY(p.smtp.security, security(Config::SendSecurity));
  AV_TRY(p.smtp.user, text(Config::SendUser));
  AV_TRY(p.smtp.password, text(Config::SendPw));
  AV_TRY(auto flags, ctx.get_config_parsed<int32_t>(Config::ServerFlags));
  // The mask 6 looks at the bits 2 and 4 together, and only bit 2 alone means OAuth2: 2 and 3 give
  // true, while 0, 4 and 6 give false. A missing setting gives false too.
  p.oauth2 = flags && (*flags & 6) == 2;
  return p;
}

Result<void> EnteredLoginParam::save(Context& ctx) const {
  auto put_text = [&](Config k, const std::string& v) {
    // An empty text removes the setting instead of storing "", and `load` turns the missing
    // setting back into an empty text.
    return ctx.set_config(k, v.empty() ? std::nullopt : std::optional<std::string_view>(v));
  };
  auto number = [&](Config k, int64_t v) {
    // The digits need a named string, because the optional holds only a view that must stay valid
    // during the call. Zero removes the setting, so a port of 0 comes back from `load` as 0.
    std::string t = text::int_text(v);
    return ctx.set_config(k, v == 0 ? std::nullopt : std::optional<std::string_view>(t));
  };
  // The address is passed on even when empty, unlike the texts below. The first failure ends the
  // function, and the settings handled before it have already been passed on.
  AV_CHECK(ctx.set_config(Config::Addr, addr));
  AV_CHECK(put_text(Config::MailServer, imap.server));
  AV_CHECK(number(Config::MailPort, imap.port));
  AV_CHECK(number(Config::MailSecurity, static_cast<int>(imap.security)));
  AV_CHECK(put_text(Config::MailUser, imap.user));
  AV_CHECK(put_text(Config::MailPw, imap.password));
  AV_CHECK(put_text(Config::SendServer, smtp.server));
  AV_CHECK(number(Config::SendPort, smtp.port));
  AV_CHECK(number(Config::SendSecurity, static_cast<int>(smtp.security)));
  AV_CHECK(put_text(Config::SendUser, smtp.user));
  AV_CHECK(put_text(Config::SendPw, smtp.password));
  AV_CHECK(number(Config::ImapCertificateChecks, static_cast<int>(certificate_checks)));
  // Writes 2, the value that `load` recognises as OAuth2, or removes the setting. The whole number
  // is replaced, not a single bit.
  return number(Config::ServerFlags, oauth2 ? 2 : 0);
}

std::pair<std::vector<ConfiguredServerLoginParam>, std::vector<ConfiguredServerLoginParam>>
expand_server_settings(const ServerSetting& imap, const ServerSetting& smtp,
                       const std::string& addr, const std::string& domain) {
  // Combines each host with each kind of security, hosts in the outer loop. For domain D without
  // any IMAP settings the order is imap.D:993 with TLS, imap.D:143 with STARTTLS, then mail.D with
  // the same two.
  auto expand = [&](const ServerSetting& s, const char* first, uint16_t tls_port,
                    uint16_t starttls_port) {
    std::vector<std::string> hosts;
    if (s.host.empty()) {
      hosts = {first + domain, "mail." + domain};
    } else {
      hosts = {s.host};
    }
    std::vector<Socket> secs;
    if (s.security == Socket::Automatic)
      secs = {Socket::Ssl, Socket::Starttls};
    else
      secs = {s.security};
    std::vector<ConfiguredServerLoginParam> out;
    for (const auto& h : hosts) {
      for (Socket sec : secs) {
        uint16_t port = s.port;
        // A port given by the user is used for all candidates, even when both kinds of security
        // are tried. Without one, `Plain` shares the STARTTLS port, 143 for IMAP and 587 for SMTP.
        if (port == 0) port = sec == Socket::Ssl ? tls_port : starttls_port;
        // The dereference needs a concrete kind of security, which holds because `Automatic` was
        // replaced in `secs` above. An empty user name falls back to the full address.
        out.push_back({{h, port, *connection_security_of(sec)}, s.user.empty() ? addr : s.user});
      }
    }
    return out;
  };
  return {expand(imap, "imap.", 993, 143), expand(smtp, "smtp.", 465, 587)};
}

std::vector<ConfiguredServerLoginParam> provider_servers(const Provider& provider,
                                                         Protocol protocol,
                                                         const std::string& addr) {
  std::vector<ConfiguredServerLoginParam> out;
  auto at = addr.find('@');
  // The local part ends at the first '@', and an address without one is used whole.
  std::string local = at == std::string::npos ? addr : addr.substr(0, at);
  for (const auto& s : provider.server) {
    auto sec = connection_security_of(s.socket);
    // Skips entries of the other protocol and those with an automatic socket, which give no
    // concrete security. The rest keep the provider's order, and the list may end up empty.
    if (s.protocol != protocol || !sec) continue;
    out.push_back({{s.hostname, s.port, *sec},
                   s.username_pattern == UsernamePattern::EmailAddress ? addr : local});
  }
  return out;
}

Result<uint32_t> max_smtp_recipients(const Context& ctx) {
  AV_TRY(auto id, ctx.get_config(Config::ConfiguredProvider));
  if (id) {
    // The provider's own limit comes first. An unknown id or an entry without a limit falls
    // through to the defaults of 999 or 50 below.
    if (const Provider* p = get_provider_by_id(*id); p && p->max_smtp_rcpt_to)
      return *p->max_smtp_rcpt_to;
  }
  AV_TRY(bool brisko, ctx.get_config_bool(Config::IsBrisko));
  return brisko ? 999u : 50u;
}

// Gives host:port:security without a user, for example "imap.D:993:tls", with the same lower-case
// names as `connection_security_text`.
std::string candidate_text(const ConnectionCandidate& c) {
  std::string_view sec = c.security == ConnectionSecurity::Tls        ? "tls"
                         : c.security == ConnectionSecurity::Starttls ? "starttls"
                                                                      : "plain";
  return c.host + ":" + std::to_string(c.port) + ":" + std::string(sec);
}

}  // namespace avelin
